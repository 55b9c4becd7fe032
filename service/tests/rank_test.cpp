// The novel rank lists: sample data (deterministic, its analyses agree with its lists), the import
// command (a source-day replaced atomically, a bad file refused whole), latestAll's merge, the home
// trend following the pin before the last filter, and the spreadsheet export read back.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "core/db.hpp"
#include "core/util.hpp"
#include "harness.hpp"
#include "store/rank.hpp"
#include "store/rankSample.hpp"

namespace {

using json = nlohmann::json;

// A service with its own database, and the address the command line needs to reach it.
struct RankService {
  // Empty unless the tests run on Postgres; runImport checks this emptiness to decide whether the
  // child process must be pointed at the same database as the service.
  std::string database;
  std::unique_ptr<mzt::Service> svc;
  explicit RankService(mzt::Env env = {}) {
    // The chained assignment gives both the service's environment and `database` the same fresh
    // name, so two services in one test (as `a` and `b` below) never read each other's rows.
    if (mzt::onPostgres()) env["MZ_SERVICE_DATABASE"] = database = mzt::freshPostgresDatabase();
    svc = std::make_unique<mzt::Service>(env);
  }
  mzt::Service& operator*() { return *svc; }
  mzt::Service* operator->() { return svc.get(); }
};

// Result of one import command: `status` stays -1 when the child did not exit normally, so it can
// never match the 0 or 1 the tests expect; `err` holds the child's stderr text.
struct Run {
  int status = -1;
  std::string err;
};

// Writes the content into the service's data directory, then forks and runs the service binary as
// `rank import --file <path> --data <dir>`, discarding stdout and capturing stderr in a file the
// parent reads back once the child has ended.
Run runImport(RankService& s, const std::string& fileName, const std::string& content) {
  auto path = s->dataDir() / fileName;
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before the child opens it.
  std::ofstream(path, std::ios::binary) << content;
  auto errPath = s->dataDir() / "import-err.txt";
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    // O_TRUNC empties any earlier import's messages, so the line-number checks on refused files
    // see only this run's errors.
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 1);
    dup2(err, 2);
    // The child inherits the parent's environment; only the database name has to be added so the
    // command writes where the running service reads.
    if (!s.database.empty()) setenv("MZ_SERVICE_DATABASE", s.database.c_str(), 1);
    execl(MZ_SERVICE_BINARY, MZ_SERVICE_BINARY, "rank", "import", "--file", path.c_str(), "--data",
          s->dataDir().c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails; `_exit` stops the child from going on to run the rest of the
    // test in a second process.
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Run r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(errPath);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// Builds a query string from the map; std::map iterates keys in sorted order, values are
// percent-escaped and keys are not. For example, {{"b","x y"},{"a","1"}} gives "?a=1&b=x%20y", and
// an empty map gives "".
std::string q(const std::map<std::string, std::string>& params) {
  std::string s;
  for (const auto& [k, v] : params) {
    s += s.empty() ? "?" : "&";
    char* e = curl_easy_escape(nullptr, v.c_str(), static_cast<int>(v.size()));
    s += k + "=" + e;
    curl_free(e);
  }
  return s;
}

// Checks both the HTTP status and the envelope's own code with EXPECT, so a failure is reported
// but the test goes on; returns a null json when the envelope is not an object.
json ok(const mzt::Reply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.env["code"], 200) << r.body;
  return r.env.is_object() ? r.env["data"] : json();
}

// Every row of a list, page by page.
json allRows(mzt::Service& s, const std::string& path, std::map<std::string, std::string> params,
             const std::string& token = "") {
  // `params` is a copy, so the page and size written here never leak back to the caller.
  json rows = json::array();
  // Fetches pages of 100 until a page comes back empty or the rows gathered reach `total`; with a
  // total of 250, pages 1, 2 and 3 give 100, 100 and 50 rows, and the loop stops after page 3.
  for (int page = 1;; ++page) {
    params["page"] = std::to_string(page);
    params["size"] = "100";
    auto d = ok(s.get(path + q(params), token));
    for (auto& r : d["list"]) rows.push_back(r);
    // The empty-page check ends the loop even if `total` claims more rows than the pages hold.
    if (d["list"].empty() || rows.size() >= d["total"].get<std::size_t>()) break;
  }
  return rows;
}

// Column order of an import CSV; csvRow emits its fields in exactly this order.
const char* kHeader =
    "sourceId,siteCode,siteName,gender,rankType,scope,sourceTitle,sourceCategoryName,sourceCategoryCode,metricName,"
    "statDate,cutoffText,rankNo,bookId,bookTitle,authorName,categoryMainName,categoryCode,metricValue,tags\n";

// An empty `cat` makes an overall row (scope "all", empty category codes, main category "综合");
// otherwise the scope is "category" and both codes are "c-" plus the name. The cutoff text is
// quoted because it holds a comma, and tags are joined with "|".
std::string csvRow(int source, const std::string& cat, const std::string& date, int rank, const std::string& id,
                   const std::string& title, long metric, const std::string& tags = "甜宠|重生") {
  return std::to_string(source) + ",fanqie,番茄小说,female,reading," + (cat.empty() ? "all" : "category") +
         ",阅读榜," + cat + "," + (cat.empty() ? "" : "c-" + cat) + ",在读," + date + ",\"导入, 测试\"," +
         std::to_string(rank) + "," + id + "," + title + ",作者" + id + "," + (cat.empty() ? "综合" : cat) + "," +
         (cat.empty() ? "" : "c-" + cat) + "," + std::to_string(metric) + "," + tags + "\n";
}

}  // namespace

