// The daily writing plan, the reported increments per author, day and book, and the statistics
// read from them.
#include "harness.hpp"

using mzt::json;

namespace {

// One service is shared by every test in this file and is started on first use. Each test uses its
// own phone numbers so the authors' data stays apart.
mzt::Service& svc() {
  static mzt::Service s;
  return s;
}

struct Author {
  std::string token;

  mzt::Reply post(const std::string& p, const json& b) { return svc().post(p, b, token); }
  mzt::Reply get(const std::string& p) { return svc().get(p, token); }
  // Checks both the HTTP status and the envelope code, then returns data, or an empty json when
  // the envelope is not an object.
  json ok(const mzt::Reply& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.env.value("code", 0), 200) << r.body;
    return r.env.is_object() ? r.env["data"] : json();
  }
  std::int64_t book(const std::string& title) {
    return ok(post("/writing/book/bookAdd", {{"title", title}}))["id"].get<std::int64_t>();
  }
  // Posts one increment for a book and a date and fails the test unless it is accepted.
  void report(std::int64_t bookId, const std::string& date, int words, int stay, int writing) {
    ok(post("/writing/plan/report",
            {{"bookId", bookId}, {"date", date}, {"words", words}, {"staySeconds", stay}, {"writingSeconds", writing}}));
  }
  json summary(const std::string& date) { return ok(get("/writing/plan/summary?date=" + date)); }
};

Author author(const std::string& phone) { return Author{svc().registerAuthor(phone)["token"]}; }

}  // namespace

TEST(Plan, TargetAndDailyWordsAddUpPerAuthorDayAndBook) {
  auto a = author("13200000001");
  auto b1 = a.book("第一本");
  auto b2 = a.book("第二本");

  // An author with no plan and no reports reads 0 for both values.
  auto empty = a.summary("2026-03-10");
  EXPECT_EQ(empty["targetWords"], 0);
  EXPECT_EQ(empty["todayWords"], 0);

  a.ok(a.post("/writing/plan/setTarget", {{"targetWords", 3000}}));
  // The second target replaces the first.
  a.ok(a.post("/writing/plan/setTarget", {{"targetWords", "4000"}}));  // decimal text is a number too
  // The 2026-03-10 reports add up across both books: 120 - 20 + 50 = 150.
  a.report(b1, "2026-03-10", 120, 60, 40);
  a.report(b1, "2026-03-10", -20, 30, 0);  // deleted text lowers the day
  a.report(b2, "2026-03-10", 50, 10, 10);
  a.report(b1, "2026-03-11", 7, 5, 5);     // another day
  auto s = a.summary("2026-03-10");
  EXPECT_EQ(s["targetWords"], 4000);
  EXPECT_EQ(s["todayWords"], 150);
  EXPECT_EQ(a.summary("2026-03-11")["todayWords"], 7);

  // Another author sees none of it and cannot report into the first one's book.
  auto other = author("13200000002");
  // The other author's totals are separate: both read 0.
  EXPECT_EQ(other.summary("2026-03-10")["todayWords"], 0);
  EXPECT_EQ(other.summary("2026-03-10")["targetWords"], 0);
  // Reporting into another author's book gets the same 404 and message as a book that does not
  // exist.
  auto foreign = other.post("/writing/plan/report", {{"bookId", b1}, {"date", "2026-03-10"}, {"words", 5},
                                                     {"staySeconds", 1}, {"writingSeconds", 1}});
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(foreign.env["msg"], "作品不存在");
  // The refused report left the first author's day at 150.
  EXPECT_EQ(a.summary("2026-03-10")["todayWords"], 150);

  // A day whose deletions outweigh its typing shows 0, not a negative count.
  a.report(b2, "2026-03-12", -30, 5, 0);
  // The day's sum is -30, but the summary shows it as 0.
  EXPECT_EQ(a.summary("2026-03-12")["todayWords"], 0);

  // A report without a date counts for the service's today.
  auto today = a.ok(a.get("/writing/plan/summary"))["date"].get<std::string>();
  auto before = a.summary(today)["todayWords"].get<int>();
  // The bookId is sent as a string and no date is given; the 9 words land on that returned date.
  a.ok(a.post("/writing/plan/report", {{"bookId", std::to_string(b1)}, {"words", 9}, {"staySeconds", 3}, {"writingSeconds", 3}}));
  EXPECT_EQ(a.summary(today)["todayWords"], before + 9);
}

