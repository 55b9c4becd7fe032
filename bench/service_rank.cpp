// The ranking store at size: 90 days × 5 platforms × 20 lists × 200 books.
//
//   mz-bench-rank generate --data DIR      fills DIR/mz-service.db with the store (timed) and marks
//                                          it as imported data, so the service keeps it as it is
//   mz-bench-rank query --origin URL       times the list and analysis calls over loopback
//                                          (p50 / p95 of BENCH_REPEAT calls each, default 200),
//                                          the spreadsheet export over HTTP, and the writer alone
//                                          on 500 rows
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/util.hpp"
#include "store/rank.hpp"
#include "store/rankSample.hpp"
#include "store/rankXlsx.hpp"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace rs = mz::svc::store::rank;

namespace {

// Milliseconds as a double, used by every timing in this file.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// libcurl write callback that appends each chunk to the std::string given as WRITEDATA.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One easy handle is reused for every call, so timed requests share the loopback connection. api
// is the origin plus "/api".
struct Http {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string api;
  ~Http() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  // Sets the JSON content type and the raw token as Authorization for all later calls.
  void token(const std::string& t) {
    headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, ("Authorization: " + t).c_str());
  }
  // A GET by default. A body makes it a POST, whose length libcurl takes by strlen. It throws only
  // on transport failure and leaves the HTTP status and envelope to the caller.
  std::string call(const std::string& path, const std::string* body = nullptr) {
    std::string out;
    // Reset drops the previous call's options, so a POST body does not carry into the next GET,
    // while the connection stays open.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, (api + path).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
    if (curl_easy_perform(curl) != CURLE_OK) throw std::runtime_error("request failed: " + path);
    return out;
  }
};

// Sorts its own copy of t. The index is floor(q*size), capped at the last, so 200 samples put p50
// at index 100 and p95 at index 190. Any p95 of 50 ms or more is marked.
void report(const char* name, std::vector<double> t) {
  std::sort(t.begin(), t.end());
  auto at = [&](double q) { return t[std::min(t.size() - 1, static_cast<std::size_t>(q * static_cast<double>(t.size())))]; };
  std::printf("%-44s p50 %7.2f ms   p95 %7.2f ms%s\n", name, at(0.5), at(0.95), at(0.95) < 50 ? "" : "   (over the 50 ms goal)");
}

// Times 90 days of the large shape written into DIR/mz-service.db, then separately times the
// default sample in DIR/sample.db.
int generate(const std::string& dir) {
  mz::svc::Database db(dir + "/mz-service.db", 1);
  // today-89 through today spans 90 days inclusive.
  const auto today = *rs::dayNumber(mz::svc::todayText());
  const auto shape = rs::sample::benchShape(5, 20, 200);
  const auto t0 = Clock::now();
  db.write([&](mz::svc::Conn& c) {
    rs::sample::generate(c, shape, today - 89, today);
    // Written inside the same write as the rows, so the marker is part of the timed step.
    rs::setMeta(c, "sample", "replaced");
  });
  const auto t1 = Clock::now();
  std::printf("generate 90 days x 5 platforms x 20 lists x 200 books (1,800,000 rows): %.1f s\n", ms(t1 - t0) / 1000);
  // The built-in sample data, as a newcomer's first call makes it.
  mz::svc::Database small(dir + "/sample.db", 1);
  const auto t2 = Clock::now();
  small.write([&](mz::svc::Conn& c) { rs::sample::generate(c, rs::sample::defaultShape(), today - 89, today); });
  std::printf("built-in sample data (90 days, 28 lists x 50 books) at first start: %.2f s\n", ms(Clock::now() - t2) / 1000);
  return 0;
}