TEST(Rank, SampleListsAreDeterministicAndTheirAnalysesAgree) {
  // Two separate services, each with its own database, so equal lists can only come from the
  // sample data being deterministic.
  RankService a, b;
  // Signed out: platforms, sources, categories and lists answer; analysis asks for an author.
  auto platforms = ok(a->get("/statistics/novelRank/platforms"));
  ASSERT_EQ(platforms.size(), 5u);
  EXPECT_EQ(platforms[0]["code"], "fanqie");
  auto fanqie = ok(a->get("/statistics/novelRank/sources?siteCode=fanqie&gender=male"))["list"];
  ASSERT_GE(fanqie.size(), 2u);
  // None of fanqie's male sources has the overall scope, which later lets `fanqie[0]` serve as a
  // category list.
  for (auto& s : fanqie) EXPECT_NE(s["scope"], "all");
  EXPECT_FALSE(ok(a->get("/statistics/novelRank/categories?siteCode=qidian&gender=male&level=1")).empty());
  EXPECT_TRUE(ok(a->get("/statistics/novelRank/sources?siteCode=zongheng&gender=female"))["list"].empty());
  // The analysis endpoint reports 401 in the envelope's code when no token is sent.
  EXPECT_EQ(a->get("/statistics/analysis/categoryDistribution?siteCode=fanqie&rankType=reading&gender=male")
                .env["code"],
            401);

  // The same day gives the same lists on two fresh services.
  const std::map<std::string, std::string> all = {{"siteCode", "fanqie"}, {"rankType", "reading"}, {"gender", "male"}};
  auto rowsA = allRows(*a, "/statistics/novelRank/latestAll", all);
  auto rowsB = allRows(*b, "/statistics/novelRank/latestAll", all);
  // More than 100 rows means allRows had to cross at least one page boundary, so paging itself is
  // covered by the equality check.
  ASSERT_GT(rowsA.size(), 100u);
  EXPECT_EQ(rowsA, rowsB);
  auto first = ok(a->get("/statistics/novelRank/latestAll" + q({{"siteCode", "fanqie"}, {"rankType", "reading"},
                                                                  {"gender", "male"}, {"page", "1"}, {"size", "5"}})));
  const auto snapshot = first["snapshot"];
  EXPECT_NE(snapshot["cutoffText"].get<std::string>().find("样例数据"), std::string::npos);
  EXPECT_TRUE(snapshot["meta"]["compareDate"].is_string());
  EXPECT_EQ(snapshot["meta"]["metricName"], "在读");
  // Links and covers stay empty; the merged list is ranked 1..n by metric, each book once.
  std::set<std::string> ids;
  // The merged list must number its rows 1..n with no gaps, hold each bookId once, and never rise
  // in metric from one row to the next.
  for (std::size_t i = 0; i < rowsA.size(); ++i) {
    EXPECT_EQ(rowsA[i]["rankNo"], static_cast<int>(i) + 1);
    EXPECT_EQ(rowsA[i]["bookUrl"], "");
    EXPECT_EQ(rowsA[i]["coverUrl"], "");
    EXPECT_TRUE(ids.insert(rowsA[i]["bookId"].get<std::string>()).second);
    if (i) {
      EXPECT_LE(rowsA[i]["metricValue"].get<long>(), rowsA[i - 1]["metricValue"].get<long>());
    }
  }

  auto token = a->registerAuthor("13900000101")["token"].get<std::string>();
  // Category shares count the whole list.
  auto dist = ok(a->get("/statistics/analysis/categoryDistribution" + q(all), token))["list"];
  std::map<std::string, long> counted;
  for (auto& r : rowsA) ++counted[r["categoryMainName"].get<std::string>()];
  long sum = 0;
  // Each category's count must match a count taken over the merged rows; the sum check then shows
  // that no row is left out of the distribution.
  for (auto& d : dist) {
    EXPECT_EQ(d["count"], counted[d["categoryName"].get<std::string>()]) << d;
    sum += d["count"].get<long>();
  }
  EXPECT_EQ(sum, static_cast<long>(rowsA.size()));

  // Tag trends: the last day's counts are the tags of the list; 90 days of history exist.
  auto tagParams = all;
  tagParams["days"] = "90";
  tagParams["topN"] = "6";
  auto tags = ok(a->get("/statistics/analysis/tagTrends" + q(tagParams), token))["list"];
  ASSERT_EQ(tags.size(), 6u);
  std::map<std::string, long> tagCount;
  for (auto& r : rowsA)
    for (auto& t : r["tags"]) ++tagCount[t.get<std::string>()];
  // The last point of each tag's series is the snapshot day, and its count equals how often the
  // tag appears across the merged rows.
  for (auto& t : tags) {
    ASSERT_EQ(t["series"].size(), 90u);
    EXPECT_EQ(t["series"].back()["date"], snapshot["statDate"]);
    EXPECT_EQ(t["series"].back()["count"], tagCount[t["tag"].get<std::string>()]) << t["tag"];
  }

  // Rank change of a category list: the same changes as the list's rows.
  const auto sourceId = fanqie[0]["id"].get<long>();
  auto listRows = allRows(*a, "/statistics/novelRank/latest", {{"sourceId", std::to_string(sourceId)}});
  std::map<std::string, json> delta;
  for (auto& r : listRows) delta[r["bookId"].get<std::string>()] = r["rankChangeDelta"];
  // rankChange must report, for every book, the same value the list's own rows give as
  // rankChangeDelta, keyed by bookId.
  auto change = ok(a->get("/statistics/analysis/rankChange?sourceId=" + std::to_string(sourceId), token));
  EXPECT_EQ(change["statDate"], snapshot["statDate"]);
  EXPECT_EQ(change["compareDate"], snapshot["meta"]["compareDate"]);
  ASSERT_EQ(change["list"].size(), listRows.size());
  bool someMoved = false;
  for (auto& c : change["list"]) {
    EXPECT_EQ(c["rankChange"], delta[c["bookId"].get<std::string>()]);
    someMoved = someMoved || (c["rankChange"].is_number() && c["rankChange"] != 0);
  }
  // Guards against a comparison that passes only because every change is null or zero.
  EXPECT_TRUE(someMoved);

  // Competitors: the last point of each series is the book's rank in the list.
  auto cmpParams = all;
  // Books at positions 0 and 7 of the merged list, so the last points of their series must be
  // ranks 1 and 8.
  cmpParams["bookIds"] = rowsA[0]["bookId"].get<std::string>() + "," + rowsA[7]["bookId"].get<std::string>();
  cmpParams["days"] = "7";
  auto cmp = ok(a->get("/statistics/analysis/competitorCompare" + q(cmpParams), token))["list"];
  ASSERT_EQ(cmp.size(), 2u);
  EXPECT_EQ(cmp[0]["bookTitle"], rowsA[0]["bookTitle"]);
  EXPECT_EQ(cmp[0]["series"].size(), 7u);
  EXPECT_EQ(cmp[0]["series"].back()["rankNo"], 1);
  EXPECT_EQ(cmp[1]["series"].back()["rankNo"], 8);

  // Code mode: the overall list filtered by a category code holds only that code's books.
  auto qidian = ok(a->get("/statistics/novelRank/sources?siteCode=qidian&gender=male"))["list"];
  auto cats = ok(a->get("/statistics/novelRank/categories?siteCode=qidian&gender=male&level=1"));
  // Every row returned with a categoryCode filter must carry that code.
  auto coded = allRows(*a, "/statistics/novelRank/latest",
                       {{"sourceId", std::to_string(qidian[0]["id"].get<long>())},
                        {"categoryCode", cats[0]["code"].get<std::string>()}});
  ASSERT_FALSE(coded.empty());
  for (auto& r : coded) EXPECT_EQ(r["categoryCode"], cats[0]["code"]);

  // Bad parameters are refused with a message.
  EXPECT_EQ(a->get("/statistics/novelRank/latest?sourceId=abc").env["code"], 400);
  EXPECT_EQ(a->get("/statistics/novelRank/latest?sourceId=1&statDate=2024-02-30").env["code"], 400);
  EXPECT_EQ(a->get("/statistics/novelRank/latest?sourceId=999999").env["code"], 404);
}

