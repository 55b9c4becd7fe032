/*
 * Stores ranking lists grouped by site, gender and rank type, their daily snapshots and rows, the
 * books they name, and a merged view per group and day. upsertSource, replaceSnapshot,
 * removeSample and pruneSample queue each affected group and day in rankMergePending. upsertBook
 * instead adjusts the merged tag counts directly. refreshMerged later rebuilds rankMergedDays,
 * rankMergedRows and rankTagCounts for the queued keys and then empties the queue. Readers query
 * raw rows by source ids and date range, or the merged tables by a source's group. Dates are
 * "YYYY-MM-DD" text compared as strings, and dayNumber and dayText convert them to and from day
 * counts since 1970-01-01.
 */
#include "store/rank.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

namespace mz::svc::store::rank {

namespace {

// "?first, ?first+1, …" for an IN list of n values.
std::string placeholders(std::size_t n, int first) {
  // Numbers are explicit so the list can follow other parameters: placeholders(3, 5) gives "?5,
  // ?6, ?7". n = 0 gives an empty string, so callers return early on empty lists instead of
  // building "IN ()".
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s += ", ";
    s += "?" + std::to_string(first + static_cast<int>(i));
  }
  return s;
}

// The column order must match the indexes 0 to 10 that readSource reads.
const char* kSourceCols =
    "id, siteCode, gender, rankType, scope, title, categoryName, categoryCode, metricName, metricMode, sort";

Source readSource(Stmt& st) {
  Source s;
  s.id = st.i64(0);
  s.siteCode = st.str(1);
  s.gender = st.str(2);
  s.rankType = st.str(3);
  s.scope = st.str(4);
  s.title = st.str(5);
  s.categoryName = st.str(6);
  s.categoryCode = st.str(7);
  s.metricName = st.str(8);
  s.metricMode = st.str(9);
  s.sort = st.i64(10);
  return s;
}

// The order must match readRow's indexes; mergedRows spells out the same order over rankMergedRows
// so it can reuse readRow.
const char* kRowCols =
    "r.sourceId, r.statDate, r.rankNo, r.metricValue, r.metricText, r.lastUpdate, b.siteCode, b.bookId, b.title, "
    "b.authorName, b.intro, b.categoryMain, b.categorySub, b.categoryCode, b.statusText, b.bookUrl, b.coverUrl, "
    "b.tags";

Row readRow(Stmt& st) {
  Row r;
  r.sourceId = st.i64(0);
  r.statDate = st.str(1);
  r.rankNo = st.i64(2);
  // A NULL metric leaves metricValue empty instead of 0.
  if (!st.isNull(3)) r.metricValue = st.i64(3);
  r.metricText = st.str(4);
  r.lastUpdate = st.str(5);
  r.book.siteCode = st.str(6);
  r.book.bookId = st.str(7);
  r.book.title = st.str(8);
  r.book.authorName = st.str(9);
  r.book.intro = st.str(10);
  r.book.categoryMain = st.str(11);
  r.book.categorySub = st.str(12);
  r.book.categoryCode = st.str(13);
  r.book.statusText = st.str(14);
  r.book.bookUrl = st.str(15);
  r.book.coverUrl = st.str(16);
  // Tags are stored as "|"-joined text and split back into a list here.
  r.book.tags = splitTags(st.str(17));
  return r;
}

std::optional<std::string> firstText(Stmt& st) {
  // Returns empty both when there is no row and when the column is NULL, as max() over no matching
  // rows gives. That is how latestDate and previousDate report that no date qualifies.
  if (!st.step() || st.isNull(0)) return std::nullopt;
  return st.str(0);
}

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts in years that start on 1 March, so the leap day falls last and January and February
  // belong to the year before. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 4·146097 + 135080 − 719468 = 0.
  y -= m <= 2;
  // Rounds toward minus infinity, so negative years land in the right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Months are shifted so March is 0 and February 11; (153·m + 2) / 5 adds up the 31/30 pattern of
  // month lengths from March on.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the count this scheme gives for 1970-01-01, so subtracting it makes that day 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Every stored day of a group is merged again.
void markGroupPending(Conn& c, const std::string& site, const std::string& gender, const std::string& rankType) {
  // Queues every date the group has any snapshot for; ON CONFLICT DO NOTHING keeps one pending row
  // per key when a date is queued twice.
  c.run(
      "INSERT INTO rankMergePending(siteCode, gender, rankType, statDate) SELECT DISTINCT s.siteCode, s.gender, "
      "s.rankType, n.statDate FROM rankSnapshots n JOIN rankSources s ON s.id = n.sourceId WHERE s.siteCode=?1 AND "
      "s.gender=?2 AND s.rankType=?3 ON CONFLICT DO NOTHING",
      site, gender, rankType);
}

// A book's tags changed: the tag counts of every merged day that holds the book follow.
void moveTagCounts(Conn& c, const std::string& site, const std::string& bookId, const std::string& oldTags,
                   const std::string& newTags) {
  // Each old tag loses one on every merged day that lists the book, and each new tag gains one.
  // With old "a|b" and new "b|c", a gets −1 and c gets +1 on each such day, and b nets zero.
  for (const auto& t : splitTags(oldTags))
    c.run(
        "UPDATE rankTagCounts SET n = n - 1 WHERE tag=?3 AND (siteCode, gender, rankType, statDate) IN "
        "(SELECT siteCode, gender, rankType, statDate FROM rankMergedRows WHERE siteCode=?1 AND bookId=?2)",
        site, bookId, t);
  for (const auto& t : splitTags(newTags))
    c.run(
        "INSERT INTO rankTagCounts(siteCode, gender, rankType, statDate, tag, n) SELECT siteCode, gender, rankType, "
        "statDate, ?3, 1 FROM rankMergedRows WHERE siteCode=?1 AND bookId=?2 "
        "ON CONFLICT(siteCode, gender, rankType, statDate, tag) DO UPDATE SET n = rankTagCounts.n + 1",
        site, bookId, t);
  // Counts at or below zero are removed for the whole site, so a tag no merged book carries any
  // longer stops being listed.
  c.run("DELETE FROM rankTagCounts WHERE siteCode=?1 AND n <= 0", site);
}

// Rows inserted `perRow` values at a time, in statements of up to 50 rows.
template <typename Fill>
void insertRows(Conn& c, const std::string& head, int perRow, std::size_t count, Fill fill) {
  // With perRow 6 and 120 rows, this runs statements of 50, 50 and 20 rows. Row i of a batch takes
  // ?(6i+1) to ?(6i+6), and fill gets that first number and the row's index in the whole set (at +
  // i).
  constexpr std::size_t kBatch = 50;
  for (std::size_t at = 0; at < count; at += kBatch) {
    const std::size_t n = std::min(kBatch, count - at);
    std::string sql = head + " VALUES ";
    for (std::size_t i = 0; i < n; ++i) {
      sql += i ? ", (" : "(";
      for (int k = 0; k < perRow; ++k) sql += (k ? ", ?" : "?") + std::to_string(static_cast<int>(i) * perRow + k + 1);
      sql += ")";
    }
    // Each batch is prepared and run on its own, so a batch's text depends on its own row count.
    auto st = c.prepare(sql);
    for (std::size_t i = 0; i < n; ++i) fill(st, static_cast<int>(i) * perRow + 1, at + i);
    st.exec();
  }
}

}  // namespace

