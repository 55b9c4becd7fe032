// Sign-in flood against mz-service on loopback: `--clients` threads send wrong passwords to
// "/user/login/password" as fast as they are answered, while one more client measures
// "/writing/sync/ping" and an author's chapterSaveContent. Prints the ping and save latency
// (p50 / p99 / max) before and during the flood, and how the sign-in attempts were answered.
//
//   mz-bench-signin-flood --origin http://127.0.0.1:4415 [--clients 8] [--seconds 5]
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// origin plus "/api", set once in main before any Client is used.
std::string g_api;

// libcurl write callback that appends each chunk to the std::string given as WRITEDATA.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// One kept-alive connection.
class Client {
 public:
  Client() : curl_(curl_easy_init()) {
    if (!curl_) throw std::runtime_error("curl_easy_init failed");
  }
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The envelope (null when the reply was not one).
  json call(const std::string& method, const std::string& path, const json& payload, const std::string& token = "") {
    // Builds and frees a header list on every call. The token is sent raw as Authorization only
    // when it is non-empty. Nothing throws for a failed request: transport errors and non-JSON
    // replies both give null, so callers must test is_object.
    std::string body, text = payload.dump();
    curl_easy_reset(curl_);
    curl_easy_setopt(curl_, CURLOPT_URL, (g_api + path).c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 60L);
    curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!token.empty()) h = curl_slist_append(h, ("Authorization: " + token).c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, h);
    // Only POST sends the body; a GET ignores the payload.
    if (method == "POST") {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, text.c_str());
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
    }
    const CURLcode rc = curl_easy_perform(curl_);
    curl_slist_free_all(h);
    if (rc != CURLE_OK) return nullptr;
    json env = json::parse(body, nullptr, false);
    return env.is_discarded() ? json(nullptr) : env;
  }

 private:
  CURL* curl_;
};

struct Latency {
  std::vector<double> ms;
  void add(Clock::time_point start) {
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Sorts ms in place. The index is floor(q*size), capped at the last, so q 1.0 gives the maximum
  // and 200 samples at 0.99 give index 198.
  double at(double q) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
  }
};

struct Author {
  std::string token;
  std::int64_t chapter = 0;
  std::int64_t version = 0;
};

