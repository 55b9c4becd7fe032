/*
 * Keeps an author's inspiration notes and the daily suggestion shown beside them. Notes are listed
 * with pinned ones first, and the keyword filter runs in C++ over every row. Adds and updates
 * return the note as read back from the table. Each author has a step counter for the current day;
 * it picks the suggestion together with the day number, and refreshDaily advances it.
 */
#include "store/inspiration.hpp"

#include <algorithm>
#include <cstdio>

#include "store/inspirationBank.hpp"

namespace mz::svc::store::inspiration {

namespace {

constexpr const char* kColumns = "id, content, tag, isPinned, createTime, updateTime";

json noteJson(Stmt& st) {
  return {{"id", st.i64(0)},
          {"content", st.str(1)},
          {"tag", st.str(2)},
          {"isPinned", st.i64(3) != 0},
          {"createTime", st.str(4)},
          {"updateTime", st.str(5)}};
}

json note(Conn& c, std::int64_t userId, std::int64_t id) {
  auto st = c.prepare(std::string("SELECT ") + kColumns + " FROM inspirations WHERE id=?1 AND userId=?2");
  st.bindAll(id, userId);
  // notFound is reached both for a missing id and for another author's note.
  if (!st.step()) notFound("灵感不存在");
  return noteJson(st);
}

std::string lowerAscii(std::string s) {
  // Only ASCII letters are folded, so non-ASCII text matches byte for byte.
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

// Days since 1970-01-01 of a "YYYY-MM-DD" text (0 when it cannot be read).
std::int64_t dayNumber(const std::string& day) {
  int y = 0, m = 0, d = 0;
  // Any text that does not read as a year, a month 1–12 and a day 1–31 gives 0, the same number as
  // 1970-01-01.
  if (std::sscanf(day.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12 || d < 1 || d > 31) return 0;
  // Treats March as the first month of the year, so the leap day falls at the end of a year. For
  // "1970-01-01", y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// How many times the author has asked for the next suggestion on `today`.
std::int64_t stepOf(Conn& c, std::int64_t userId, const std::string& today) {
  // A row for an earlier day does not match, so a new day starts at step 0.
  return c.scalar("SELECT step FROM inspirationDaily WHERE userId=?1 AND day=?2", userId, today).value_or(0);
}

json insightsAt(Conn& c, std::int64_t userId, const std::string& today, std::int64_t step) {
  json tags = json::array();
  // Tags are ranked by note count, then by the most recent update, then by name, so the order is
  // stable; empty tags are left out.
  auto st = c.prepare(
      "SELECT tag FROM inspirations WHERE userId=?1 AND tag<>'' GROUP BY tag "
      "ORDER BY count(*) DESC, max(updateTime) DESC, tag LIMIT ?2");
  st.bindAll(userId, static_cast<std::int64_t>(kHotTags));
  while (st.step()) tags.push_back(st.str(0));
  return {{"hotTags", tags}, {"dailySuggestion", suggestionFor(today, step)}};
}

}  // namespace

json list(Conn& c, std::int64_t userId, const std::string& keyword) {
  auto st = c.prepare(std::string("SELECT ") + kColumns +
                      " FROM inspirations WHERE userId=?1 ORDER BY isPinned DESC, updateTime DESC, id DESC");
  st.bindAll(userId);
  auto key = lowerAscii(keyword);
  json out = json::array();
  while (st.step()) {
    // The keyword matches either the content or the tag, and an empty keyword keeps every note.
    if (!key.empty() && lowerAscii(st.str(1)).find(key) == std::string::npos &&
        lowerAscii(st.str(2)).find(key) == std::string::npos)
      continue;
    out.push_back(noteJson(st));
  }
  return out;
}

json add(Conn& c, std::int64_t userId, const std::string& content, const std::string& tag, bool pinned,
         const std::string& now) {
  auto count = c.scalar("SELECT count(*) FROM inspirations WHERE userId=?1", userId).value_or(0);
  // The count is taken before the insert, so an author already at kMaxNotes gets badRequest and
  // nothing is added.
  if (count >= kMaxNotes) badRequest("灵感最多保存 10000 条");
  c.run("INSERT INTO inspirations(userId, content, tag, isPinned, createTime, updateTime) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?5)",
        userId, content, tag, pinned ? 1 : 0, now);
  return note(c, userId, c.lastInsertId());
}

json update(Conn& c, std::int64_t userId, std::int64_t id, const std::string& content, const std::string& tag,
            std::optional<bool> pinned, const std::string& now) {
  note(c, userId, id);  // 404 for a missing or foreign note
  // A null ?3 (pinned unset) keeps the current isPinned, and the CAST gives the parameter a type
  // even when it is bound as null.
  c.run("UPDATE inspirations SET content=?1, tag=?2, isPinned=COALESCE(CAST(?3 AS BIGINT), isPinned), updateTime=?4 "
        "WHERE id=?5 AND userId=?6",
        content, tag, pinned ? std::optional<std::int64_t>(*pinned ? 1 : 0) : std::nullopt, now, id, userId);
  return note(c, userId, id);
}

void remove(Conn& c, std::int64_t userId, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) badRequest("请选择灵感");
  // All ids are checked first, so one missing or foreign id removes nothing.
  for (auto id : ids)
    if (!c.scalar("SELECT 1 FROM inspirations WHERE id=?1 AND userId=?2", id, userId)) notFound("灵感不存在");
  for (auto id : ids) c.run("DELETE FROM inspirations WHERE id=?1 AND userId=?2", id, userId);
}

json insights(Conn& c, std::int64_t userId, const std::string& today) {
  return insightsAt(c, userId, today, stepOf(c, userId, today));
}

json refreshDaily(Conn& c, std::int64_t userId, const std::string& today) {
  auto step = stepOf(c, userId, today) + 1;
  // Only one row per author is kept, which drops any earlier day's row; a step from an earlier day
  // has already read as 0.
  c.run("DELETE FROM inspirationDaily WHERE userId=?1", userId);
  c.run("INSERT INTO inspirationDaily(userId, day, step) VALUES(?1, ?2, ?3)", userId, today, step);
  return insightsAt(c, userId, today, step);
}

const std::string& suggestionFor(const std::string& day, std::int64_t step) {
  const auto& bank = suggestionBank();
  auto n = static_cast<std::int64_t>(bank.size());
  // The double modulo keeps the index non-negative even when the sum is negative. With a bank of
  // 10, day 20000 and step 3 give 20003 % 10 = 3.
  auto i = ((dayNumber(day) + step) % n + n) % n;
  return bank[static_cast<std::size_t>(i)];
}

}  // namespace mz::svc::store::inspiration