TEST(Rank, ImportReplacesASourceDayAtomicallyAndRefusesABadFileWhole) {
  // Sample data is switched off through the environment, so every list in this test comes from an
  // import.
  RankService s(mzt::Env{{"MZ_RANK_SAMPLE_DATA", "0"}});
  // Sample data off: no lists until an import.
  EXPECT_TRUE(ok(s->get("/statistics/novelRank/sources?siteCode=fanqie&gender=male"))["list"].empty());

  // Source 501 over two days, with the ranks swapped on the second: b2 moves from 2 to 1 (delta 1)
  // and its metric from 800 to 950 (delta 150), while the compare date is the first day.
  std::string csv = std::string(kHeader) + csvRow(501, "古言", "2026-03-01", 1, "b1", "旧书一", 900) +
                    csvRow(501, "古言", "2026-03-01", 2, "b2", "旧书二", 800) +
                    csvRow(501, "古言", "2026-03-02", 1, "b2", "旧书二", 950) +
                    csvRow(501, "古言", "2026-03-02", 2, "b1", "旧书一", 940);
  auto r = runImport(s, "first.csv", csv);
  ASSERT_EQ(r.status, 0) << r.err;
  auto d = ok(s->get("/statistics/novelRank/latest?sourceId=501"));
  EXPECT_EQ(d["snapshot"]["statDate"], "2026-03-02");
  EXPECT_EQ(d["snapshot"]["cutoffText"], "导入, 测试");
  EXPECT_EQ(d["snapshot"]["meta"]["compareDate"], "2026-03-01");
  ASSERT_EQ(d["list"].size(), 2u);
  EXPECT_EQ(d["list"][0]["bookTitle"], "旧书二");
  EXPECT_EQ(d["list"][0]["rankChangeDelta"], 1);
  EXPECT_EQ(d["list"][0]["metricDelta"], 150);

  // JSON Lines: the day 2026-03-02 is replaced by one row; 2026-03-01 stays.
  std::string jsonl =
      R"({"sourceId":501,"statDate":"2026-03-02","rankNo":1,"bookId":"b3","bookTitle":"新书三","metricValue":1000,"tags":["系统"]})"
      "\n";
  // This line carries only the core fields; the import still replaces all of 501's rows for
  // 2026-03-02, so b3 is that day's only book, and it has no previous rank because it is absent on
  // 2026-03-01.
  r = runImport(s, "second.jsonl", jsonl);
  ASSERT_EQ(r.status, 0) << r.err;
  d = ok(s->get("/statistics/novelRank/latest?sourceId=501"));
  ASSERT_EQ(d["list"].size(), 1u);
  EXPECT_EQ(d["list"][0]["bookTitle"], "新书三");
  EXPECT_TRUE(d["list"][0]["prevRankNo"].is_null());
  EXPECT_EQ(ok(s->get("/statistics/novelRank/latest?sourceId=501&statDate=2026-03-01"))["total"], 2);

  // Bad files: nothing of them is written, the line is named.
  struct Case {
    const char* name;
    std::string file;
    const char* line;
  };
  const std::string good = csvRow(501, "古言", "2026-03-02", 1, "b9", "不该出现", 5);
  // The cases are: a repeated rank 1 for the same source and day, month 13, a row with only two
  // columns, a JSON Lines file whose second line is not JSON, a bookUrl with a javascript scheme,
  // and a sourceId that no earlier import created.
  const Case cases[] = {
      {"bad.csv", std::string(kHeader) + good + csvRow(501, "古言", "2026-03-02", 1, "b8", "重复名次", 4), "第 3 行"},
      {"bad.csv", std::string(kHeader) + good + csvRow(501, "古言", "2026-13-02", 2, "b8", "坏日期", 4), "第 3 行"},
      {"bad.csv", std::string(kHeader) + good + "501,fanqie\n", "第 3 行"},
      {"bad.jsonl", R"({"sourceId":501,"statDate":"2026-03-02","rankNo":1,"bookId":"b9","bookTitle":"x"})"
                    "\n{not json}\n",
       "第 2 行"},
      {"bad.jsonl",
       R"j({"sourceId":501,"statDate":"2026-03-02","rankNo":1,"bookId":"b9","bookTitle":"x","bookUrl":"javascript:alert(1)"})j",
       "第 1 行"},
      {"bad.jsonl", R"({"sourceId":777,"statDate":"2026-03-02","rankNo":1,"bookId":"b9","bookTitle":"x"})", "第 1 行"},
  };
  for (const auto& c : cases) {
    auto bad = runImport(s, c.name, c.file);
    // Exit status 1 means refused; 501's list for 2026-03-02 must still be the single 新书三 row
    // after each attempt.
    EXPECT_EQ(bad.status, 1) << c.file;
    EXPECT_NE(bad.err.find(c.line), std::string::npos) << bad.err;
    d = ok(s->get("/statistics/novelRank/latest?sourceId=501"));
    ASSERT_EQ(d["list"].size(), 1u);
    EXPECT_EQ(d["list"][0]["bookTitle"], "新书三");
  }
}