TEST(Plan, BadInputIsRefusedClearlyAndChangesNothing) {
  auto a = author("13200000003");
  auto b = a.book("坏输入");
  a.ok(a.post("/writing/plan/setTarget", {{"targetWords", 2000}}));
  a.report(b, "2026-04-01", 10, 10, 10);

  struct Case {
    std::string path;
    json body;
  };
  // good is a valid report. with() copies it and replaces one key, or removes the key when the
  // value is the discarded sentinel.
  const json good = {{"bookId", b}, {"date", "2026-04-01"}, {"words", 1}, {"staySeconds", 1}, {"writingSeconds", 1}};
  auto with = [&](const std::string& key, const json& value) {
    json j = good;
    if (value.is_discarded()) j.erase(key);
    else j[key] = value;
    return j;
  };
  // A discarded json value is used only as a marker meaning "remove this key".
  const json drop = json(json::value_t::discarded);
  // setTarget refuses a missing, non-numeric, negative, fractional or too-large target. report
  // refuses a missing bookId or words, non-numeric words, a negative stay, writing time above stay
  // time (5 > 1), an impossible date, and a date that is not text in the form YYYY-MM-DD.
  std::vector<Case> cases = {
      {"/writing/plan/setTarget", json::object()},
      {"/writing/plan/setTarget", {{"targetWords", "abc"}}},
      {"/writing/plan/setTarget", {{"targetWords", -100}}},
      {"/writing/plan/setTarget", {{"targetWords", 12.5}}},
      {"/writing/plan/setTarget", {{"targetWords", 5000000}}},
      {"/writing/plan/report", with("bookId", drop)},
      {"/writing/plan/report", with("words", drop)},
      {"/writing/plan/report", with("words", "十")},
      {"/writing/plan/report", with("staySeconds", -1)},
      {"/writing/plan/report", with("writingSeconds", 5)},  // more writing than stay
      {"/writing/plan/report", with("date", "2026-02-30")},
      {"/writing/plan/report", with("date", "20260401")},
      {"/writing/plan/report", with("date", 20260401)},
  };
  for (auto& c : cases) {
    auto r = a.post(c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body.dump() << " -> " << r.body;
    EXPECT_EQ(r.env["code"], 400) << r.body;
    // Every refusal must carry a non-empty message.
    EXPECT_FALSE(r.env.value("msg", "").empty()) << r.body;
  }
  auto unknown = a.post("/writing/plan/report", with("bookId", 99999999));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.env["msg"], "作品不存在");
  // A body that is not valid JSON is refused before any field is read.
  auto notJson = svc().postRaw("/writing/plan/report", "{words: 1", a.token);
  EXPECT_EQ(notJson.status, 400);
  EXPECT_EQ(a.get("/writing/plan/summary?date=yesterday").status, 400);

  // The totals still match the baseline set before the bad input, so no refusal wrote anything.
  auto s = a.summary("2026-04-01");
  EXPECT_EQ(s["targetWords"], 2000);
  EXPECT_EQ(s["todayWords"], 10);

  // Without a session nothing is read or written.
  EXPECT_EQ(svc().post("/writing/plan/report", good).env["code"], 401);
  EXPECT_EQ(svc().get("/writing/plan/summary").env["code"], 401);
}

