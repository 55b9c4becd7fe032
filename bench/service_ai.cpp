// AI streams of mz-service on loopback. Prints figures only:
//  - time to the first streamed character and characters per second, offline writer, with 1 and
//    16 streams at a time;
//  - chapterSaveContent of a 10,000-character chapter (p50/p99) alone and with 16 streams running
//    beside it, in the same run, and their ratio;
//  - the relay's first-piece latency against a fake OpenAI-compatible service on loopback, minus
//    the same fake called directly (p50/p95).
//
//   mz-bench-service-ai fake                      runs the fake service; prints its port, then serves
//   mz-bench-service-ai --origin URL --relay-origin URL --fake-port N [--seconds 5]
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "novel_gen.hpp"

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a steady-clock duration to fractional milliseconds.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest-rank percentile, as in the image benchmark: floor(p·n) clamped to the last index. With
// 200 samples, p99 is index 198. Empty input yields 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// ---- the fake service: answers every chat completion at once with a few pieces ----

int runFake() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 128);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::printf("%d\n", ntohs(a.sin_port));
  std::fflush(stdout);
  // Each accepted connection is served by its own detached thread; failed accepts are simply
  // retried.
  for (;;) {
    int c = accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([c] {
      std::string buf;
      char tmp[8192];
      for (;;) {
        // One request per connection pass; keep-alive connections send several.
        std::size_t head;
        // Reads until a whole header block is buffered. If the peer closes or recv fails, the
        // socket is closed and the thread ends.
        while ((head = buf.find("\r\n\r\n")) == std::string::npos) {
          auto n = recv(c, tmp, sizeof tmp, 0);
          if (n <= 0) return (void)close(c);
          buf.append(tmp, static_cast<std::size_t>(n));
        }
        // Content-Length is found in a lowercased copy of the headers; 15 is the length of
        // "content-length:", and stoul skips the space after it. With no such header, the body is
        // taken as empty.
        std::size_t length = 0;
        auto lower = buf.substr(0, head);
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto at = lower.find("content-length:");
        if (at != std::string::npos) length = std::stoul(lower.substr(at + 15));
        // Waits for the whole body, then drops headers and body from buf, so bytes of a following
        // request already received stay for the next pass.
        while (buf.size() < head + 4 + length) {
          auto n = recv(c, tmp, sizeof tmp, 0);
          if (n <= 0) return (void)close(c);
          buf.append(tmp, static_cast<std::size_t>(n));
        }
        buf.erase(0, head + 4 + length);
        std::string body;
        // The request's content is never inspected. Every reply is the same event stream: three
        // content pieces, a stop event and [DONE], each ending in a blank line. A Content-Length
        // is sent so the connection can carry further requests.
        for (const char* piece : {"春江", "潮水", "连海平。"})
          body += "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + std::string(piece) + "\"}}]}\n\n";
        body += "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
        // MSG_NOSIGNAL keeps a client that has hung up from raising SIGPIPE; a failed send closes
        // the connection.
        if (send(c, reply.data(), reply.size(), MSG_NOSIGNAL) <= 0) return (void)close(c);
      }
    }).detach();
  }
}

// ---- a client ----

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  // libcurl write callback: appends to the std::string behind `user`, and returning the full size
  // tells libcurl all bytes were taken.
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Posts JSON and expects the service's envelope, an object whose "code" is 200, and returns its
// "data". Anything else throws with the first 200 bytes of the body; a failed transfer leaves the
// body empty, which fails the parse and throws too.
json call(const std::string& url, const json& payload, const std::string& token = "") {
  CURL* c = curl_easy_init();
  std::string body, text = payload.dump();
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!token.empty()) h = curl_slist_append(h, ("Authorization: " + token).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(c);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  auto env = json::parse(body, nullptr, false);
  if (!env.is_object() || env.value("code", 0) != 200) throw std::runtime_error(url + ": " + body.substr(0, 200));
  return env["data"];
}

// Result of one streamed request. firstMs stays -1 until some text arrives, chars counts
// characters rather than bytes, and pending holds bytes of an event whose closing blank line has
// not arrived yet.
struct StreamRun {
  Clock::time_point start;
  double firstMs = -1;
  std::size_t chars = 0;
  double totalMs = 0;
  std::string pending;
};

