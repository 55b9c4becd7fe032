// The AI chat's sessions and messages. Every function takes the author's id and touches only that
// author's rows: another author's session or message reads like a missing one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"

namespace mz::svc::store::chat {

struct Session {
  std::int64_t id = 0;
  std::int64_t bookId = 0;
  std::string title;
  std::string updateTime;
};

struct Message {
  std::int64_t id = 0;
  std::string role;  // "user" or "ai"
  std::string content;
  std::string createTime;
};

// Whether the book is the author's and not deleted.
bool bookOwned(Conn& c, std::int64_t userId, std::int64_t bookId);
// The author's sessions of a book, most recently used first.
std::vector<Session> sessions(Conn& c, std::int64_t userId, std::int64_t bookId);
std::int64_t createSession(Conn& c, std::int64_t userId, std::int64_t bookId, const std::string& title,
                           const std::string& now);
bool sessionOwned(Conn& c, std::int64_t userId, std::int64_t sessionId);
// The session's messages in order; nullopt when it is not the author's.
std::optional<std::vector<Message>> history(Conn& c, std::int64_t userId, std::int64_t sessionId);
// Deletes the sessions (with their messages); false when any of them is not the author's (and
// then nothing is deleted).
bool deleteSessions(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids);
bool renameSession(Conn& c, std::int64_t userId, std::int64_t id, const std::string& title, const std::string& now);
bool deleteMessage(Conn& c, std::int64_t userId, std::int64_t id);
// Appends a message to the author's session (which the caller has checked) and marks it used.
std::int64_t addMessage(Conn& c, std::int64_t userId, std::int64_t sessionId, const std::string& role,
                        const std::string& content, const std::string& now);
// Replaces the text of an answer being written; an empty text removes the message.
void setAnswer(Conn& c, std::int64_t userId, std::int64_t messageId, const std::string& content);

}  // namespace mz::svc::store::chat
