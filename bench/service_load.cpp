// Load client for mz-service on loopback. Measures chapterSaveContent of a 10,000-character
// chapter with 1, 8 and 32 concurrent authors, and "/writing/sync/ping" on the same server in the
// same run, and prints throughput, p50/p99 latency and the ratio between the two. Optionally
// times the import of a 3 MB TXT novel through the HTTP import calls.
//
//   mz-bench-service-load --origin http://127.0.0.1:4415[,http://127.0.0.1:4416] [--authors 1,8,32] [--seconds 5]
//                         [--chars 10000] [--import-mb 3]
#include <curl/curl.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "novel_gen.hpp"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Fallback base URL: the first entry of g_apis, used by any thread that has not set t_api.
std::string g_api;  // origin + "/api"
// Several instances on one database: each author's saves go to one of them (--origin a,b).
std::vector<std::string> g_apis;
// The instance this thread sends to. Threads that never assign it send to g_api. That includes the
// main thread and each ping thread.
thread_local std::string t_api;

// libcurl write callback. It appends each chunk to the std::string given as WRITEDATA and reports
// all size*n bytes as taken, so the transfer never aborts here.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One keep-alive connection per thread, as an author's client would hold.
class Client {
 public:
  // Throws when libcurl cannot create an easy handle, so a constructed Client always holds a
  // handle until it is destroyed.
  Client() : curl_(curl_easy_init()) {
    if (!curl_) throw std::runtime_error("curl_easy_init failed");
  }
  ~Client() {
    if (headers_) curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Rebuilds the header list from scratch. It frees the previous list, then adds the JSON content
  // type and the token as the raw Authorization value, with no scheme prefix added.
  void setToken(const std::string& token) {
    if (headers_) curl_slist_free_all(headers_);
    headers_ = curl_slist_append(nullptr, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, ("Authorization: " + token).c_str());
  }

  // Returns the HTTP status; the body lands in `body`.
  long request(const std::string& method, const std::string& path, const std::string& payload, std::string& body,
               curl_mime* mime = nullptr) {
    // Cleared first so a reused string never carries a previous reply.
    body.clear();
    // Reset drops every option of the previous request, such as POST fields or a MIME form. The
    // handle keeps its open connection, so the keep-alive survives.
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, ((t_api.empty() ? g_api : t_api) + path).c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    // No signals, since handles run on many threads. The 120 s timeout bounds a stalled request,
    // which then throws below.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 120L);
    // h is the list actually sent. mimeHeaders is set only when this call allocates a list, which
    // must then be freed after perform.
    curl_slist* h = headers_;
    curl_slist* mimeHeaders = nullptr;
    if (mime) {
      // Multipart sets its own Content-Type; keep only the token.
      for (curl_slist* it = headers_; it; it = it->next)
        if (std::string(it->data).rfind("Authorization:", 0) == 0) mimeHeaders = curl_slist_append(mimeHeaders, it->data);
      h = mimeHeaders;
      curl_easy_setopt(curl_, CURLOPT_MIMEPOST, mime);
    } else if (method == "POST") {
      // The explicit size spares libcurl a strlen scan. Methods other than POST send no body.
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
    // With no token set, or a form upload that has no Authorization, this builds a list holding
    // only the JSON content type. mimeHeaders owns it, so it is freed below.
    if (!h) h = curl_slist_append(nullptr, "Content-Type: application/json"), mimeHeaders = h;
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, h);
    const CURLcode rc = curl_easy_perform(curl_);
    if (mimeHeaders) curl_slist_free_all(mimeHeaders);
    // Transport failures throw. An HTTP error status is returned to the caller instead.
    if (rc != CURLE_OK) throw std::runtime_error(std::string("request failed: ") + curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

  // Sends the JSON payload and unwraps the envelope. It throws, quoting the status and the first
  // 300 bytes of the body, unless HTTP is 200, the body is a JSON object and its code is 200, 1000
  // or absent.
  json call(const std::string& method, const std::string& path, const json& payload = json::object()) {
    std::string body;
    const long status = request(method, path, payload.dump(), body);
    // Parsing without exceptions gives a discarded value for a non-JSON body, which is tested just
    // below.
    json env = json::parse(body, nullptr, false);
    if (status != 200 || env.is_discarded() || !env.is_object() ||
        (env.contains("code") && env["code"] != 200 && env["code"] != 1000)) {
      throw std::runtime_error(method + " " + path + " -> HTTP " + std::to_string(status) + ": " + body.substr(0, 300));
    }
    // Answers the envelope's data member, or null JSON when there is none.
    return env.value("data", json());
  }

  CURL* handle() { return curl_; }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
};

// One registered user with one chapter. version is the content version the next save must send as
// expectedVersion.
struct Author {
  std::string token;
  std::int64_t chapterId = 0;
  std::int64_t version = 0;
};

// Registers a fresh user, then creates a book and a chapter as that user; any failed step throws
// out of call. The phone is "19", then the run id, then the index padded to two digits: run id
// 123456789 and index 7 give 1912345678907.
Author makeAuthor(int index, const std::string& runId) {
  Client c;
  Author a;
  const std::string phone = "19" + runId + (index < 10 ? "0" : "") + std::to_string(index);
  const json auth = c.call("POST", "/user/login/register", {{"phone", phone}, {"password", "bench-password-1"}});
  a.token = auth.at("token").get<std::string>();
  c.setToken(a.token);
  const json book = c.call("POST", "/writing/book/bookAdd", {{"title", "压测作品" + std::to_string(index)}});
  const json chapter =
      c.call("POST", "/writing/chapter/chapterAdd", {{"bookId", book.at("id")}, {"title", "第一章 压测"}});
  a.chapterId = chapter.at("id").get<std::int64_t>();
  // A chapter reply without contentVersion starts the author at 0.
  a.version = chapter.value("contentVersion", 0);
  return a;
}

// latenciesMs holds successful requests only, errors counts the rest, and seconds is the measured
// wall time.
struct Result {
  std::vector<double> latenciesMs;
  std::size_t errors = 0;
  double seconds = 0;
};

// Sorts v in place and takes the element at floor(p*size), capped at the last. With 200 samples, p
// 0.99 gives index 198; with 3 samples, p 0.5 gives index 1, the middle.
double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// Runs `work` on `threads` threads for `seconds`; each call is one timed request.
template <typename Work>
Result run(int threads, double seconds, Work work) {
  // One latency vector per thread, written only by that thread, so no lock is needed. They are
  // merged after join.
  std::vector<std::vector<double>> lat(static_cast<std::size_t>(threads));
  std::atomic<std::size_t> errors{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    // Each thread builds its own Client. t picks both the author and the latency slot.
    pool.emplace_back([&, t] {
      Client client;
      std::uint64_t iteration = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto t0 = Clock::now();
        bool ok = false;
        try {
          // work returning false and work throwing both count as an error. Only successes are
          // timed.
          ok = work(t, client, iteration++);
        } catch (const std::exception& e) {
          // The static flag belongs to this instantiation of run. One message is therefore printed
          // per kind of work for the whole process, not per concurrency level.
          static std::once_flag once;
          std::call_once(once, [&] { std::cerr << "  first error: " << e.what() << "\n"; });
        }
        const auto t1 = Clock::now();
        if (ok) {
          lat[static_cast<std::size_t>(t)].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        } else {
          ++errors;
        }
      }
    });
  }
  // stop is read only between requests, so each thread finishes the request it has in flight.
  // Elapsed time is taken after join, so it includes that tail.
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& th : pool) th.join();
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (auto& l : lat) r.latenciesMs.insert(r.latenciesMs.end(), l.begin(), l.end());
  r.errors = errors;
  return r;
}

struct Figures {
  double rps, p50, p99;
  std::size_t n;
};

// Takes r by value because percentile sorts it. Throughput is successes per elapsed second. The
// returned n adds the errors, so CPU cost is spread over every request sent.
Figures print(const std::string& label, Result r) {
  const double rps = static_cast<double>(r.latenciesMs.size()) / r.seconds;
  const double p50 = percentile(r.latenciesMs, 0.50);
  const double p99 = percentile(r.latenciesMs, 0.99);
  std::printf("  %-34s %9.1f req/s   p50 %8.3f ms   p99 %8.3f ms   (n=%zu, errors=%zu)\n", label.c_str(), rps, p50,
              p99, r.latenciesMs.size(), r.errors);
  return {rps, p50, p99, r.latenciesMs.size() + r.errors};
}

// CPU time (in seconds) used so far by this client, by the service processes named with
// --service-pids and by every process called "postgres" (the database server and its backends),
// read from /proc: what a request costs in CPU, and who spends it.
struct Cpu {
  double client = 0, service = 0, postgres = 0;
};
std::vector<int> g_servicePids;

// Answers utime plus stime of /proc/PID/stat in seconds, or 0 when the file cannot be opened or
// parsed. The name is taken between the first '(' and the last ')', since a name may itself hold
// spaces or parentheses. The fields after it start at field 3; utime and stime are fields 14 and
// 15, in clock ticks, divided by _SC_CLK_TCK.
double procSeconds(const std::string& statPath, std::string* comm = nullptr) {
  std::FILE* f = std::fopen(statPath.c_str(), "r");
  if (!f) return 0;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const std::string line(buf);
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return 0;
  if (comm) *comm = line.substr(open + 1, close - open - 1);
  // close + 2 skips the ')' and the space after it.
  std::stringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Only the difference between two snapshots is meaningful, as printCpu uses them.
Cpu cpuNow() {
  Cpu c;
  c.client = procSeconds("/proc/self/stat");
  for (int pid : g_servicePids) c.service += procSeconds("/proc/" + std::to_string(pid) + "/stat");
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      // Only numeric entries of /proc are processes.
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      std::string comm;
      const double s = procSeconds(std::string("/proc/") + e->d_name + "/stat", &comm);
      if (comm == "postgres") c.postgres += s;
    }
    closedir(d);
  }
  return c;
}