TEST(Rank, LatestAllMergesCategoryListsAndTheExportHoldsTheRows) {
  RankService s(mzt::Env{{"MZ_RANK_SAMPLE_DATA", "0"}});
  // Two category lists sharing book "s1"; no overall list.
  std::string csv = std::string(kHeader) + csvRow(601, "古言", "2026-04-01", 1, "s1", "同书", 500, "宫斗") +
                    csvRow(601, "古言", "2026-04-01", 2, "g2", "古言二", 300, "宫斗|权谋") +
                    csvRow(602, "现言", "2026-04-01", 1, "x1", "现言一", 700, "甜宠") +
                    csvRow(602, "现言", "2026-04-01", 2, "s1", "同书", 450, "宫斗") +
                    csvRow(602, "现言", "2026-04-01", 3, "x3", "现言=<&>", 10, "甜宠");
  auto r = runImport(s, "merge.csv", csv);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::map<std::string, std::string> all = {{"siteCode", "fanqie"}, {"rankType", "reading"}, {"gender", "female"}};
  auto rows = allRows(*s, "/statistics/novelRank/latestAll", all);
  ASSERT_EQ(rows.size(), 4u);
  const char* order[] = {"x1", "s1", "g2", "x3"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i]["bookId"], order[i]);
    EXPECT_EQ(rows[i]["rankNo"], static_cast<int>(i) + 1);
  }
  EXPECT_EQ(rows[1]["metricValue"], 500);  // the book's best row
  // Two books have "现言" in their titles, and the total of 2 shows the leading spaces in the
  // keyword do not stop the match.
  auto kw = ok(s->get("/statistics/novelRank/latestAll" + q({{"siteCode", "fanqie"}, {"rankType", "reading"},
                                                              {"gender", "female"}, {"keyword", "  现言"}})));
  EXPECT_EQ(kw["total"], 2);

  // The spreadsheet opens with a real zip and XML reader and has the rows.
  auto exp = s->postRaw("/statistics/novelRank/export",
                        json{{"siteCode", "fanqie"}, {"rankType", "reading"}, {"gender", "female"}}.dump());
  ASSERT_EQ(exp.status, 200) << exp.body;
  EXPECT_NE(exp.headers["content-type"].find("spreadsheetml"), std::string::npos);
  auto path = s->dataDir() / "export.xlsx";
  std::ofstream(path, std::ios::binary) << exp.body;
  const std::string script =
      "import sys, zipfile, xml.etree.ElementTree as E\n"
      "ns = {'m': 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'}\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "E.fromstring(z.read('[Content_Types].xml')); E.fromstring(z.read('xl/workbook.xml'))\n"
      "s = E.fromstring(z.read('xl/worksheets/sheet1.xml'))\n"
      "for row in s.find('m:sheetData', ns):\n"
      "  cells = {}\n"
      "  for c in row:\n"
      "    t = c.find('m:is/m:t', ns); v = c.find('m:v', ns)\n"
      "    col = ''.join(ch for ch in c.get('r') if ch.isalpha())\n"
      "    cells[col] = (t.text if t is not None else v.text) or ''\n"
      "  print('\\t'.join(cells.get(k, '') for k in 'ABCHI'))\n";
  std::ofstream(s->dataDir() / "read.py") << script;
  std::string cmd = "python3 " + (s->dataDir() / "read.py").string() + " " + path.string();
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (auto n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // A nonzero pclose status means the script failed, whether on an assertion or on parsing, and
  // its output is shown.
  ASSERT_EQ(pclose(p), 0) << out;
  // A header row and the four merged rows. Rank change and metric change stay empty because only
  // one day was imported, and "现言=<&>" reads back intact through XML escaping.
  EXPECT_EQ(out,
            "排名\t排名变化\t作品\t在读\t在读变化\n"
            "1\t\t现言一\t700\t\n"
            "2\t\t同书\t500\t\n"
            "3\t\t古言二\t300\t\n"
            "4\t\t现言=<&>\t10\t\n");
}