// Accepts only exact "YYYY-MM-DD" with digits in place, a year of 1970 or later, and a day that
// exists in its month. "2024-02-29" gives a number, while "2023-02-29", "2024-2-29" and
// "1969-12-31" give nullopt. The number counts days from 1970-01-01.
std::optional<std::int64_t> dayNumber(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
  };
  const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This is the Gregorian rule: 2000 is a leap year and 1900 is not.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > (m == 2 && leap ? 29 : kDays[m - 1])) return std::nullopt;
  return daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

// The inverse of dayNumber: 0 gives "1970-01-01". It splits the count into 400-year eras of 146097
// days that start on 1 March, then finds the year, the day of that year and the month.
std::string dayText(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The three corrections drop the leap days so far in the era before dividing by 365.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp values 0 to 9 are March to December, and 10 and 11 are January and February, which belong
  // to the next calendar year; hence y + (m <= 2) below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // 48 bytes hold any 64-bit year plus "-MM-DD".
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(y + (m <= 2)), m, d);
  return buf;
}

// Empty tags are dropped so the text never holds "||": {"a", "", "b"} gives "a|b", and all-empty
// input gives "".
std::string joinTags(const std::vector<std::string>& tags) {
  std::string s;
  for (const auto& t : tags) {
    if (t.empty()) continue;
    if (!s.empty()) s += '|';
    s += t;
  }
  return s;
}