// per turns seconds into milliseconds per request: 2.5 s of service CPU over 5,000 requests gives
// 0.5 ms. Nothing is printed for zero requests. The PostgreSQL figure appears only when its total
// grew.
void printCpu(const Cpu& before, const Cpu& after, std::size_t requests) {
  if (requests == 0) return;
  const double per = 1000.0 / static_cast<double>(requests);
  std::printf("    CPU per request: service %.3f ms, client %.3f ms", (after.service - before.service) * per,
              (after.client - before.client) * per);
  if (after.postgres > before.postgres) std::printf(", PostgreSQL %.3f ms", (after.postgres - before.postgres) * per);
  std::printf("\n");
}

// Splits on commas and converts each item with stoi, which throws on an item that is not a number.
std::vector<int> parseList(const std::string& s) {
  std::vector<int> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) out.push_back(std::stoi(item));
  return out;
}

// Runs as author 99 of this run. For preview and then import, it times three uploads of a
// generated TXT of mb megabytes. The first failure prints the reply and drops that call's figures.
void importBenchmark(double mb, const std::string& runId) {
  Author a = makeAuthor(99, runId);
  const std::string novel = mzbench::novelText(static_cast<std::size_t>(mb * 1024 * 1024));
  for (const char* path : {"/writing/book/bookImportPreview", "/writing/book/bookImport"}) {
    std::vector<double> times;
    std::string summary;
    for (int i = 0; i < 3; ++i) {
      Client c;  // a fresh connection per upload, as the interface's file dialogs make
      c.setToken(a.token);
      // The form holds a file part with the novel and a scene part. It is freed after the request
      // whether or not the request succeeded.
      curl_mime* mime = curl_mime_init(c.handle());
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, "file");
      curl_mime_filename(part, "benchmark-novel.txt");
      curl_mime_type(part, "text/plain");
      curl_mime_data(part, novel.data(), novel.size());
      part = curl_mime_addpart(mime);
      curl_mime_name(part, "scene");
      curl_mime_data(part, "importBook", CURL_ZERO_TERMINATED);
      std::string body;
      const auto t0 = Clock::now();
      long status = 0;
      try {
        // On a transport failure, status stays 0 and the error text becomes the body, so the check
        // below reports the call as unavailable.
        status = c.request("POST", path, "", body, mime);
      } catch (const std::exception& e) {
        body = e.what();
      }
      const auto t1 = Clock::now();
      curl_mime_free(mime);
      const json env = json::parse(body, nullptr, false);
      // An envelope without a code counts as success here.
      if (status != 200 || env.is_discarded() || env.value("code", 200) != 200) {
        std::printf("  %-34s unavailable (HTTP %ld: %s)\n", path, status, body.substr(0, 160).c_str());
        times.clear();
        break;
      }
      times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      // The summary keeps the counts of the last successful upload.
      const json& d = env["data"];
      summary = std::to_string(d.value("chapterCount", 0)) + " chapters, " + std::to_string(d.value("volumeCount", 0)) +
                " volumes";
    }
    if (!times.empty()) {
      // With three samples, the median is percentile's index 1.
      std::printf("  %-34s %.1f MB TXT: best %8.1f ms, median %8.1f ms  (%s)\n", path, static_cast<double>(novel.size()) / (1 << 20),
                  *std::min_element(times.begin(), times.end()), percentile(times, 0.5), summary.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string origin = "http://127.0.0.1:4415";
  std::vector<int> levels = {1, 8, 32};
  double seconds = 5;
  std::size_t chars = 10000;
  double importMb = 3;
  // Options come in key-value pairs, and a trailing key with no value is ignored. --service-pids
  // names the service processes whose CPU is summed.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--origin") origin = v;
    else if (k == "--authors") levels = parseList(v);
    else if (k == "--seconds") seconds = std::stod(v);
    else if (k == "--chars") chars = static_cast<std::size_t>(std::stoul(v));
    else if (k == "--import-mb") importMb = std::stod(v);
    else if (k == "--service-pids") g_servicePids = parseList(v);
    else {
      std::cerr << "unknown option " << k << "\n";
      return 2;
    }
  }
  {
    std::stringstream list(origin);
    std::string one;
    while (std::getline(list, one, ',')) g_apis.push_back(one + "/api");
    // Each comma-separated origin gets "/api" appended. The first one is also the default for
    // threads without t_api.
    g_api = g_apis.front();
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  try {
    // Phone numbers must be new on every run against the same data folder.
    const std::string runId = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 1000000000);
    // Authors for the highest level are all created up front. Level n uses the first n, so
    // chapters and their versions carry across levels.
    const int maxAuthors = *std::max_element(levels.begin(), levels.end());
    std::vector<Author> authors;
    for (int i = 0; i < maxAuthors; ++i) authors.push_back(makeAuthor(i, runId));

    // A 10,000-character chapter; each save changes its first paragraph so no two are equal.
    const std::string base = mzbench::chapterText(chars, 42);
    json doc = {{"type", "doc"}, {"content", json::array()}};
    {
      std::stringstream lines(base);
      std::string line;
      while (std::getline(lines, line))
        doc["content"].push_back({{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", line}}}}});
    }
    // Dumping base as JSON gives a quoted, escaped string. Dropping the opening quote lets each
    // save put its iteration number in front: iteration 7 sends textContent "7" followed by the
    // text, and the tail supplies the closing quote.
    const std::string textTail = json(base).dump().substr(1);  // the text's JSON form after its opening quote
    const std::string docText = doc.dump();
    std::printf("mz-service load on %s: chapter of %zu characters, %.0f s per measurement\n", origin.c_str(),
                chars, seconds);
    // Atomics cannot be copied, so the vector is sized once. Each slot is written only by the
    // thread with that index. The last version of one level is what the next level's first save
    // sends.
    std::vector<std::atomic<std::int64_t>> versions(authors.size());
    for (std::size_t i = 0; i < authors.size(); ++i) versions[i] = authors[i].version;

    for (int n : levels) {
      std::printf("%d concurrent author%s\n", n, n == 1 ? "" : "s");
      const Cpu saveCpu = cpuNow();
      const Figures save = print("chapterSaveContent", run(n, seconds, [&](int t, Client& c, std::uint64_t it) {
        const Author& a = authors[static_cast<std::size_t>(t)];
        // Authors are spread over the instances round-robin: with two origins, author 3 goes to
        // the second.
        t_api = g_apis[static_cast<std::size_t>(t) % g_apis.size()];
        // run builds the Client without a token, so the token is set on each call.
        c.setToken(a.token);
        // The body is spliced from parts serialised once: building and serialising the JSON of a
        // 10,000-character chapter on every call would take CPU from the service it measures.
        std::string payload = "{\"id\":" + std::to_string(a.chapterId) +
                              ",\"expectedVersion\":" + std::to_string(versions[static_cast<std::size_t>(t)].load()) +
                              ",\"title\":\"第一章 压测\",\"textContent\":\"" + std::to_string(it);
        payload += textTail;
        payload += ",\"contentJson\":";
        payload += docText;
        payload += '}';
        std::string body;
        const long status = c.request("POST", "/writing/chapter/chapterSaveContent", payload, body);
        const json env = json::parse(body, nullptr, false);
        // A refused save, such as a version conflict, leaves the stored version unchanged and
        // counts as an error.
        if (status != 200 || env.is_discarded() || env.value("code", 200) != 200) return false;
        versions[static_cast<std::size_t>(t)] = env["data"].value("contentVersion", 0);
        return true;
      }));
      printCpu(saveCpu, cpuNow(), save.n);
      const Cpu pingCpu = cpuNow();
      // Pings carry no token. They run on fresh threads with an empty t_api, so all of them go to
      // the first origin.
      const Figures ping = print("sync/ping", run(n, seconds, [&](int, Client& c, std::uint64_t) {
        std::string body;
        return c.request("GET", "/writing/sync/ping", "", body) == 200;
      }));
      printCpu(pingCpu, cpuNow(), ping.n);
      // The max with 1e-6 keeps the latency ratios finite when no ping succeeded.
      std::printf("  ratio save/ping: throughput %.3f, p50 latency %.1fx, p99 latency %.1fx\n", save.rps / ping.rps,
                  save.p50 / std::max(ping.p50, 1e-6), save.p99 / std::max(ping.p99, 1e-6));
    }
    // An --import-mb of 0 or less skips the import timing.
    if (importMb > 0) {
      std::printf("book import over HTTP\n");
      importBenchmark(importMb, runId);
    }
  } catch (const std::exception& e) {
    // Failures in author setup or outside run end the benchmark here with status 1. Failed
    // requests inside run are counted as errors instead.
    std::cerr << "benchmark failed: " << e.what() << "\n";
    curl_global_cleanup();
    return 1;
  }
  curl_global_cleanup();
  return 0;
}