TEST(Rank, HomeTrendFollowsThePinBeforeTheLastFilter) {
  RankService s;
  auto token = s->registerAuthor("13900000102")["token"].get<std::string>();
  // No token gives 401, and an author without a pin gets null as the preference.
  EXPECT_EQ(s->get("/statistics/novelRank/homeTrend").env["code"], 401);
  EXPECT_TRUE(ok(s->get("/statistics/novelRank/homePreference", token)).is_null());
  const std::string last = q({{"siteCode", "zongheng"}, {"rankType", "monthTicket"}, {"gender", "male"}});

  // With no pin, the trend follows the filter sent in the query.
  auto t = ok(s->get("/statistics/novelRank/homeTrend" + last, token));
  EXPECT_EQ(t["basis"], "lastFilter");
  EXPECT_EQ(t["routeQuery"]["siteCode"], "zongheng");
  ASSERT_EQ(t["items"].size(), 3u);
  EXPECT_EQ(t["items"][0]["rank"], 1);

  auto qidian = ok(s->get("/statistics/novelRank/sources?siteCode=qidian&gender=male"))["list"];
  json pin = {{"siteCode", "qidian"}, {"rankType", "monthTicket"}, {"gender", "male"},
              {"sourceId", qidian[0]["id"]}, {"categoryCode", "dushi"}, {"categoryName", "都市"}};
  auto stored = ok(s->post("/statistics/novelRank/homePreference", pin, token));
  // The stored pin is echoed back unchanged, and a later GET returns the same object.
  EXPECT_EQ(stored, pin);
  EXPECT_EQ(ok(s->get("/statistics/novelRank/homePreference", token)), pin);
  // The same zongheng query now yields the pinned qidian list with its category code: a pin takes
  // precedence over the last filter.
  t = ok(s->get("/statistics/novelRank/homeTrend" + last, token));
  EXPECT_EQ(t["basis"], "preference");
  EXPECT_EQ(t["routeQuery"]["siteCode"], "qidian");
  EXPECT_EQ(t["routeQuery"]["categoryCode"], "dushi");
  // The pinned code's books only, ranked in the overall list.
  auto coded = ok(s->get("/statistics/novelRank/latest" + q({{"sourceId", std::to_string(qidian[0]["id"].get<long>())},
                                                               {"categoryCode", "dushi"}, {"size", "3"}})));
  // The trend items must match, one by one, the first three rows of the pinned source filtered by
  // the pinned code.
  for (std::size_t i = 0; i < t["items"].size(); ++i)
    EXPECT_EQ(t["items"][i]["bookTitle"], coded["list"][i]["bookTitle"]);

  // Another author's pin is their own.
  auto other = s->registerAuthor("13900000103")["token"].get<std::string>();
  // A second author sees the last-filter basis, so one author's pin does not reach another.
  EXPECT_EQ(ok(s->get("/statistics/novelRank/homeTrend" + last, other))["basis"], "lastFilter");

  // A pin with only a site code is refused with 400; `clear` removes the pin, and a request with
  // no query at all falls back to "default".
  EXPECT_EQ(s->post("/statistics/novelRank/homePreference", json{{"siteCode", "qidian"}}, token).env["code"], 400);
  EXPECT_TRUE(ok(s->post("/statistics/novelRank/homePreference", json{{"clear", true}}, token)).is_null());
  t = ok(s->get("/statistics/novelRank/homeTrend" + last, token));
  EXPECT_EQ(t["basis"], "lastFilter");
  EXPECT_EQ(ok(s->get("/statistics/novelRank/homeTrend", token))["basis"], "default");
}