std::vector<std::string> splitTags(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The <= lets the piece after the last "|" be read. Empty pieces are skipped, so "a||b|" gives
  // {a, b} and "" gives nothing.
  while (start <= text.size()) {
    auto end = text.find('|', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::vector<Platform> platforms(Conn& c) {
  // Ordered by sort first and code second, so new platforms appended by upsertPlatform come last.
  auto st = c.prepare("SELECT code, name FROM rankPlatforms ORDER BY sort, code");
  std::vector<Platform> out;
  while (st.step()) out.push_back({st.str(0), st.str(1)});
  return out;
}

std::vector<Source> sources(Conn& c, const std::string& siteCode, const std::string& gender) {
  // Uses the same sort-then-id order that mergedSourceIds uses to pick merged lists.
  auto st = c.prepare(std::string("SELECT ") + kSourceCols +
                      " FROM rankSources WHERE siteCode=?1 AND gender=?2 ORDER BY sort, id");
  st.bindAll(siteCode, gender);
  std::vector<Source> out;
  while (st.step()) out.push_back(readSource(st));
  return out;
}

std::optional<Source> source(Conn& c, std::int64_t id) {
  auto st = c.prepare(std::string("SELECT ") + kSourceCols + " FROM rankSources WHERE id=?1");
  st.bindAll(id);
  if (!st.step()) return std::nullopt;
  return readSource(st);
}

std::vector<Category> categories(Conn& c, const std::string& siteCode, const std::string& gender) {
  auto st = c.prepare("SELECT code, name FROM rankCategories WHERE siteCode=?1 AND gender=?2 ORDER BY code");
  st.bindAll(siteCode, gender);
  std::vector<Category> out;
  while (st.step()) out.push_back({st.str(0), st.str(1)});
  return out;
}

std::optional<std::string> latestDate(Conn& c, const std::vector<std::int64_t>& ids, const std::string& onOrBefore) {
  if (ids.empty()) return std::nullopt;
  const int n = static_cast<int>(ids.size());
  // The ids take ?1 to ?n and the cutoff takes ?n+1. With ids {7, 9} and "2024-05-01" the text is
  // IN (?1, ?2) AND statDate <= ?3. An empty onOrBefore drops the cutoff and gives the newest date
  // of any listed source.
  auto st = c.prepare("SELECT max(statDate) FROM rankSnapshots WHERE sourceId IN (" + placeholders(ids.size(), 1) +
                      ")" + (onOrBefore.empty() ? "" : " AND statDate <= ?" + std::to_string(n + 1)));
  int i = 1;
  for (auto id : ids) st.bind(i++, id);
  if (!onOrBefore.empty()) st.bind(i, onOrBefore);
  return firstText(st);
}

std::optional<std::string> previousDate(Conn& c, const std::vector<std::int64_t>& ids, const std::string& before) {
  if (ids.empty()) return std::nullopt;
  const int n = static_cast<int>(ids.size());
  // The date found is strictly before the given one, which gives the snapshot that precedes a
  // shown day.
  auto st = c.prepare("SELECT max(statDate) FROM rankSnapshots WHERE sourceId IN (" + placeholders(ids.size(), 1) +
                      ") AND statDate < ?" + std::to_string(n + 1));
  int i = 1;
  for (auto id : ids) st.bind(i++, id);
  st.bind(i, before);
  return firstText(st);
}

std::vector<std::string> datesBetween(Conn& c, const std::vector<std::int64_t>& ids, const std::string& from,
                                      const std::string& to) {
  std::vector<std::string> out;
  if (ids.empty()) return out;
  const int n = static_cast<int>(ids.size());
  // Dates are inclusive at both ends, listed once even when several sources have them, and in
  // ascending order.
  auto st = c.prepare("SELECT DISTINCT statDate FROM rankSnapshots WHERE sourceId IN (" +
                      placeholders(ids.size(), 1) + ") AND statDate >= ?" + std::to_string(n + 1) +
                      " AND statDate <= ?" + std::to_string(n + 2) + " ORDER BY statDate");
  int i = 1;
  for (auto id : ids) st.bind(i++, id);
  st.bind(i++, from);
  st.bind(i, to);
  while (st.step()) out.push_back(st.str(0));
  return out;
}

std::optional<std::string> cutoffText(Conn& c, std::int64_t sourceId, const std::string& date) {
  // Gives nullopt when that source has no snapshot on the date or its cutoff is NULL.
  auto st = c.prepare("SELECT cutoffText FROM rankSnapshots WHERE sourceId=?1 AND statDate=?2");
  st.bindAll(sourceId, date);
  return firstText(st);
}

std::vector<Row> rows(Conn& c, const std::vector<std::int64_t>& ids, const std::string& date) {
  // A single day is read as the range from that date to the same date.
  return rowsBetween(c, ids, date, date);
}

std::vector<Row> rowsBetween(Conn& c, const std::vector<std::int64_t>& ids, const std::string& from,
                             const std::string& to) {
  std::vector<Row> out;
  if (ids.empty()) return out;
  const int n = static_cast<int>(ids.size());
  // Books are joined on the list's own site, so a row whose book has no rankBooks entry is left
  // out. Results run by date, then list, then rank.
  auto st = c.prepare(std::string("SELECT ") + kRowCols +
                      " FROM rankRows r JOIN rankSources s ON s.id = r.sourceId"
                      " JOIN rankBooks b ON b.siteCode = s.siteCode AND b.bookId = r.bookId"
                      " WHERE r.sourceId IN (" +
                      placeholders(ids.size(), 1) + ") AND r.statDate >= ?" + std::to_string(n + 1) +
                      " AND r.statDate <= ?" + std::to_string(n + 2) + " ORDER BY r.statDate, r.sourceId, r.rankNo");
  int i = 1;
  for (auto id : ids) st.bind(i++, id);
  st.bind(i++, from);
  st.bind(i, to);
  while (st.step()) out.push_back(readRow(st));
  return out;
}

std::vector<SlimRow> slimRows(Conn& c, const std::vector<std::int64_t>& ids, const std::string& from,
                              const std::string& to, bool details) {
  std::vector<SlimRow> out;
  if (ids.empty()) return out;
  const int n = static_cast<int>(ids.size());
  const std::string where = " WHERE r.sourceId IN (" + placeholders(ids.size(), 1) + ") AND r.statDate >= ?" +
                            std::to_string(n + 1) + " AND r.statDate <= ?" + std::to_string(n + 2) +
                            " ORDER BY r.statDate, r.sourceId, r.rankNo";
  // Without details there is no join with rankBooks, so rows with unknown books still come back.
  // With details the join drops those rows and fills the three book fields.
  auto st = c.prepare(details ? "SELECT r.statDate, r.sourceId, r.rankNo, r.metricValue, r.bookId, b.tags, "
                                "b.categoryCode, b.categoryMain FROM rankRows r JOIN rankSources s ON s.id = r.sourceId "
                                "JOIN rankBooks b ON b.siteCode = s.siteCode AND b.bookId = r.bookId" +
                                    where
                              : "SELECT r.statDate, r.sourceId, r.rankNo, r.metricValue, r.bookId FROM rankRows r" + where);
  int i = 1;
  for (auto id : ids) st.bind(i++, id);
  st.bind(i++, from);
  st.bind(i, to);
  while (st.step()) {
    SlimRow r;
    r.statDate = st.str(0);
    r.sourceId = st.i64(1);
    r.rankNo = st.i64(2);
    if (!st.isNull(3)) r.metricValue = st.i64(3);
    r.bookId = st.str(4);
    // Without details, tags and category fields stay empty.
    if (details) {
      r.tags = st.str(5);
      r.categoryCode = st.str(6);
      r.categoryMain = st.str(7);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> bookTitle(Conn& c, const std::string& siteCode, const std::string& bookId) {
  auto st = c.prepare("SELECT title FROM rankBooks WHERE siteCode=?1 AND bookId=?2");
  st.bindAll(siteCode, bookId);
  if (!st.step()) return std::nullopt;
  return st.str(0);
}

std::unordered_map<std::string, BookFacts> bookFacts(Conn& c, const std::string& siteCode) {
  // Keyed by bookId within one site, to look up a book's tags and category without a join per row.
  auto st = c.prepare("SELECT bookId, tags, categoryCode, categoryMain FROM rankBooks WHERE siteCode=?1");
  st.bindAll(siteCode);
  std::unordered_map<std::string, BookFacts> out;
  while (st.step()) out.emplace(st.str(0), BookFacts{st.str(1), st.str(2), st.str(3)});
  return out;
}

void upsertPlatform(Conn& c, const Platform& p, bool sample) {
  // A new platform takes sort = current count + 1, which places it after the existing ones. A
  // known code only gets its new name, keeping its sort and sample flag.
  c.run(
      "INSERT INTO rankPlatforms(code, name, sort, sample) VALUES(?1, ?2, "
      "(SELECT count(*) + 1 FROM rankPlatforms), ?3) ON CONFLICT(code) DO UPDATE SET name=excluded.name",
      p.code, p.name, static_cast<std::int64_t>(sample));
}

void upsertSource(Conn& c, const Source& s, bool sample) {
  // A list that joins, leaves or moves within a merge changes every merged day of its group.
  const auto before = source(c, s.id);
  // A new source also regroups, since its group gains a list. Title or metric edits alone do not.
  const bool regroup = !before || before->siteCode != s.siteCode || before->gender != s.gender ||
                       before->rankType != s.rankType || before->scope != s.scope || before->sort != s.sort;
  // Only a known source has an old group to queue. It is queued before the update, while its
  // snapshots still join to the old group.
  if (before && regroup) markGroupPending(c, before->siteCode, before->gender, before->rankType);
  c.run(
      "INSERT INTO rankSources(id, siteCode, gender, rankType, scope, title, categoryName, categoryCode, metricName, "
      "metricMode, sort, sample) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(id) DO UPDATE "
      "SET siteCode=excluded.siteCode, gender=excluded.gender, rankType=excluded.rankType, scope=excluded.scope, "
      "title=excluded.title, categoryName=excluded.categoryName, categoryCode=excluded.categoryCode, "
      "metricName=excluded.metricName, metricMode=excluded.metricMode, sort=excluded.sort, sample=excluded.sample",
      s.id, s.siteCode, s.gender, s.rankType, s.scope, s.title, s.categoryName, s.categoryCode, s.metricName,
      s.metricMode, s.sort, static_cast<std::int64_t>(sample));
  // The new group is queued after the write, so the join sees the source's new site, gender and
  // rank type.
  if (regroup) markGroupPending(c, s.siteCode, s.gender, s.rankType);
}

void upsertCategory(Conn& c, const std::string& siteCode, const std::string& gender, const Category& cat,
                    bool sample) {
  // Updates change only the name; the stored sample flag stays as first written.
  c.run(
      "INSERT INTO rankCategories(siteCode, gender, code, name, sample) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(siteCode, gender, code) DO UPDATE SET name=excluded.name",
      siteCode, gender, cat.code, cat.name, static_cast<std::int64_t>(sample));
}

void replaceSnapshot(Conn& c, std::int64_t sourceId, const std::string& date, const std::string& cutoff,
                     const std::vector<RowIn>& rowsIn, bool sample, bool books) {
  const auto flag = static_cast<std::int64_t>(sample);
  // The day is queued first. For an unknown source id the SELECT finds nothing, and no group is
  // queued.
  c.run(
      "INSERT INTO rankMergePending(siteCode, gender, rankType, statDate) SELECT siteCode, gender, rankType, ?2 "
      "FROM rankSources WHERE id=?1 ON CONFLICT DO NOTHING",
      sourceId, date);
  // The day's old rows are deleted rather than merged, so the new list replaces it whole,
  // including books that fell off.
  c.run("DELETE FROM rankRows WHERE sourceId=?1 AND statDate=?2", sourceId, date);
  c.run(
      "INSERT INTO rankSnapshots(sourceId, statDate, cutoffText, sample) VALUES(?1, ?2, ?3, ?4) "
      "ON CONFLICT(sourceId, statDate) DO UPDATE SET cutoffText=excluded.cutoffText, sample=excluded.sample",
      sourceId, date, cutoff, flag);
  // Rows in batches of 50 per statement, which saves most of the round trips on PostgreSQL.
  if (books)
    for (const auto& r : rowsIn) upsertBook(c, r.book, sample);
  // Each row takes five parameters after the shared ?1 (source) and ?2 (date). Row i of a batch
  // uses ?(5i+3) to ?(5i+7), so the second row binds ?8 to ?12.
  constexpr std::size_t kBatch = 50;
  for (std::size_t at = 0; at < rowsIn.size(); at += kBatch) {
    const std::size_t n = std::min(kBatch, rowsIn.size() - at);
    std::string sql = "INSERT INTO rankRows(sourceId, statDate, rankNo, bookId, metricValue, metricText, lastUpdate) VALUES ";
    for (std::size_t i = 0; i < n; ++i) {
      const int p = static_cast<int>(i) * 5 + 3;
      if (i) sql += ", ";
      sql += "(?1, ?2, ?" + std::to_string(p) + ", ?" + std::to_string(p + 1) + ", ?" + std::to_string(p + 2) + ", ?" +
             std::to_string(p + 3) + ", ?" + std::to_string(p + 4) + ")";
    }
    auto st = c.prepare(sql);
    st.bind(1, sourceId);
    st.bind(2, date);
    for (std::size_t i = 0; i < n; ++i) {
      const auto& r = rowsIn[at + i];
      const int p = static_cast<int>(i) * 5 + 3;
      st.bind(p, r.rankNo);
      st.bind(p + 1, r.book.bookId);
      st.bind(p + 2, r.metricValue);
      st.bind(p + 3, r.metricText);
      st.bind(p + 4, r.lastUpdate);
    }
    st.exec();
  }
}

void upsertBook(Conn& c, const Book& b, bool sample) {
  // Old tags are read before the write so moveTagCounts can correct merged days that already
  // counted the book. A book not yet stored has no merged days, and unchanged tags skip the
  // correction.
  const auto tags = joinTags(b.tags);
  std::optional<std::string> oldTags;
  {
    auto st = c.prepare("SELECT tags FROM rankBooks WHERE siteCode=?1 AND bookId=?2");
    st.bindAll(b.siteCode, b.bookId);
    if (st.step()) oldTags = st.str(0);
  }
  if (oldTags && *oldTags != tags) moveTagCounts(c, b.siteCode, b.bookId, *oldTags, tags);
  // On conflict every field is replaced, including sample, so the latest import decides the book's
  // sample flag.
  c.run(
      "INSERT INTO rankBooks(siteCode, bookId, title, authorName, intro, categoryMain, categorySub, categoryCode, "
      "statusText, bookUrl, coverUrl, tags, sample) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
      "ON CONFLICT(siteCode, bookId) DO UPDATE SET title=excluded.title, authorName=excluded.authorName, "
      "intro=excluded.intro, categoryMain=excluded.categoryMain, categorySub=excluded.categorySub, "
      "categoryCode=excluded.categoryCode, statusText=excluded.statusText, bookUrl=excluded.bookUrl, "
      "coverUrl=excluded.coverUrl, tags=excluded.tags, sample=excluded.sample",
      b.siteCode, b.bookId, b.title, b.authorName, b.intro, b.categoryMain, b.categorySub, b.categoryCode,
      b.statusText, b.bookUrl, b.coverUrl, tags, static_cast<std::int64_t>(sample));
}

void removeSample(Conn& c) {
  // Affected days are queued first, because the queuing join needs the snapshots and sources these
  // deletes remove. refreshMerged later rebuilds those days from what remains.
  c.run(
      "INSERT INTO rankMergePending(siteCode, gender, rankType, statDate) SELECT DISTINCT s.siteCode, s.gender, "
      "s.rankType, n.statDate FROM rankSnapshots n JOIN rankSources s ON s.id = n.sourceId WHERE s.sample=1 "
      "ON CONFLICT DO NOTHING");
  // Rows are picked by their source's flag, and snapshots by their own flag.
  c.run("DELETE FROM rankRows WHERE sourceId IN (SELECT id FROM rankSources WHERE sample=1)");
  c.run("DELETE FROM rankSnapshots WHERE sample=1");
  c.run("DELETE FROM rankSources WHERE sample=1");
  c.run("DELETE FROM rankCategories WHERE sample=1");
  c.run("DELETE FROM rankBooks WHERE sample=1");
}

void pruneSample(Conn& c, const std::string& before) {
  // Only sample snapshots dated before `before` are queued and removed. The comparison is on date
  // text, so `before` must be "YYYY-MM-DD".
  c.run(
      "INSERT INTO rankMergePending(siteCode, gender, rankType, statDate) SELECT DISTINCT s.siteCode, s.gender, "
      "s.rankType, n.statDate FROM rankSnapshots n JOIN rankSources s ON s.id = n.sourceId WHERE n.sample=1 AND "
      "n.statDate < ?1 ON CONFLICT DO NOTHING",
      before);
  c.run("DELETE FROM rankRows WHERE statDate < ?1 AND sourceId IN (SELECT id FROM rankSources WHERE sample=1)", before);
  c.run("DELETE FROM rankSnapshots WHERE statDate < ?1 AND sample=1", before);
}

std::optional<std::string> meta(Conn& c, const std::string& key) {
  // Gives nullopt when the key has never been set.
  auto st = c.prepare("SELECT value FROM rankMeta WHERE key=?1");
  st.bindAll(key);
  return firstText(st);
}

void setMeta(Conn& c, const std::string& key, const std::string& value) {
  c.run("INSERT INTO rankMeta(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value", key,
        value);
}

std::optional<std::string> preference(Conn& c, std::int64_t userId) {
  // One stored filter per author, kept as JSON text; nullopt when the author has none.
  auto st = c.prepare("SELECT filterJson FROM rankPreferences WHERE userId=?1");
  st.bindAll(userId);
  return firstText(st);
}

void setPreference(Conn& c, std::int64_t userId, const std::string& filterJson, const std::string& now) {
  c.run(
      "INSERT INTO rankPreferences(userId, filterJson, updateTime) VALUES(?1, ?2, ?3) ON CONFLICT(userId) DO UPDATE "
      "SET filterJson=excluded.filterJson, updateTime=excluded.updateTime",
      userId, filterJson, now);
}

void clearPreference(Conn& c, std::int64_t userId) { c.run("DELETE FROM rankPreferences WHERE userId=?1", userId); }

std::vector<std::int64_t> mergedSourceIds(Conn& c, const std::string& site, const std::string& gender,
                                          const std::string& rankType) {
  // Lists whose scope is anything other than "all" are the ones merged, in sort-then-id order. The
  // first "all" list stands in only when there are none. A group of all(3), cat(5), cat(8) gives
  // {5, 8}; all(3) and all(4) alone give {3}; an empty group gives {}.
  auto st = c.prepare(
      "SELECT id, scope FROM rankSources WHERE siteCode=?1 AND gender=?2 AND rankType=?3 ORDER BY sort, id");
  st.bindAll(site, gender, rankType);
  std::vector<std::int64_t> cats;
  std::optional<std::int64_t> overall;
  while (st.step()) {
    if (st.str(1) != "all")
      cats.push_back(st.i64(0));
    else if (!overall)
      overall = st.i64(0);
  }
  if (cats.empty() && overall) cats.push_back(*overall);
  return cats;
}

namespace {
// This filter is shared by the merged tables: the group in ?1 to ?3 and an inclusive date range in
// ?4 to ?5. One-day readers bind the same date to both.
const char* kMergedWhere = " WHERE m.siteCode=?1 AND m.gender=?2 AND m.rankType=?3 AND m.statDate >= ?4 AND m.statDate <= ?5";
}

std::vector<Row> mergedRows(Conn& c, const Source& of, const std::string& date, std::int64_t fromRank,
                            std::int64_t toRank) {
  auto st = c.prepare(
      std::string("SELECT m.sourceId, m.statDate, m.rankNo, m.metricValue, m.metricText, m.lastUpdate, b.siteCode, "
                  "b.bookId, b.title, b.authorName, b.intro, b.categoryMain, b.categorySub, b.categoryCode, "
                  "b.statusText, b.bookUrl, b.coverUrl, b.tags FROM rankMergedRows m JOIN rankBooks b ON "
                  "b.siteCode = m.siteCode AND b.bookId = m.bookId") +
      kMergedWhere + " AND m.rankNo >= ?6 AND m.rankNo <= ?7 ORDER BY m.rankNo");
  // The date is bound twice for a single day, and the rank range ?6 to ?7 is inclusive at both
  // ends.
  st.bindAll(of.siteCode, of.gender, of.rankType, date, date, fromRank, toRank);
  std::vector<Row> out;
  while (st.step()) out.push_back(readRow(st));
  return out;
}

std::int64_t mergedBookCount(Conn& c, const Source& of, const std::string& date) {
  // Gives 0 when the day has no merged entry.
  return c
      .scalar("SELECT books FROM rankMergedDays WHERE siteCode=?1 AND gender=?2 AND rankType=?3 AND statDate=?4",
              of.siteCode, of.gender, of.rankType, date)
      .value_or(0);
}

std::vector<SlimRow> mergedRowsOf(Conn& c, const Source& of, const std::string& date,
                                  const std::vector<std::string>& bookIds) {
  std::vector<SlimRow> out;
  if (bookIds.empty()) return out;
  // The book ids follow the group and date, from ?5 on. The rows come back in no set order.
  auto st = c.prepare(
      "SELECT statDate, sourceId, rankNo, metricValue, bookId FROM rankMergedRows WHERE siteCode=?1 AND gender=?2 AND "
      "rankType=?3 AND statDate=?4 AND bookId IN (" +
      placeholders(bookIds.size(), 5) + ")");
  st.bindAll(of.siteCode, of.gender, of.rankType, date);
  int i = 5;
  for (const auto& id : bookIds) st.bind(i++, id);
  while (st.step()) {
    SlimRow r;
    r.statDate = st.str(0);
    r.sourceId = st.i64(1);
    r.rankNo = st.i64(2);
    if (!st.isNull(3)) r.metricValue = st.i64(3);
    r.bookId = st.str(4);
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<SlimRow> mergedSlimRows(Conn& c, const Source& of, const std::string& from, const std::string& to,
                                    bool details) {
  // As in slimRows, details adds the join with rankBooks, which drops rows whose book is unknown.
  auto st = c.prepare(
      std::string(details ? "SELECT m.statDate, m.sourceId, m.rankNo, m.metricValue, m.bookId, b.tags, b.categoryCode, "
                            "b.categoryMain FROM rankMergedRows m JOIN rankBooks b ON b.siteCode = m.siteCode AND "
                            "b.bookId = m.bookId"
                          : "SELECT m.statDate, m.sourceId, m.rankNo, m.metricValue, m.bookId FROM rankMergedRows m") +
      kMergedWhere + " ORDER BY m.statDate, m.rankNo");
  st.bindAll(of.siteCode, of.gender, of.rankType, from, to);
  std::vector<SlimRow> out;
  while (st.step()) {
    SlimRow r;
    r.statDate = st.str(0);
    r.sourceId = st.i64(1);
    r.rankNo = st.i64(2);
    if (!st.isNull(3)) r.metricValue = st.i64(3);
    r.bookId = st.str(4);
    if (details) {
      r.tags = st.str(5);
      r.categoryCode = st.str(6);
      r.categoryMain = st.str(7);
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> mergedDates(Conn& c, const Source& of, const std::string& from, const std::string& to) {
  auto st = c.prepare(std::string("SELECT m.statDate FROM rankMergedDays m") + kMergedWhere + " ORDER BY m.statDate");
  st.bindAll(of.siteCode, of.gender, of.rankType, from, to);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.str(0));
  return out;
}

std::vector<TagCount> mergedTagCounts(Conn& c, const Source& of, const std::string& from, const std::string& to) {
  // With no ORDER BY, callers get the counts in no set order.
  auto st = c.prepare(std::string("SELECT m.statDate, m.tag, m.n FROM rankTagCounts m") + kMergedWhere);
  st.bindAll(of.siteCode, of.gender, of.rankType, from, to);
  std::vector<TagCount> out;
  while (st.step()) out.push_back({st.str(0), st.str(1), st.i64(2)});
  return out;
}

void refreshMerged(Conn& c) {
  struct Key {
    std::string site, gender, rankType, date;
  };
  std::vector<Key> pending;
  {
    // Sorting keeps a group's dates together, so the group's list ids are looked up once per run
    // of keys.
    auto st = c.prepare(
        "SELECT siteCode, gender, rankType, statDate FROM rankMergePending ORDER BY siteCode, gender, rankType, statDate");
    while (st.step()) pending.push_back({st.str(0), st.str(1), st.str(2), st.str(3)});
  }
  if (pending.empty()) return;
  std::vector<std::int64_t> ids;
  std::string groupOf;
  for (const auto& k : pending) {
    // The "\n" separator keeps parts that run together, such as "a" + "bc" and "ab" + "c", from
    // making the same key.
    const auto group = k.site + '\n' + k.gender + '\n' + k.rankType;
    if (group != groupOf) {
      ids = mergedSourceIds(c, k.site, k.gender, k.rankType);
      groupOf = group;
    }
    // The key's old merged results are removed first, so every pending day is either rebuilt from
    // scratch or left empty.
    for (const char* table : {"rankMergedDays", "rankMergedRows", "rankTagCounts"})
      c.run(std::string("DELETE FROM ") + table + " WHERE siteCode=?1 AND gender=?2 AND rankType=?3 AND statDate=?4",
            k.site, k.gender, k.rankType, k.date);
    // Zero lists leave the day empty as well.
    if (ids.size() < 2) continue;  // one list is read as it stands
    struct In {
      std::int64_t sourceId = 0;
      std::int64_t rankNo = 0;
      std::optional<std::int64_t> metricValue;
      std::string metricText, lastUpdate, bookId, tags;
    };
    std::vector<In> rowsIn;
    {
      const int n = static_cast<int>(ids.size());
      // Reads the rows of every merged list on that day, joined to the pending site's books so
      // tags come along. Rows whose book is unknown are left out.
      auto st = c.prepare(
          "SELECT r.sourceId, r.rankNo, r.metricValue, r.metricText, r.lastUpdate, r.bookId, b.tags FROM rankRows r "
          "JOIN rankBooks b ON b.siteCode = ?1 AND b.bookId = r.bookId WHERE r.statDate = ?2 AND r.sourceId IN (" +
          placeholders(ids.size(), 3) + ") ORDER BY r.sourceId, r.rankNo");
      st.bind(1, k.site);
      st.bind(2, k.date);
      for (int i = 0; i < n; ++i) st.bind(i + 3, ids[static_cast<std::size_t>(i)]);
      while (st.step()) {
        In r;
        r.sourceId = st.i64(0);
        r.rankNo = st.i64(1);
        if (!st.isNull(2)) r.metricValue = st.i64(2);
        r.metricText = st.str(3);
        r.lastUpdate = st.str(4);
        r.bookId = st.str(5);
        r.tags = st.str(6);
        rowsIn.push_back(std::move(r));
      }
    }
    // A day with no rows in any merged list stores nothing.
    if (rowsIn.empty()) continue;
    // mergeRows gets bookId as each row's key. The size of its result is stored as the day's book
    // count, and each entry becomes one merged row.
    auto merged = mergeRows(std::move(rowsIn), [](const In& r) -> const std::string& { return r.bookId; });
    c.run("INSERT INTO rankMergedDays(siteCode, gender, rankType, statDate, books) VALUES(?1, ?2, ?3, ?4, ?5)", k.site,
          k.gender, k.rankType, k.date, static_cast<std::int64_t>(merged.size()));
    insertRows(c,
               "INSERT INTO rankMergedRows(siteCode, gender, rankType, statDate, rankNo, bookId, sourceId, metricValue, "
               "metricText, lastUpdate)",
               10, merged.size(), [&](Stmt& st, int p, std::size_t i) {
                 const auto& r = merged[i];
                 st.bind(p, k.site);
                 st.bind(p + 1, k.gender);
                 st.bind(p + 2, k.rankType);
                 st.bind(p + 3, k.date);
                 st.bind(p + 4, r.rankNo);
                 st.bind(p + 5, r.bookId);
                 st.bind(p + 6, r.sourceId);
                 st.bind(p + 7, r.metricValue);
                 st.bind(p + 8, r.metricText);
                 st.bind(p + 9, r.lastUpdate);
               });
    // Each tag is counted once per merged row; std::map keeps the tags sorted for the insert.
    std::map<std::string, std::int64_t> counts;
    for (const auto& r : merged)
      for (const auto& t : splitTags(r.tags)) ++counts[t];
    std::vector<std::pair<std::string, std::int64_t>> tagRows(counts.begin(), counts.end());
    insertRows(c, "INSERT INTO rankTagCounts(siteCode, gender, rankType, statDate, tag, n)", 6, tagRows.size(),
               [&](Stmt& st, int p, std::size_t i) {
                 st.bind(p, k.site);
                 st.bind(p + 1, k.gender);
                 st.bind(p + 2, k.rankType);
                 st.bind(p + 3, k.date);
                 st.bind(p + 4, tagRows[i].first);
                 st.bind(p + 5, tagRows[i].second);
               });
  }
  // The whole queue is emptied, including keys skipped above, since each of them was already
  // cleared and handled in this pass.
  c.run("DELETE FROM rankMergePending");
}

}  // namespace mz::svc::store::rank