// Splits received bytes into events at "\n\n", keeping a partial event in pending for the next
// callback. Only blocks starting with "data: {" are parsed, so "[DONE]" and other lines are
// skipped.
std::size_t onStream(char* data, std::size_t size, std::size_t n, void* user) {
  auto* s = static_cast<StreamRun*>(user);
  s->pending.append(data, size * n);
  std::size_t at;
  while ((at = s->pending.find("\n\n")) != std::string::npos) {
    auto block = s->pending.substr(0, at);
    s->pending.erase(0, at + 2);
    auto j = block.rfind("data: {", 0) == 0 ? json::parse(block.substr(6), nullptr, false) : json();
    std::string text;
    if (j.is_object() && j.contains("text")) text = j["text"];  // mz-service's events
    if (j.is_object() && j.contains("choices"))                  // the fake's own events
      text = j["choices"][0]["delta"].value("content", "");
    if (text.empty()) continue;
    // Measured from just before curl_easy_perform, so the figure includes connecting whenever the
    // reused handle has to reconnect.
    if (s->firstMs < 0) s->firstMs = ms(Clock::now() - s->start);
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "春江" is 6 bytes and
    // counts as 2.
    for (unsigned char ch : text) s->chars += (ch & 0xC0) != 0x80;
  }
  return size * n;
}

// One streamed request; `handle` is reused so that connections stay open.
StreamRun stream(CURL* c, const std::string& url, const std::string& payload, const std::string& token) {
  StreamRun s;
  curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
  if (!token.empty()) h = curl_slist_append(h, ("Authorization: " + token).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onStream);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &s);
  // Disables Nagle's algorithm, so small writes go out at once instead of adding delay to the
  // latency being measured.
  curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
  s.start = Clock::now();
  curl_easy_perform(c);
  s.totalMs = ms(Clock::now() - s.start);
  curl_slist_free_all(h);
  return s;
}

// Registers a new account and returns its token. The phone number has to be new to the service,
// which is why every caller builds it from runId.
std::string registerAuthor(const std::string& api, const std::string& phone) {
  return call(api + "/user/login/register", {{"phone", phone}, {"password", "bench-password-1"}}).at("token");
}

}  // namespace

