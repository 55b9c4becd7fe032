/*
 * Keeps each author's daily word target and the writing figures for each author, day and book.
 * Every report adds into the single row for its author, day and book, so several reports on one
 * day sum up. wordsOnDay and writingDays read those sums back across books or for one book. Days
 * are "YYYY-MM-DD" text, so >= and <= on them follow calendar order.
 */
#include "store/plans.hpp"

#include "core/api.hpp"
#include "core/util.hpp"

namespace mz::svc::store {

std::int64_t targetWords(Conn& c, std::int64_t userId) {
  // An author with no plan row gets 0.
  return c.scalar("SELECT targetWords FROM writingPlans WHERE userId=?1", userId).value_or(0);
}

void setTargetWords(Conn& c, std::int64_t userId, std::int64_t target) {
  // There is one plan row per author, and a repeated call replaces both the target and the time.
  c.run(
      "INSERT INTO writingPlans(userId, targetWords, updateTime) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(userId) DO UPDATE SET targetWords=excluded.targetWords, updateTime=excluded.updateTime",
      userId, target, nowText());
}

void addWritingReport(Conn& c, std::int64_t userId, std::int64_t bookId, const std::string& day, std::int64_t words,
                      std::int64_t staySeconds, std::int64_t writingSeconds) {
  // The check looks only at the id and the owner, so a book in the recycle bin still passes.
  if (!c.scalar("SELECT 1 FROM books WHERE id=?1 AND userId=?2", bookId, userId)) notFound("作品不存在");
  // On conflict each figure is added to the stored one, so reports of 300 and then -50 words on
  // the same day and book leave 250.
  c.run(
      "INSERT INTO writingDays(userId, day, bookId, words, staySeconds, writingSeconds, updateTime) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(userId, day, bookId) DO UPDATE SET "
      "words=writingDays.words+excluded.words, staySeconds=writingDays.staySeconds+excluded.staySeconds, "
      "writingSeconds=writingDays.writingSeconds+excluded.writingSeconds, updateTime=excluded.updateTime",
      userId, day, bookId, words, staySeconds, writingSeconds, nowText());
}

std::int64_t wordsOnDay(Conn& c, std::int64_t userId, const std::string& day) {
  return c.scalar("SELECT coalesce(sum(words),0) FROM writingDays WHERE userId=?1 AND day=?2", userId, day)
      .value_or(0);
}

std::vector<DayRow> writingDays(Conn& c, std::int64_t userId, std::optional<std::int64_t> book,
                                const std::string& from, const std::string& to) {
  // GROUP BY day sums every book of the author per day; the book variant adds ?4 and sums just
  // that book.
  auto st = c.prepare(book ? "SELECT day, sum(words), sum(staySeconds), sum(writingSeconds) FROM writingDays "
                              "WHERE userId=?1 AND day>=?2 AND day<=?3 AND bookId=?4 GROUP BY day"
                            : "SELECT day, sum(words), sum(staySeconds), sum(writingSeconds) FROM writingDays "
                              "WHERE userId=?1 AND day>=?2 AND day<=?3 GROUP BY day");
  // The bindings must match the chosen text: four parameters with a book, three without.
  if (book)
    st.bindAll(userId, from, to, *book);
  else
    st.bindAll(userId, from, to);
  std::vector<DayRow> out;
  while (st.step()) out.push_back({st.str(0), st.i64(1), st.i64(2), st.i64(3)});
  return out;
}

}  // namespace mz::svc::store