namespace {

// A small market of several lists, days and tags, kept beside the service as the rows it was given,
// so that the merged answers can be worked out from the rows themselves.
struct Market {
  // `metric` is optional: when empty, the JSONL row has no metricValue field.
  struct Line {
    int source;
    std::string date;
    int rank;
    std::string book;
    std::optional<long> metric;
  };
  std::vector<Line> lines;
  // jsonl and the expectations look tags up with `at`, so every book used in a line needs an entry
  // here first.
  std::map<std::string, std::vector<std::string>> tags;  // by book, as last imported
  // Source 700 has no category name and is the overall list; the others are category lists and are
  // the only sources merged.
  std::map<int, std::string> cats = {{700, ""}, {701, "古言"}, {702, "现言"}, {703, "悬疑"}};

  // One JSON object per line with all list fields filled in; the scope and category code follow
  // the source's category name in the same way as csvRow.
  std::string jsonl(const std::vector<Line>& ls) const {
    std::string out;
    for (const auto& l : ls) {
      const auto& cat = cats.at(l.source);
      json j = {{"sourceId", l.source}, {"siteCode", "fanqie"}, {"gender", "female"}, {"rankType", "reading"},
                {"scope", cat.empty() ? "all" : "category"}, {"sourceTitle", "阅读榜"}, {"sourceCategoryName", cat},
                {"sourceCategoryCode", cat.empty() ? "" : "c-" + cat}, {"metricName", "在读"},
                {"statDate", l.date}, {"rankNo", l.rank}, {"bookId", l.book}, {"bookTitle", "书" + l.book},
                {"tags", tags.at(l.book)}};
      if (l.metric) j["metricValue"] = *l.metric;
      out += j.dump() + "\n";
    }
    return out;
  }
  // Rows of a source and day replaced by new ones.
  void replace(int source, const std::string& date, const std::vector<Line>& ls) {
    // Erase-remove drops the source-day's old rows before the new ones are appended, mirroring how
    // an import replaces a source-day.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const Line& l) { return l.source == source && l.date == date; }),
                lines.end());
    lines.insert(lines.end(), ls.begin(), ls.end());
  }
  // The merged list of a day worked out from the rows: the category lists (the overall list is not
  // part of the merge), each book at its best row, by metric, then rank, then source.
  std::vector<Line> merged(const std::string& date) const {
    std::vector<Line> rows;
    for (const auto& l : lines)
      if (l.date == date && !cats.at(l.source).empty()) rows.push_back(l);
    std::sort(rows.begin(), rows.end(), [](const Line& a, const Line& b) {
      const long am = a.metric.value_or(LONG_MIN), bm = b.metric.value_or(LONG_MIN);
      if (am != bm) return am > bm;
      return a.rank != b.rank ? a.rank < b.rank : a.source < b.source;
    });
    std::vector<Line> out;
    std::set<std::string> seen;
    for (const auto& r : rows)
      if (seen.insert(r.book).second) out.push_back(r);
    return out;
  }
};

