// The daily writing plan and the writing figures per author, book and day ("YYYY-MM-DD").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"

namespace mz::svc::store {

// The author's daily target (0 when none is set).
std::int64_t targetWords(Conn& c, std::int64_t userId);
void setTargetWords(Conn& c, std::int64_t userId, std::int64_t target);

// Adds one report of words, seconds on the page and seconds writing to a book's day. The book may
// be in the recycle bin; another author's book is answered 404.
void addWritingReport(Conn& c, std::int64_t userId, std::int64_t bookId, const std::string& day, std::int64_t words,
                      std::int64_t staySeconds, std::int64_t writingSeconds);

// Words of one day over all books (the sum of the reports, which may be below 0).
std::int64_t wordsOnDay(Conn& c, std::int64_t userId, const std::string& day);

struct DayRow {
  std::string day;
  std::int64_t words = 0, staySeconds = 0, writingSeconds = 0;
};
// The days from `from` to `to` (inclusive) with reports, summed over the books or for one book.
std::vector<DayRow> writingDays(Conn& c, std::int64_t userId, std::optional<std::int64_t> book,
                                const std::string& from, const std::string& to);

}  // namespace mz::svc::store