// Pings and saves in turn for `seconds`.
void measure(Client& c, Author& a, double seconds, Latency& ping, Latency& save, int& failedSaves) {
  // The deadline is checked only before each round, so a measurement can overrun by one ping and
  // one save.
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::uint64_t n = 0;
  while (Clock::now() < end) {
    auto t = Clock::now();
    // Ping replies are not checked; every ping counts toward the latency.
    c.call("GET", "/writing/sync/ping", nullptr);
    ping.add(t);
    t = Clock::now();
    // textContent changes with each save. The counter restarts at 1 on every call of measure.
    auto env = c.call("POST", "/writing/chapter/chapterSaveContent",
                      {{"id", a.chapter}, {"expectedVersion", a.version}, {"textContent", "第" + std::to_string(++n) + "稿"}},
                      a.token);
    save.add(t);
    // A refused save keeps the old version for the next expectedVersion, and its time still goes
    // into the save latencies.
    if (env.is_object() && env.value("code", 0) == 200) a.version = env["data"].value("contentVersion", a.version);
    else ++failedSaves;
    // Each round takes at least 20 ms plus two round trips.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The save count includes refused saves, which are also shown separately.
void report(const char* name, Latency& ping, Latency& save, int failedSaves) {
  std::printf("  %-16s ping p50 %6.1f ms  p99 %7.1f ms  max %7.1f ms | save p50 %6.1f ms  p99 %7.1f ms  max %7.1f ms"
              "  (%zu saves, %d refused)\n",
              name, ping.at(0.5), ping.at(0.99), ping.at(1.0), save.at(0.5), save.at(0.99), save.at(1.0),
              save.ms.size(), failedSaves);
}

}  // namespace

int main(int argc, char** argv) {
  std::string origin = "http://127.0.0.1:4415";
  int clients = 8;
  double seconds = 5;
  // Options come in key-value pairs; a trailing key with no value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--origin") origin = v;
    else if (k == "--clients") clients = std::stoi(v);
    else if (k == "--seconds") seconds = std::stod(v);
    else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  g_api = origin + "/api";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // System clock ticks modulo 10^8, so at most eight digits.
  const std::string run = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000000);
  Client c;
  Author a;
  // Left-pads the run id with zeros to eight digits: run 4567 gives 13900004567.
  const std::string phone = "139" + std::string(8 - std::min<std::size_t>(8, run.size()), '0') + run;
  auto reg = c.call("POST", "/user/login/register", {{"phone", phone}, {"password", "bench-password-1"}});
  if (!reg.is_object() || reg.value("code", 0) != 200) {
    std::fprintf(stderr, "could not register: %s\n", reg.dump().c_str());
    return 1;
  }
  // The conversion throws if the reply has no data or no token.
  a.token = reg["data"]["token"];
  auto book = c.call("POST", "/writing/book/bookAdd", {{"title", "压测"}}, a.token);
  a.chapter = c.call("POST", "/writing/chapter/chapterAdd", {{"bookId", book["data"]["id"]}, {"title", "第一章"}}, a.token)
                  ["data"]["id"];

  std::printf("sign-in flood on %s: %d clients with wrong passwords, %.0f s per measurement\n", origin.c_str(), clients,
              seconds);
  Latency ping0, save0;
  int failed0 = 0;
  // Baseline taken with no flood running.
  measure(c, a, seconds, ping0, save0, failed0);
  report("quiet", ping0, save0, failed0);

  std::atomic<bool> stop{false};
  std::mutex mu;
  std::map<int, int> answers;  // envelope code -> count
  Latency attempts;
  std::vector<std::thread> flood;
  // Flood threads start before the second measurement and are stopped only after it, so they run
  // slightly longer than seconds.
  for (int i = 0; i < clients; ++i)
    flood.emplace_back([&, i] {
      Client fc;
      // Odd-numbered threads use the registered phone. Even ones use 138 followed by 10000000+i,
      // for example 13810000002 for i 2, so a single client sends only to an unknown phone.
      while (!stop) {
        // Half of them at the registered phone, half at phones nobody has.
        std::string target = i % 2 ? phone : "138" + std::to_string(10000000 + i);
        auto t = Clock::now();
        auto env = fc.call("POST", "/user/login/password", {{"phone", target}, {"password", "wrong-password"}});
        // One lock guards attempts and answers, which every flood thread shares.
        std::lock_guard<std::mutex> lock(mu);
        attempts.add(t);
        // Replies that are not envelopes, or that have no code, count under 0.
        ++answers[env.is_object() ? env.value("code", 0) : 0];
      }
    });
  Latency ping1, save1;
  int failed1 = 0;
  measure(c, a, seconds, ping1, save1, failed1);
  stop = true;
  for (auto& t : flood) t.join();
  report("during the flood", ping1, save1, failed1);
  // The rate divides by the nominal seconds, not by the flood's own span.
  std::printf("  sign-in attempts: %zu (%.0f/s), answered in p50 %.1f ms / p99 %.1f ms;", attempts.ms.size(),
              static_cast<double>(attempts.ms.size()) / seconds, attempts.at(0.5), attempts.at(0.99));
  for (auto& [code, n] : answers) std::printf(" %d x%d", code, n);
  // Prints 0 when the quiet run's ping p99 is not above zero.
  std::printf("\n  ping p99 during / quiet: %.1fx\n", ping0.at(0.99) > 0 ? ping1.at(0.99) / ping0.at(0.99) : 0.0);
  curl_global_cleanup();
  return 0;
}
