// Notices (published to every author, with a read / cleared state per author) and the authors'
// feedback.
#pragma once

#include <cstdint>
#include <string>

#include "core/api.hpp"
#include "core/db.hpp"

namespace mz::svc::store {

std::int64_t addNotice(Conn& c, const std::string& title, const std::string& content, int type,
                       const std::string& link);
// The id of the newest notice (0 when there is none).
std::int64_t lastNoticeId(Conn& c);

// A page of the notices the author has not cleared, newest first, each with its read state.
json noticePage(Conn& c, std::int64_t userId, const field::Paging& p);
std::int64_t unreadNotices(Conn& c, std::int64_t userId);
// Marks one notice read (404 when there is no such notice).
void readNotice(Conn& c, std::int64_t userId, std::int64_t noticeId);
void readAllNotices(Conn& c, std::int64_t userId);
// Marks every notice read and cleared for the author.
void clearNotices(Conn& c, std::int64_t userId);

struct Feedback {
  std::string title, description, contact;
  std::string contextInfo;  // JSON array text
  std::string source;
};
std::int64_t addFeedback(Conn& c, std::int64_t userId, const Feedback& f);
json feedbackPage(Conn& c, std::int64_t userId, const field::Paging& p);

}  // namespace mz::svc::store