// Every merged answer of the service against the rows: each day's list and its comparison, and
// the tag trends over all days.
void expectMergedAnswers(mzt::Service& s, const Market& m, const std::vector<std::string>& days,
                         const std::string& token, const std::string& when) {
  // Labels every failure below with the phase of the test.
  SCOPED_TRACE(when);
  const std::map<std::string, std::string> all = {{"siteCode", "fanqie"}, {"rankType", "reading"}, {"gender", "female"}};
  std::map<std::string, std::map<std::string, long>> tagDays;  // tag -> day -> books
  std::map<std::string, long> totals;
  std::vector<std::string> shown;  // the days with rows
  // Only days whose merged list has rows are expected in answers; a day with no rows is skipped
  // both as a list and as a compare date.
  for (const auto& d : days)
    if (!m.merged(d).empty()) shown.push_back(d);
  for (std::size_t d = 0; d < shown.size(); ++d) {
    auto params = all;
    params["statDate"] = shown[d];
    auto page = ok(s.get("/statistics/novelRank/latestAll" + q(params)));
    EXPECT_EQ(page["snapshot"]["statDate"], shown[d]);
    // The compare date is the previous day that has rows, not the previous calendar day, and null
    // for the first such day.
    EXPECT_EQ(page["snapshot"]["meta"]["compareDate"], d ? json(shown[d - 1]) : json(nullptr));
    auto rows = allRows(s, "/statistics/novelRank/latestAll", params);
    const auto want = m.merged(shown[d]);
    const auto prev = d ? m.merged(shown[d - 1]) : std::vector<Market::Line>{};
    ASSERT_EQ(rows.size(), want.size()) << shown[d];
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(shown[d] + " #" + std::to_string(i + 1));
      EXPECT_EQ(rows[i]["bookId"], want[i].book);
      EXPECT_EQ(rows[i]["rankNo"], static_cast<int>(i) + 1);
      EXPECT_EQ(rows[i]["sourceId"], want[i].source);
      EXPECT_EQ(rows[i]["metricValue"], want[i].metric ? json(*want[i].metric) : json(nullptr));
      // Tags come from the market's current map, so a book given new tags is expected with them on
      // every day, past days included.
      EXPECT_EQ(rows[i]["tags"], json(m.tags.at(want[i].book)));
      json prevRank = nullptr;
      for (std::size_t k = 0; k < prev.size(); ++k)
        if (prev[k].book == want[i].book) prevRank = static_cast<int>(k) + 1;
      EXPECT_EQ(rows[i]["prevRankNo"], prevRank);
      for (const auto& t : m.tags.at(want[i].book)) {
        ++tagDays[t][shown[d]];
        ++totals[t];
      }
    }
  }
  // Trends span days.size() days ending at the last day, and topN of 50 exceeds the number of
  // tags, so every tag seen must be returned.
  auto params = all;
  params["statDate"] = days.back();
  params["days"] = std::to_string(days.size());
  params["topN"] = "50";
  auto trends = ok(s.get("/statistics/analysis/tagTrends" + q(params), token))["list"];
  ASSERT_EQ(trends.size(), totals.size());
  for (const auto& t : trends) {
    const auto tag = t["tag"].get<std::string>();
    EXPECT_EQ(t["total"], totals[tag]) << tag;
    // A series holds one point per day with rows, in date order, with each day's count of merged
    // rows carrying the tag.
    ASSERT_EQ(t["series"].size(), shown.size()) << tag;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(t["series"][i]["date"], shown[i]);
      EXPECT_EQ(t["series"][i]["count"], tagDays[tag][shown[i]]) << tag << " " << shown[i];
    }
  }
  // Trends are expected in order of non-increasing total.
  for (std::size_t i = 1; i < trends.size(); ++i) EXPECT_GE(trends[i - 1]["total"], trends[i]["total"]);
}

}  // namespace

TEST(Rank, MergedListsKeptByDayAgreeWithTheirRows) {
  RankService s(mzt::Env{{"MZ_RANK_SAMPLE_DATA", "0"}});
  auto token = s->registerAuthor("13900000103")["token"].get<std::string>();
  Market m;
  const std::vector<std::string> tagPool = {"甜宠", "重生", "宫斗", "系统", "悬疑", "权谋"};
  // Fourteen books, b0..b13, each with b % 3 + 1 tags drawn from the pool at index (b*5 + k*2) %
  // 6; b4, for instance, gets indexes 2 and 4, that is 宫斗 and 悬疑.
  for (int b = 0; b < 14; ++b) {
    std::vector<std::string> t;
    for (int k = 0; k <= b % 3; ++k) t.push_back(tagPool[static_cast<std::size_t>(b * 5 + k * 2) % tagPool.size()]);
    m.tags["b" + std::to_string(b)] = t;
  }
  // Four days; each list takes six books; shared books, equal metrics and rows without a metric.
  const std::vector<std::string> days = {"2026-05-01", "2026-05-02", "2026-05-03", "2026-05-04"};
  unsigned seed = 7;
  // A fixed-seed linear congruential generator, so every run builds the same market; the comma
  // operator advances the seed, then yields bits 8 and up reduced mod 1000.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) % 1000; };
  for (std::size_t d = 0; d < days.size(); ++d) {
    // The third day gets no rows, so the fourth day's compare date must skip back to the second.
    if (d == 2) continue;  // a day without rows in between
    for (int src : {700, 701, 702, 703}) {
      std::set<int> used;
      for (int rank = 1; rank <= 6; ++rank) {
        // Probing forward to the next unused book keeps the six books of one list distinct.
        int b = static_cast<int>(next() % 14);
        while (used.count(b)) b = (b + 1) % 14;
        used.insert(b);
        std::optional<long> metric;
        // Four of five remainders give a metric, from 0 to 500 in steps of 100, so equal metrics
        // across lists are common. The extra draw happens only when a metric is given.
        if (next() % 5) metric = 100 * static_cast<long>(next() % 6);  // ties across lists
        m.lines.push_back({src, days[d], rank, "b" + std::to_string(b), metric});
      }
    }
  }
  auto r = runImport(s, "market.jsonl", m.jsonl(m.lines));
  ASSERT_EQ(r.status, 0) << r.err;
  expectMergedAnswers(*s, m, days, token, "first import");

  // An import replaces one list's day with other books and gives a book other tags.
  m.tags["b3"] = {"末世", "系统"};
  std::vector<Market::Line> again = {{702, "2026-05-02", 1, "b3", 950}, {702, "2026-05-02", 2, "b13", 950},
                                     {702, "2026-05-02", 3, "b0", std::nullopt}};
  m.replace(702, "2026-05-02", again);
  r = runImport(s, "again.jsonl", m.jsonl(again));
  ASSERT_EQ(r.status, 0) << r.err;
  expectMergedAnswers(*s, m, days, token, "after a day was replaced");

  // A new category list joins the merge on the empty day; a bad file changes nothing.
  m.cats[704] = "科幻";
  m.tags["b14"] = {"星际"};
  std::vector<Market::Line> fresh = {{704, "2026-05-03", 1, "b14", 10}, {704, "2026-05-03", 2, "b1", 5}};
  m.lines.insert(m.lines.end(), fresh.begin(), fresh.end());
  r = runImport(s, "fresh.jsonl", m.jsonl(fresh));
  ASSERT_EQ(r.status, 0) << r.err;
  // A valid first line followed by a broken one; the market is left as it was, so the answers must
  // not change after the refused import.
  auto bad = m.jsonl({{701, "2026-05-04", 1, "b2", 1}}) + "{broken\n";
  EXPECT_EQ(runImport(s, "bad.jsonl", bad).status, 1);
  expectMergedAnswers(*s, m, days, token, "after a list joined");
}