// Registers a fixed phone. Then it times each read call and two exports over one connection, and
// the xlsx writer in process.
int query(const std::string& origin) {
  Http h;
  h.api = origin + "/api";
  // BENCH_REPEAT sets how many timed calls each entry gets. A non-numeric value reads as 0 through
  // atoi.
  const int repeat = std::getenv("BENCH_REPEAT") ? std::atoi(std::getenv("BENCH_REPEAT")) : 200;
  std::string reg = json{{"phone", "13700000001"}, {"password", "bench-pass-1"}}.dump();
  auto r = json::parse(h.call("/user/login/register", &reg));
  h.token(r["data"]["token"].get<std::string>());
  // Up to the first five book ids of the overall list feed competitorCompare. Each bookId is read
  // as a JSON string and joined with commas.
  auto list = json::parse(h.call("/statistics/novelRank/latest?sourceId=1&size=10"))["data"]["list"];
  std::string ids;
  for (std::size_t i = 0; i < 5 && i < list.size(); ++i) ids += (i ? "," : "") + list[i]["bookId"].get<std::string>();
  const std::string all = "siteCode=qidian&rankType=reading&gender=male";
  const std::pair<const char*, std::string> calls[] = {
      {"latest (a category list, page 1 of 20)", "/statistics/novelRank/latest?sourceId=2&page=1&size=20"},
      {"latest (overall list, keyword)", "/statistics/novelRank/latest?sourceId=1&keyword=%E6%88%91"},
      {"latestAll (19 lists merged)", "/statistics/novelRank/latestAll?siteCode=fanqie&rankType=reading&gender=male"},
      {"categoryDistribution", "/statistics/analysis/categoryDistribution?" + all},
      {"tagTrends (7 days)", "/statistics/analysis/tagTrends?" + all + "&days=7&topN=6"},
      {"tagTrends (30 days)", "/statistics/analysis/tagTrends?" + all + "&days=30&topN=6"},
      {"categoryDistribution (19 lists merged)",
       "/statistics/analysis/categoryDistribution?siteCode=fanqie&rankType=reading&gender=male"},
      {"tagTrends (19 lists merged, 30 days)",
       "/statistics/analysis/tagTrends?siteCode=fanqie&rankType=reading&gender=male&days=30&topN=6"},
      {"rankChange", "/statistics/analysis/rankChange?sourceId=22"},
      {"competitorCompare (5 books, 30 days)", "/statistics/analysis/competitorCompare?" + all + "&days=30&bookIds=" + ids},
  };
  for (const auto& [name, path] : calls) {
    // One untimed, unchecked call before the samples, so connection setup stays out of them.
    h.call(path);
    std::vector<double> t;
    for (int i = 0; i < repeat; ++i) {
      const auto t0 = Clock::now();
      auto out = h.call(path);
      t.push_back(ms(Clock::now() - t0));
      // The envelope is checked by substring after the clock is read, so the check is not in the
      // sample. Any reply without "code":200 aborts the whole query.
      if (out.find("\"code\":200") == std::string::npos) throw std::runtime_error(std::string(name) + ": " + out.substr(0, 200));
    }
    report(name, t);
  }
  // Each export body is timed 20 times and its reply is not checked. bytes reports the size of the
  // last reply.
  for (const auto& [name, body] : {std::pair<const char*, std::string>{"export over HTTP (200 rows)", R"({"sourceId":2})"},
                                   {"export over HTTP (3,800 merged rows)",
                                    R"({"siteCode":"fanqie","rankType":"reading","gender":"male"})"}}) {
    std::vector<double> t;
    std::size_t bytes = 0;
    for (int i = 0; i < 20; ++i) {
      const auto t0 = Clock::now();
      bytes = h.call("/statistics/novelRank/export", &body).size();
      t.push_back(ms(Clock::now() - t0));
    }
    report(name, t);
    std::printf("%-44s %zu bytes\n", "", bytes);
  }
  // 500 rows of seven cells. Rank and count are integers and are the only values that vary.
  std::vector<std::vector<rs::XlsxCell>> rows;
  for (int i = 0; i < 500; ++i)
    rows.push_back({std::int64_t{i + 1}, std::string("重生之我在小县城当厨神"), std::string("青灯夜话"),
                    std::string("都市-都市日常"), std::int64_t{1234567 - i}, std::string("系统|重生|种田"),
                    std::string("一觉醒来，主角决定换一种活法，却一步步走到了众人仰望的位置。")});
  std::vector<double> t;
  for (int i = 0; i < 50; ++i) {
    const auto t0 = Clock::now();
    // The workbook is built and discarded; only the build time is kept.
    auto x = rs::xlsx("榜单", {"排名", "作品", "作者", "分类", "在读", "标签", "简介"}, rows);
    t.push_back(ms(Clock::now() - t0));
  }
  report("xlsx writer alone, 500 rows", t);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Either form needs exactly three arguments; anything else prints usage and exits 2. curl is
  // initialised only for query, since generate makes no HTTP calls.
  if (argc == 4 && std::string(argv[1]) == "generate" && std::string(argv[2]) == "--data") return generate(argv[3]);
  if (argc == 4 && std::string(argv[1]) == "query" && std::string(argv[2]) == "--origin") {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    try {
      return query(argv[3]);
    } catch (const std::exception& e) {
      std::cerr << "mz-bench-rank: " << e.what() << "\n";
      return 1;
    }
  }
  std::cerr << "usage: mz-bench-rank generate --data DIR | query --origin URL\n";
  return 2;
}
