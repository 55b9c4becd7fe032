// The daily writing plan and the writing statistics. The interface reports increments (words,
// seconds on the page, seconds of them spent writing) per book and day; the day rows add them up.
// Words of a report may be negative (deleted text); a day never shows fewer than 0 words. Requests
// are checked and figures shaped here; the plan store (store/plans) reads and writes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/util.hpp"
#include "routes/common.hpp"
#include "store/books.hpp"
#include "store/plans.hpp"

namespace mz::svc {

namespace {

// Limits for the requests below: a daily target of at most 1,000,000 words, a report of at most
// 10,000,000 words either way, and at most 100 days (8,640,000 seconds) of stay or writing time.
constexpr std::int64_t kMaxTarget = 1000000;
constexpr std::int64_t kMaxReportWords = 10000000;
constexpr std::int64_t kMaxReportSeconds = 100LL * 86400;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February are counted as the last months of the previous year, so a leap day falls
  // at the end of the shifted year; for 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306, doe
  // 135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};

Civil civilFromDays(std::int64_t z) {
  // This is the inverse of daysFromCivil: day 0 gives back 1970-01-01, and the final +1 on the
  // year moves January and February out of the March-based year.
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// m must be 1 to 12, since it indexes kDays directly; February has 29 days in years like 2000 and
// 2024, but 28 in 1900.
unsigned daysInMonth(std::int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

std::string dayText(std::int64_t days) {
  auto c = civilFromDays(days);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", static_cast<long long>(c.y), c.m, c.d);
  return buf;
}

bool digits(std::string_view s) {
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  // The loop accepts an empty text, so this final check is what makes "" fail.
  return !s.empty();
}

// "YYYY-MM-DD" of a real calendar day, as days since the epoch.
std::optional<std::int64_t> parseDay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  if (!digits(s.substr(0, 4)) || !digits(s.substr(5, 2)) || !digits(s.substr(8, 2))) return std::nullopt;
  // The digit checks above mean stoi only ever sees 4 or 2 decimal digits, so it cannot fail here.
  std::int64_t y = std::stoi(std::string(s.substr(0, 4)));
  unsigned m = static_cast<unsigned>(std::stoi(std::string(s.substr(5, 2))));
  unsigned d = static_cast<unsigned>(std::stoi(std::string(s.substr(8, 2))));
  // Years before 1970 and days past the month's end are refused, so February 29th gives no day in
  // 2023 but does in 2024.
  if (y < 1970 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m)) return std::nullopt;
  return daysFromCivil(y, m, d);
}

std::int64_t today() { return *parseDay(todayText()); }

// The day named by a text field, else today.
std::int64_t dayParam(const std::optional<std::string>& text, std::string_view name) {
  // A missing or blank parameter means today; text that is present but is not a real date is a
  // 400, not today.
  if (!text || trimmed(*text).empty()) return today();
  auto d = parseDay(trimmed(*text));
  if (!d) badRequest("参数 " + std::string(name) + " 日期格式不正确，应为 YYYY-MM-DD");
  return *d;
}

// A whole number within limits: JSON number or decimal text; anything else is a clear 400.
std::int64_t bounded(const json& b, std::string_view name, std::int64_t lo, std::int64_t hi,
                     const std::string& label) {
  // field::id does the parsing; only the range check is done here, and its message names both
  // limits.
  auto v = field::id(b, name);
  if (v < lo || v > hi)
    badRequest(label + "超出范围（" + std::to_string(lo) + " 到 " + std::to_string(hi) + "）");
  return v;
}

// The optional book filter of the statistics: absent, empty, "all" or 0 mean every book.
std::optional<std::int64_t> bookFilter(Ctx& c, std::int64_t userId, Conn& db) {
  auto v = c.queryValue("bookId");
  if (!v) return std::nullopt;
  auto t = trimmed(*v);
  // Only these spellings mean every book; any other text has to parse as an id and belong to the
  // caller, otherwise the answer is 400 or 404.
  if (t.empty() || t == "all" || t == "0") return std::nullopt;
  auto id = field::optQueryId(c, "bookId");
  if (!id || *id < 0) badRequest("参数 bookId 格式不正确");
  if (!store::ownsBook(db, userId, *id)) notFound("作品不存在");
  return id;
}

struct DayFigures {
  std::int64_t words = 0, stay = 0, writing = 0;
};

// Per day from `from` to `to` (inclusive, days since the epoch): words (at least 0), stay and
// writing seconds, summed over the books (or the one book).
std::map<std::int64_t, DayFigures> days(Conn& db, std::int64_t userId, std::optional<std::int64_t> book,
                                        std::int64_t from, std::int64_t to) {
  std::map<std::int64_t, DayFigures> out;
  for (auto& row : store::writingDays(db, userId, book, dayText(from), dayText(to))) {
    // Rows whose day text does not parse are skipped, and days without a row are simply absent
    // from the map.
    auto d = parseDay(row.day);
    if (!d) continue;
    // Clamped per day row, so a day with -300 words counts as 0 and never lowers the week, month
    // or all-time totals built from these rows.
    out[*d] = {std::max<std::int64_t>(0, row.words), row.staySeconds, row.writingSeconds};
  }
  return out;
}

std::int64_t wordsBetween(const std::map<std::int64_t, DayFigures>& m) {
  std::int64_t n = 0;
  for (auto& [d, f] : m) n += f.words;
  return n;
}

}  // namespace

void registerPlanRoutes(App& app) {
  auto& r = app.router;

  r.get("/writing/plan/summary", Auth::Required, [&app](Ctx& c) -> json {
    auto day = dayParam(c.queryValue("date"), "date");
    return app.db.read([&](Conn& db) -> json {
      // The day's words are clamped to 0, as in the statistics.
      auto words = store::wordsOnDay(db, c.userId, dayText(day));
      return {{"date", dayText(day)},
              {"targetWords", store::targetWords(db, c.userId)},
              {"todayWords", std::max<std::int64_t>(0, words)}};
    });
  });

  r.post("/writing/plan/setTarget", Auth::Required, [&app](Ctx& c) -> json {
    auto target = bounded(c.body(), "targetWords", 0, kMaxTarget, "每日计划字数");
    app.db.writeCommitted([&](Conn& db) { store::setTargetWords(db, c.userId, target); });
    return {{"targetWords", target}};
  });

  r.post("/writing/plan/report", Auth::Required, [&app](Ctx& c) -> json {
    const json& b = c.body();
    auto bookId = field::id(b, "bookId");
    auto words = bounded(b, "words", -kMaxReportWords, kMaxReportWords, "字数");
    auto stay = bounded(b, "staySeconds", 0, kMaxReportSeconds, "停留时间");
    auto writing = bounded(b, "writingSeconds", 0, kMaxReportSeconds, "码字时间");
    // Writing time is part of the stay, so a stay of 60 with writing of 90 is refused; idle time
    // elsewhere is stay minus writing.
    if (writing > stay) badRequest("码字时间不能超过停留时间");
    auto dateText = field::optStr(b, "date", 64);
    auto day = dayParam(dateText, "date");
    // Reports may arrive after the book went to the recycle bin: it is still the author's.
    app.db.writeCommitted([&](Conn& db) {
      store::addWritingReport(db, c.userId, bookId, dayText(day), words, stay, writing);
    });
    return nullptr;
  });

  r.get("/writing/statistics/overview", Auth::Required, [&app](Ctx& c) -> json {
    auto day = dayParam(c.queryValue("date"), "date");
    return app.db.read([&](Conn& db) -> json {
      auto book = bookFilter(c, c.userId, db);
      auto civil = civilFromDays(day);
      // Below, (day % 7 + 7 + 3) % 7 is the number of days since Monday: day 0, a Thursday, gives
      // 3, and day 4, Monday 1970-01-05, gives 0; the +7 keeps the remainder from going negative.
      auto monthStart = daysFromCivil(civil.y, civil.m, 1);
      // Weeks start on Monday; 1970-01-01 was a Thursday.
      auto weekStart = day - ((day % 7 + 7 + 3) % 7);
      // One read covers both the week and the month; the week can begin in the previous month, so
      // the read starts at the earlier of the two starts.
      auto month = days(db, c.userId, book, std::min(monthStart, weekStart), day);
      // count is checked first because operator[] would insert an empty day into the map.
      DayFigures todayFig = month.count(day) ? month[day] : DayFigures{};
      std::int64_t week = 0, monthWords = 0;
      for (auto& [d, f] : month) {
        if (d >= weekStart) week += f.words;
        if (d >= monthStart) monthWords += f.words;
      }
      // All-time words run from day 0 to the chosen day, with each day already clamped to 0.
      auto all = wordsBetween(days(db, c.userId, book, 0, day));
      return {{"date", dayText(day)},
              {"targetWords", store::targetWords(db, c.userId)},
              {"todayWords", todayFig.words},
              {"weekWords", week},
              {"monthWords", monthWords},
              {"allWords", all},
              {"writingDuration", todayFig.writing},
              {"idleDuration", std::max<std::int64_t>(0, todayFig.stay - todayFig.writing)}};
    });
  });

  r.get("/writing/statistics/trend", Auth::Required, [&app](Ctx& c) -> json {
    auto n = field::optQueryId(c, "days").value_or(7);
    // days defaults to 7 and is clamped, not refused: 0 becomes 1 and 45 becomes 30.
    n = std::clamp<std::int64_t>(n, 1, 30);
    auto end = dayParam(c.queryValue("endDate"), "endDate");
    return app.db.read([&](Conn& db) -> json {
      auto book = bookFilter(c, c.userId, db);
      auto figures = days(db, c.userId, book, end - n + 1, end);
      json list = json::array();
      std::int64_t total = 0, max = 0;
      // Every day of the range is listed, with 0 words on days without reports, so the list always
      // has n entries.
      for (auto d = end - n + 1; d <= end; ++d) {
        auto words = figures.count(d) ? figures[d].words : 0;
        total += words;
        max = std::max(max, words);
        list.push_back({{"date", dayText(d)}, {"words", words}});
      }
      return {{"list", list},
              {"avgWords", static_cast<std::int64_t>(std::llround(static_cast<double>(total) / n))},
              {"maxWords", max},
              {"totalWords", total}};
    });
  });

  r.get("/writing/statistics/calendar", Auth::Required, [&app](Ctx& c) -> json {
    auto monthText = c.queryValue("month");
    auto now = civilFromDays(today());
    std::int64_t y = now.y;
    unsigned m = now.m;
    if (monthText && !trimmed(*monthText).empty()) {
      auto t = trimmed(*monthText);
      // "YYYY-MM" is checked by appending "-01", parsing the result as a day and checking the
      // length; "2024-13" and "2024-1" are both refused.
      auto first = parseDay(t + "-01");
      if (t.size() != 7 || !first) badRequest("参数 month 格式不正确，应为 YYYY-MM");
      auto cv = civilFromDays(*first);
      y = cv.y;
      m = cv.m;
    }
    return app.db.read([&](Conn& db) -> json {
      auto book = bookFilter(c, c.userId, db);
      auto first = daysFromCivil(y, m, 1);
      auto last = first + daysInMonth(y, m) - 1;
      // The previous month is read in the same query (prevFirst to last) so its average can be
      // compared; for March 2024 that span is 2024-02-01 to 2024-02-29.
      auto prevLast = first - 1;
      auto pc = civilFromDays(prevLast);
      auto prevFirst = daysFromCivil(pc.y, pc.m, 1);
      auto figures = days(db, c.userId, book, prevFirst, last);
      // The average runs over the days of the month that have begun.
      auto averageOf = [&](std::int64_t from, std::int64_t to) -> std::int64_t {
        // Days after today are left out of the average: on the 10th of the current month the total
        // is divided by 10, and a month wholly in the future gives 0.
        auto until = std::min(to, today());
        if (until < from) return 0;
        std::int64_t total = 0;
        for (auto d = from; d <= until; ++d) total += figures.count(d) ? figures[d].words : 0;
        return std::llround(static_cast<double>(total) / static_cast<double>(until - from + 1));
      };
      json list = json::array();
      std::int64_t total = 0, max = 0;
      for (auto d = first; d <= last; ++d) {
        DayFigures f = figures.count(d) ? figures[d] : DayFigures{};
        total += f.words;
        max = std::max(max, f.words);
        list.push_back({{"date", dayText(d)},
                        {"words", f.words},
                        {"writingDuration", f.writing},
                        {"idleDuration", std::max<std::int64_t>(0, f.stay - f.writing)}});
      }
      // diffAvgWords is positive when this month's average per begun day is higher than the
      // previous month's.
      auto avg = averageOf(first, last);
      return {{"list", list},
              {"targetWords", store::targetWords(db, c.userId)},
              {"monthMaxWords", max},
              {"monthTotalWords", total},
              {"monthAvgWords", avg},
              {"diffAvgWords", avg - averageOf(prevFirst, prevLast)}};
    });
  });
}

}  // namespace mz::svc