// A database from before the merged lists were kept: the upgrade merges every stored day, the
// same as the days merged when their rows were written.
TEST(Rank, UpgradeMergesTheDaysAlreadyStored) {
  // The schema is rebuilt by hand with SQLite statements, which the Postgres run cannot use.
  if (mzt::onPostgres()) GTEST_SKIP() << "rebuilds an older SQLite schema by hand";
  namespace rs = mz::svc::store::rank;
  mzt::TempDir dir;
  const auto file = (dir.path / "old.db").string();
  // Reads the three merged tables as one concatenated string per row, with a missing metric shown
  // as -1, and sorts them so the comparison ignores row order.
  auto dump = [](mz::svc::Database& db) {
    return db.read([](mz::svc::Conn& c) {
      std::vector<std::string> out;
      for (const char* sql :
           {"SELECT siteCode || gender || rankType || statDate || '/' || books FROM rankMergedDays",
            "SELECT siteCode || gender || rankType || statDate || '/' || rankNo || bookId || '/' || sourceId || '/' || "
            "coalesce(metricValue, -1) || metricText || lastUpdate FROM rankMergedRows",
            "SELECT siteCode || gender || rankType || statDate || tag || '/' || n FROM rankTagCounts"}) {
        auto st = c.prepare(sql);
        while (st.step()) out.push_back(st.str(0));
      }
      std::sort(out.begin(), out.end());
      return out;
    });
  };
  std::vector<std::string> merged;
  int version = 0;
  {
    mz::svc::Database db(file, 1);
    // Generates sample data for three days ending today inside one write, then records the merged
    // tables and the schema version.
    const auto today = *rs::dayNumber(mz::svc::todayText());
    db.write([&](mz::svc::Conn& c) { rs::sample::generate(c, rs::sample::defaultShape(), today - 2, today); });
    merged = dump(db);
    version = db.schemaVersion();
    // Drops the merged tables and the pending table, leaving only the source rows in place.
    db.write([](mz::svc::Conn& c) {
      c.exec("DROP TABLE rankMergedDays; DROP TABLE rankMergedRows; DROP TABLE rankTagCounts; DROP TABLE rankMergePending;");
    });
  }
  ASSERT_GT(merged.size(), 100u);
  {
    // The schema version before the merged lists.
    mz::svc::Database db(file, 1);
    // Sets the user version one below the current one, so the next open takes the step that
    // creates the merged tables.
    db.write([&](mz::svc::Conn& c) { c.exec("PRAGMA user_version = " + std::to_string(version - 1)); });
  }
  mz::svc::Database db(file, 1);
  // The reopen brings the version back and leaves the tables empty. refreshMerged must then
  // rebuild exactly the rows recorded earlier and leave nothing pending.
  EXPECT_EQ(db.schemaVersion(), version);
  EXPECT_TRUE(dump(db).empty());
  db.write([](mz::svc::Conn& c) { rs::refreshMerged(c); });
  EXPECT_EQ(dump(db), merged);
  EXPECT_EQ(db.read([](mz::svc::Conn& c) { return c.scalar("SELECT count(*) FROM rankMergePending"); }), 0);
}