int main(int argc, char** argv) {
  // With "fake" as the first argument, only the fake service runs, and runFake never returns.
  if (argc > 1 && std::string(argv[1]) == "fake") return runFake();
  std::string origin, relayOrigin;
  int fakePort = 0;
  double seconds = 5;
  // Arguments are read as key-value pairs; unknown keys are ignored, and a non-numeric port or
  // seconds value makes stoi/stod throw before the try block.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--origin") origin = v;
    else if (k == "--relay-origin") relayOrigin = v;
    else if (k == "--fake-port") fakePort = std::stoi(v);
    else if (k == "--seconds") seconds = std::stod(v);
  }
  curl_global_init(CURL_GLOBAL_ALL);
  // Line-buffered stdout, so each figure appears as soon as it is printed even when the output is
  // piped.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string api = origin + "/api";
  // The last eight decimal digits of the system clock's count; phone numbers built from it differ
  // from run to run.
  const std::string runId = std::to_string(std::chrono::system_clock::now().time_since_epoch().count() % 100000000);
  try {
    const std::string token = registerAuthor(api, "17" + runId + "0");
    const json ask = {{"scene", "workflow_write"}, {"variables", {{"outline", "林风夜探旧宅，发现账册。"}}}};
    const std::string payload = ask.dump();

    std::printf("mz-service AI streams on %s (offline writer), %.0f s per measurement\n", origin.c_str(), seconds);
    // With 1 and then 16 threads, each thread issues streams on its own handle until the deadline.
    // A stream started just before the deadline runs to its end, so the window can overrun
    // slightly.
    for (int n : {1, 16}) {
      std::vector<StreamRun> runs;
      std::mutex m;
      std::vector<std::thread> pool;
      auto until = Clock::now() + std::chrono::duration<double>(seconds);
      for (int t = 0; t < n; ++t)
        pool.emplace_back([&] {
          CURL* c = curl_easy_init();
          while (Clock::now() < until) {
            auto r = stream(c, api + "/ai/ai/stream", payload, token);
            std::lock_guard<std::mutex> lock(m);
            runs.push_back(r);
          }
          curl_easy_cleanup(c);
        });
      for (auto& t : pool) t.join();
      std::vector<double> first, rate;
      for (auto& r : runs) {
        first.push_back(r.firstMs);
        // Per-stream rate: 300 characters over 150 ms gives 2,000 chars/s.
        if (r.totalMs > 0) rate.push_back(1000.0 * static_cast<double>(r.chars) / r.totalMs);
      }
      double total = 0;
      // The aggregate divides all characters by the nominal window, not by the measured elapsed
      // time.
      for (auto& r : runs) total += static_cast<double>(r.chars);
      std::printf("  %2d stream%s: first character p50 %7.2f ms  p95 %7.2f ms;  %6.1f chars/s per stream (p50), %7.1f chars/s in all  (n=%zu)\n",
                  n, n == 1 ? " " : "s", percentile(first, 0.5), percentile(first, 0.95), percentile(rate, 0.5),
                  total / seconds, runs.size());
    }

    // Saves of a 10,000-character chapter, alone and beside 16 streams.
    const json book = call(api + "/writing/book/bookAdd", {{"title", "压测"}}, token);
    const json chapter = call(api + "/writing/chapter/chapterAdd", {{"bookId", book.at("id")}, {"title", "第一章"}}, token);
    const std::string base = mzbench::chapterText(10000, 7);
    // Each save sends the version the previous save returned; if a response has no contentVersion,
    // the local value is advanced by one.
    std::int64_t version = chapter.value("contentVersion", 0);
    auto saves = [&](double secs) {
      std::vector<double> lat;
      auto until = Clock::now() + std::chrono::duration<double>(secs);
      for (std::uint64_t i = 0; Clock::now() < until; ++i) {
        auto t0 = Clock::now();
        auto d = call(api + "/writing/chapter/chapterSaveContent",
                      {{"id", chapter.at("id")}, {"expectedVersion", version}, {"title", "第一章"}, {"textContent", std::to_string(i) + base}},
                      token);
        lat.push_back(ms(Clock::now() - t0));
        version = d.value("contentVersion", version + 1);
      }
      return lat;
    };
    // The baseline is measured before any other load is started.
    auto alone = saves(seconds);
    // Sixteen other authors (registered one by one: password checks have a small lane of their own).
    std::vector<std::string> tokens;
    // Suffixes 10 to 25 give each streaming author a phone number distinct from the first author's
    // "0" suffix.
    for (int t = 0; t < 16; ++t) tokens.push_back(registerAuthor(api, "17" + runId + std::to_string(t + 10)));
    std::atomic<bool> stop{false};
    std::vector<std::thread> streams;
    for (int t = 0; t < 16; ++t)
      streams.emplace_back([&, t] {
        const std::string tok = tokens[static_cast<std::size_t>(t)];
        CURL* c = curl_easy_init();
        while (!stop) stream(c, api + "/ai/ai/stream", payload, tok);
        curl_easy_cleanup(c);
      });
    // A half-second lead lets the 16 streams get going before the saves are timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto beside = saves(seconds);
    // stop is checked only between streams, so the joins below wait for every stream in flight to
    // finish.
    stop = true;
    for (auto& t : streams) t.join();
    std::printf("  chapterSaveContent (10,000 chars) alone:          p50 %7.2f ms  p99 %7.2f ms  (n=%zu)\n",
                percentile(alone, 0.5), percentile(alone, 0.99), alone.size());
    std::printf("  chapterSaveContent beside 16 streams:             p50 %7.2f ms  p99 %7.2f ms  (n=%zu)\n",
                percentile(beside, 0.5), percentile(beside, 0.99), beside.size());
    // The denominators are floored at 1e-6 ms, so a zero baseline cannot divide by zero.
    std::printf("  ratio beside/alone: p50 %.2fx  p99 %.2fx\n", percentile(beside, 0.5) / std::max(percentile(alone, 0.5), 1e-6),
                percentile(beside, 0.99) / std::max(percentile(alone, 0.99), 1e-6));

    // The relay comparison runs only when both a relay origin and the fake's port are given.
    if (!relayOrigin.empty() && fakePort) {
      const std::string relayApi = relayOrigin + "/api";
      const std::string relayToken = registerAuthor(relayApi, "16" + runId + "0");
      const json direct = {{"model", "m"}, {"stream", true}, {"messages", {{{"role", "user"}, {"content", "x"}}}}};
      const std::string directPayload = direct.dump();
      const std::string relayPayload = json{{"scene", "text_polish"}, {"variables", {{"selection", "x"}}}}.dump();
      std::vector<double> viaFake, viaRelay;
      CURL* c1 = curl_easy_init();
      CURL* c2 = curl_easy_init();
      // 300 alternating pairs, each side on its own reused handle so both keep their connections
      // open; alternating spreads any drift over both series.
      for (int i = 0; i < 300; ++i) {
        viaFake.push_back(stream(c1, "http://127.0.0.1:" + std::to_string(fakePort) + "/v1/chat/completions", directPayload, "").firstMs);
        viaRelay.push_back(stream(c2, relayApi + "/ai/ai/stream", relayPayload, relayToken).firstMs);
      }
      curl_easy_cleanup(c1);
      curl_easy_cleanup(c2);
      // The overhead is a difference of percentiles, not a percentile of per-pair differences.
      std::printf("  relay first piece: direct p50 %.2f ms p95 %.2f ms; through mz-service p50 %.2f ms p95 %.2f ms; overhead p50 %.2f ms p95 %.2f ms\n",
                  percentile(viaFake, 0.5), percentile(viaFake, 0.95), percentile(viaRelay, 0.5), percentile(viaRelay, 0.95),
                  percentile(viaRelay, 0.5) - percentile(viaFake, 0.5), percentile(viaRelay, 0.95) - percentile(viaFake, 0.95));
    }
  } catch (const std::exception& e) {
    // A failed call ends all remaining measurements; the message goes to stderr and the exit
    // status is still 0.
    std::cerr << "bench failed: " << e.what() << "\n";
  }
  curl_global_cleanup();
  return 0;
}