TEST(Plan, StatisticsAggregateDaysWeeksMonthsAndBooks) {
  auto a = author("13200000004");
  auto b1 = a.book("甲");
  auto b2 = a.book("乙");
  a.ok(a.post("/writing/plan/setTarget", {{"targetWords", 1000}}));
  // January 2025: 31 days, 3100 words in all. February 2025: the 3rd (Monday) to the 9th.
  a.report(b1, "2025-01-15", 3100, 100, 80);
  a.report(b1, "2025-02-03", 100, 600, 500);
  a.report(b2, "2025-02-03", 50, 100, 100);
  a.report(b1, "2025-02-05", 1200, 3600, 3000);
  a.report(b2, "2025-02-09", 300, 10, 10);
  a.report(b1, "2025-02-02", 40, 10, 10);  // the Sunday before that week

  // For 2025-02-09, today is 300 and the week is 2025-02-03 to 2025-02-09 (100 + 50 + 1200 + 300 =
  // 1650). Weeks start on Monday, so the Sunday's 40 is left out of the week but counts in the
  // month (1690). The total adds January: 1690 + 3100 = 4790.
  auto o = a.ok(a.get("/writing/statistics/overview?date=2025-02-09"));
  EXPECT_EQ(o["targetWords"], 1000);
  EXPECT_EQ(o["todayWords"], 300);
  EXPECT_EQ(o["weekWords"], 1650);
  EXPECT_EQ(o["monthWords"], 1690);
  EXPECT_EQ(o["allWords"], 4790);
  // Idle time is stay minus writing; on 2025-02-09 it is 10 - 10 = 0.
  EXPECT_EQ(o["writingDuration"], 10);
  EXPECT_EQ(o["idleDuration"], 0);
  // With only book b1 on 2025-02-03: writing is 500 and idle is 600 - 500 = 100.
  auto one = a.ok(a.get("/writing/statistics/overview?date=2025-02-03&bookId=" + std::to_string(b1)));
  EXPECT_EQ(one["todayWords"], 100);
  EXPECT_EQ(one["writingDuration"], 500);
  EXPECT_EQ(one["idleDuration"], 100);
  // bookId=all is the same as no filter: 100 + 50 = 150.
  EXPECT_EQ(a.ok(a.get("/writing/statistics/overview?date=2025-02-03&bookId=all"))["todayWords"], 150);

  // The trend lists the 7 days up to endDate, oldest first, with 0 on days without reports. The
  // average 1650 / 7 = 235.7 is rounded to 236.
  auto t = a.ok(a.get("/writing/statistics/trend?days=7&endDate=2025-02-09"));
  ASSERT_EQ(t["list"].size(), 7u);
  EXPECT_EQ(t["list"][0], json({{"date", "2025-02-03"}, {"words", 150}}));
  EXPECT_EQ(t["list"][6], json({{"date", "2025-02-09"}, {"words", 300}}));
  EXPECT_EQ(t["totalWords"], 1650);
  EXPECT_EQ(t["maxWords"], 1200);
  EXPECT_EQ(t["avgWords"], 236);
  // days is capped at 30 and raised to at least 1.
  EXPECT_EQ(a.ok(a.get("/writing/statistics/trend?days=90&endDate=2025-02-09"))["list"].size(), 30u);
  EXPECT_EQ(a.ok(a.get("/writing/statistics/trend?days=0&endDate=2025-02-09"))["list"].size(), 1u);

  // February 2025 has 28 entries, and entry i is day i + 1, so index 4 is the 5th. Its idle time
  // is 3600 - 3000 = 600.
  auto cal = a.ok(a.get("/writing/statistics/calendar?month=2025-02"));
  ASSERT_EQ(cal["list"].size(), 28u);
  EXPECT_EQ(cal["list"][4], json({{"date", "2025-02-05"}, {"words", 1200}, {"writingDuration", 3000}, {"idleDuration", 600}}));
  EXPECT_EQ(cal["monthTotalWords"], 1690);
  EXPECT_EQ(cal["monthMaxWords"], 1200);
  // 1690 / 28 = 60.4 rounds to 60, matching the rounding in the trend's average.
  EXPECT_EQ(cal["monthAvgWords"], 60);    // 1690 / 28
  EXPECT_EQ(cal["diffAvgWords"], 60 - 100);  // January: 3100 / 31

  // An impossible month, a non-date endDate, and an unknown book are refused.
  EXPECT_EQ(a.get("/writing/statistics/calendar?month=2025-13").status, 400);
  EXPECT_EQ(a.get("/writing/statistics/trend?endDate=soon").status, 400);
  EXPECT_EQ(a.get("/writing/statistics/overview?bookId=99999999").status, 404);
  // Another author's book is not a filter for this one.
  auto other = author("13200000005");
  // b1 belongs to the first author, so for the other author it is answered as not found.
  EXPECT_EQ(other.get("/writing/statistics/overview?bookId=" + std::to_string(b1)).status, 404);
}
