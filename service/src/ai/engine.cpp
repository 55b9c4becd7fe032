/*
 * Produces the streamed answers of AI generation, either by relaying a request to a chat
 * completions service or from the offline writer. Engine::generate chooses the path. A relayed
 * request goes to Relay, whose single thread runs every curl transfer, splits the event stream
 * into lines and forwards each content delta to the request's Output. An offline answer is cut
 * into pieces that offlineStep sends one at a time, queuing each next piece on Pacer's thread once
 * the previous piece is accepted. On both paths pieces follow start, at most one end or fail
 * closes the answer, and sending stops once a piece callback reports the client gone. Engine also
 * caps calls per user per minute and lists the models each group may use.
 */
#include "ai/engine.hpp"

#include "ai/painter.hpp"

#include <curl/curl.h>

#include <iostream>
#include <vector>

namespace mz::svc::ai {

// ---- Pacer ------------------------------------------------------------------------------------

Pacer::Pacer() : thread_([this] { run(); }) {}
Pacer::~Pacer() { stop(); }

// Queues fn to run on the pacer thread no earlier than delay from now. After stop, the call is
// dropped and fn never runs.
void Pacer::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    due_.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  cv_.notify_one();
}

// Can be called more than once, and from the pacer's own thread. A callback that stops the pacer
// sets the flag but skips the join, which would otherwise wait on its own thread.
void Pacer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && !thread_.joinable()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Pacer::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    // The first entry of due_ is taken as the earliest. A wait that ends early, because of a new
    // entry or stop, simply re-checks from the top.
    if (first->first > std::chrono::steady_clock::now()) {
      cv_.wait_until(lock, first->first);
      continue;
    }
    auto fn = std::move(first->second);
    due_.erase(first);
    // The lock is released while fn runs, so a step can call after() to queue its successor
    // without deadlocking, as offlineStep does.
    lock.unlock();
    try {
      fn();
    } catch (const std::exception& e) {
      std::cerr << "mz-service: AI step failed: " << e.what() << "\n";
    }
    lock.lock();
  }
  // Steps still queued at stop are discarded without running.
  due_.clear();
}

// ---- Relay ------------------------------------------------------------------------------------

// One thread drives every transfer to the AI service with curl's multi interface. A transfer whose
// client has gone is taken off at the next turn, which closes its connection to the service.
class Relay {
 public:
  // settings_ is a reference, so the Settings must outlive the Relay. The worker thread starts at
  // once.
  Relay(const Settings& s) : settings_(s) {
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() { stop(); }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    // Ends the worker's current poll early, so it sees stopping_ without waiting out the 100 ms
    // timeout.
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    // Once the thread has joined, each transfer still running is closed, and its client is told
    // the service is stopping unless it already failed or left.
    for (auto& t : active_) finishTransfer(*t, true);
    active_.clear();
    curl_multi_cleanup(multi_);
  }

  void start(const Request& r, std::shared_ptr<Output> out) {
    auto t = std::make_unique<Transfer>();
    t->out = std::move(out);
    json body = {{"stream", true},
                 {"messages", json::array({{{"role", "system"}, {"content", "你是墨栈码字的写作助手，回答使用简体中文。"}},
                                           {{"role", "user"}, {"content", upstreamPrompt(r)}}})}};
    std::string model = r.model;
    // With no model requested, the first configured upstream model is used; if none is configured,
    // the model field is omitted.
    if (model.empty() && !settings_.aiUpstreamModels.empty()) model = settings_.aiUpstreamModels.front();
    if (!model.empty()) body["model"] = model;
    // max_tokens is sent only when the request sets a limit.
    if (r.maxOutputTokens) body["max_tokens"] = *r.maxOutputTokens;
    t->body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A request that arrives after stop is refused at once with 503, because the worker no
      // longer takes new transfers.
      if (stopping_) {
        t->out->fail(503, "服务正在停止，请稍后重试");
        return;
      }
      incoming_.push_back(std::move(t));
    }
    // Wakes the worker so that the new transfer begins without waiting out the poll timeout.
    curl_multi_wakeup(multi_);
  }

 private:
  // One streamed request, owned first by incoming_ and then by active_ through a unique_ptr. Its
  // address, handed to curl as write and private data, stays fixed for the whole transfer.
  struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::shared_ptr<Output> out;
    std::string body;
    std::string line;       // an incomplete line of the event stream
    std::string errorBody;  // the body of a refusal, for its message
    // HTTP status, read from curl at the first data or at completion; it is 0 until then.
    long status = 0;
    bool started = false;
    bool sawDone = false;
    bool sawData = false;
    std::string rawBody;  // a reply that is not an event stream (kept small)
    std::string finishReason;
    // Shared, so the callback given to Output::piece can still flag the client gone after this
    // Transfer is destroyed.
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    // Set by fail, so the client hears of at most one failure and gets no end after it.
    bool failed = false;
  };

  // Returning fewer bytes than len makes curl abort the transfer with a write error; this is how a
  // gone client ends it.
  static std::size_t onData(char* ptr, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t len = size * n;
    if (t->gone->load()) return 0;  // ends the transfer
    if (!t->status) curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
    // A non-2xx reply is not read as a stream. Up to 4096 bytes of its body are kept for
    // refusal(): with 4000 bytes kept, a 200-byte chunk adds only 96.
    if (t->status < 200 || t->status > 299) {
      if (t->errorBody.size() < 4096) t->errorBody.append(ptr, std::min<std::size_t>(len, 4096 - t->errorBody.size()));
      return len;
    }
    // Output::start is sent only after a success status, so a refused request reaches the client
    // as a plain failure.
    if (!t->started) {
      t->started = true;
      t->out->start();
    }
    t->line.append(ptr, len);
    std::size_t pos;
    // Chunks can split lines anywhere, so the bytes after the last newline wait in line for the
    // next call. The CR of a CRLF ending is dropped.
    while ((pos = t->line.find('\n')) != std::string::npos) {
      std::string one = t->line.substr(0, pos);
      t->line.erase(0, pos + 1);
      if (!one.empty() && one.back() == '\r') one.pop_back();
      handleLine(*t, one);
      // After a failure, the remaining lines of this chunk are skipped; a gone client aborts the
      // transfer.
      if (t->failed || t->gone->load()) return t->failed ? len : 0;
    }
    // An unterminated line of more than 1 MiB counts as an unreadable reply and aborts the
    // transfer.
    if (t->line.size() > (1u << 20)) {
      fail(*t, 502, "AI 服务返回的数据无法识别");
      return 0;
    }
    return len;
  }

  static void fail(Transfer& t, int http, std::string msg) {
    if (t.failed) return;
    t.failed = true;
    t.out->fail(http, std::move(msg));
  }

  static void handleLine(Transfer& t, const std::string& line) {
    // Lines without the data: prefix are collected, up to about 1 MiB, only until the first data
    // line. This lets finishTransfer read a reply that is plain JSON rather than an event stream.
    if (line.rfind("data:", 0) != 0) {
      if (!t.sawData && t.rawBody.size() < (1u << 20)) t.rawBody += line + "\n";
      return;
    }
    t.sawData = true;
    std::string payload = line.substr(5);
    if (!payload.empty() && payload.front() == ' ') payload.erase(0, 1);
    // [DONE] only marks the stream as finished; end is sent when curl reports completion.
    if (payload == "[DONE]") {
      t.sawDone = true;
      return;
    }
    auto j = json::parse(payload, nullptr, false);
    // A payload that does not parse, or is not an object, is skipped rather than failing the
    // answer.
    if (j.is_discarded() || !j.is_object()) return;
    if (j.contains("error")) {
      auto& e = j["error"];
      std::string msg = e.is_object() && e.contains("message") && e["message"].is_string() ? e["message"].get<std::string>()
                        : e.is_string()                                                 ? e.get<std::string>()
                                                                                        : "AI 服务异常";
      fail(t, 502, msg);
      return;
    }
    // Only the first choice is read, and finish_reason keeps the value of the latest chunk that
    // carries one.
    if (!j.contains("choices") || !j["choices"].is_array() || j["choices"].empty()) return;
    auto& c = j["choices"][0];
    if (c.contains("finish_reason") && c["finish_reason"].is_string()) t.finishReason = c["finish_reason"];
    std::string text;
    if (c.contains("delta") && c["delta"].is_object() && c["delta"].contains("content") && c["delta"]["content"].is_string())
      text = c["delta"]["content"];
    if (!text.empty()) {
      auto gone = t.gone;
      // ok=false marks the client gone, and the transfer then ends at the next onData call or the
      // next turn of run.
      t.out->piece(std::move(text), [gone](bool ok) {
        if (!ok) gone->store(true);
      });
    }
  }

  // Pulls the service's error message out of a refused reply's JSON body, in object or string
  // form. It is empty when the body is not such JSON.
  static std::string refusal(const Transfer& t) {
    auto j = json::parse(t.errorBody, nullptr, false);
    if (j.is_object() && j.contains("error")) {
      auto& e = j["error"];
      if (e.is_object() && e.contains("message") && e["message"].is_string()) return e["message"];
      if (e.is_string()) return e;
    }
    return {};
  }

  // Releases the curl handle and header list first, then reports at most one outcome. run calls it
  // once for each transfer before erasing it.
  void finishTransfer(Transfer& t, bool stopping, CURLcode rc = CURLE_OK) {
    if (t.easy) {
      curl_multi_remove_handle(multi_, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    if (t.headers) curl_slist_free_all(t.headers);
    t.headers = nullptr;
    // A transfer that already failed, or whose client left, sends nothing more.
    if (t.failed || t.gone->load()) return;
    if (stopping) return fail(t, 503, "服务正在停止，请稍后重试");
    // Success needs both a 2xx status and a clean curl result. A 2xx stream that broke off falls
    // through to the connection messages below.
    if (t.status >= 200 && t.status <= 299 && rc == CURLE_OK) {
      if (!t.sawData) {
        // A service that ignored "stream": its whole answer in one JSON reply.
        auto j = json::parse(t.rawBody, nullptr, false);
        std::string text;
        if (j.is_object() && j.contains("choices") && j["choices"].is_array() && !j["choices"].empty()) {
          auto& c = j["choices"][0];
          if (c.contains("message") && c["message"].is_object() && c["message"].contains("content") &&
              c["message"]["content"].is_string())
            text = c["message"]["content"];
          if (c.contains("finish_reason") && c["finish_reason"].is_string()) t.finishReason = c["finish_reason"];
        }
        if (text.empty()) return fail(t, 502, "AI 服务返回的数据无法识别");
        // A non-streamed answer is sent as a single piece, followed directly by end.
        if (!t.started) t.out->start();
        t.out->piece(std::move(text), [](bool) {});
      }
      // finishReason is stop when the service gave none.
      json meta = {{"finishReason", t.finishReason.empty() ? std::string("stop") : t.finishReason}};
      if (!t.sawDone && t.sawData && t.finishReason.empty()) meta["finishReason"] = "stop";
      t.out->end(meta);
      return;
    }
    // Key refusals (401, 403) reach the client as 502, while 429 keeps its status.
    if (t.status == 401 || t.status == 403) return fail(t, 502, "AI 服务拒绝了访问，请检查 AI 服务的密钥设置");
    if (t.status == 429) return fail(t, 429, "AI 服务请求过于频繁，请稍后重试");
    // Any other status of 300 or more is reported with its number and with the service's message
    // when one could be read.
    if (t.status >= 300) {
      auto msg = refusal(t);
      return fail(t, 502, "AI 服务暂时不可用（" + std::to_string(t.status) + "）" + (msg.empty() ? "" : "：" + msg));
    }
    // The connection failed or broke off.
    if (t.started) return fail(t, 502, "AI 服务连接中断，请稍后重试");
    // Here the status is below 300 and curl failed. Before start, curl's own error text describes
    // why the connection could not be made.
    fail(t, 502, std::string("无法连接 AI 服务：") + curl_easy_strerror(rc));
  }

  // Runs on the worker thread. POSTFIELDS does not copy the body, which stays valid because the
  // Transfer owns it.
  void begin(std::unique_ptr<Transfer> t) {
    CURL* e = curl_easy_init();
    t->easy = e;
    std::string url = settings_.aiUpstreamUrl + "/chat/completions";
    t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
    t->headers = curl_slist_append(t->headers, "Accept: text/event-stream");
    t->headers = curl_slist_append(t->headers, ("Authorization: Bearer " + settings_.aiUpstreamKey).c_str());
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(t->body.size()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Relay::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    // PRIVATE lets run() find the Transfer behind a completed easy handle.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    // NOSIGNAL keeps curl from using signals for timeouts in this threaded program.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 15L);
    // Only http and https are allowed for the upstream URL.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A stalled service: less than one byte a second for two minutes ends the transfer.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 120L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_multi_add_handle(multi_, e);
    active_.push_back(std::move(t));
  }

  void run() {
    while (true) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        // New transfers are taken in one swap, so start() holds the lock only briefly.
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) begin(std::move(t));
      int running = 0;
      // Moves every transfer forward without blocking; the data callbacks run inside this call.
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &raw);
        CURLcode rc = m->data.result;
        for (auto it = active_.begin(); it != active_.end(); ++it) {
          if (it->get() != raw) continue;
          // A transfer that completed before any body arrived gets its status here, so
          // finishTransfer can tell a refusal from a broken connection.
          if (!(*it)->status) curl_easy_getinfo((*it)->easy, CURLINFO_RESPONSE_CODE, &(*it)->status);
          finishTransfer(**it, false, rc);
          active_.erase(it);
          break;
        }
      }
      // Transfers whose client went away while they waited for the service.
      for (auto it = active_.begin(); it != active_.end();) {
        // A gone client whose transfer receives no data never reaches onData, so its transfer is
        // removed here, which closes the connection.
        if ((*it)->gone->load()) {
          finishTransfer(**it, false);
          it = active_.erase(it);
        } else {
          ++it;
        }
      }
      // Waits up to 100 ms for socket activity or for a wakeup from start or stop. The timeout
      // also limits how long a gone transfer lingers.
      curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
  }

  const Settings& settings_;
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::unique_ptr<Transfer>> active_;
  std::thread thread_;
};

// ---- Engine -----------------------------------------------------------------------------------

Engine::Engine(const Settings& settings) : settings_(settings) {
  // Without relay settings, no Relay or curl thread exists and every text request is answered
  // offline.
  if (settings_.aiRelayOn()) relay_ = std::make_unique<Relay>(settings_);
}

Engine::~Engine() { stop(); }

void Engine::stop() {
  pacer_.stop();
  if (relay_) relay_->stop();
  saves_.stop();
  pictures_.stop();
}

std::optional<json> Engine::modelOptions(const std::string& group) const {
  // Only these three groups are listed. Upstream models come first while their relay is on, and
  // the built-in model is always last, so the default is the first upstream model, or the built-in
  // one when relaying is off.
  if (group != "text_assist" && group != "workflow_book" && group != "image_generation") return std::nullopt;
  json models = json::array();
  if (group != "image_generation") {
    if (settings_.aiRelayOn())
      for (auto& m : settings_.aiUpstreamModels) models.push_back({{"code", m}, {"name", m}});
    models.push_back({{"code", std::string(kOfflineModel)}, {"name", "内置离线写手（无需联网）"}});
  } else {
    if (settings_.aiImageRelayOn())
      for (auto& m : settings_.aiImageUpstreamModels) models.push_back({{"code", m}, {"name", m}});
    models.push_back({{"code", std::string(kOfflinePainter)}, {"name", "内置离线画师（无需联网）"}});
  }
  std::string def = models.empty() ? std::string() : models[0]["code"].get<std::string>();
  const bool relayOn = group == "image_generation" ? settings_.aiImageRelayOn() : settings_.aiRelayOn();
  return json{{"policy", relayOn ? "relay" : "offline"},
              {"defaultModel", def.empty() ? json(nullptr) : json(def)},
              {"models", models}};
}

bool Engine::knownModel(const std::string& code) const {
  // An empty code is accepted as the default choice; upstream codes count only while the relay is
  // on.
  if (code.empty() || code == kOfflineModel) return true;
  if (!settings_.aiRelayOn()) return false;
  for (auto& m : settings_.aiUpstreamModels)
    if (m == code) return true;
  return false;
}

bool Engine::knownImageModel(const std::string& code) const {
  if (code.empty() || code == kOfflinePainter) return true;
  if (!settings_.aiImageRelayOn()) return false;
  for (auto& m : settings_.aiImageUpstreamModels)
    if (m == code) return true;
  return false;
}

bool Engine::imageRelayed(const std::string& model) const {
  return settings_.aiImageRelayOn() && model != kOfflinePainter;
}

// An empty model is relayed as well, and Relay::start then uses the first configured upstream
// model.
bool Engine::relayed(const Request& r) const { return relay_ && r.model != kOfflineModel; }

bool Engine::allow(std::int64_t userId) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(rateMutex_);
  auto& q = calls_[userId];
  while (!q.empty() && now - q.front() >= std::chrono::minutes(1)) q.pop_front();
  if (q.size() >= static_cast<std::size_t>(settings_.aiRateLimitPerMinute)) return false;
  q.push_back(now);
  // Once more than 10000 users are tracked, users with no calls or whose last call is over a
  // minute old are dropped.
  if (calls_.size() > 10000) {
    for (auto it = calls_.begin(); it != calls_.end();)
      it = it->second.empty() || now - it->second.back() >= std::chrono::minutes(1) ? calls_.erase(it) : std::next(it);
  }
  return true;
}

void Engine::generate(const Request& r, std::shared_ptr<Output> out) {
  if (relayed(r)) {
    relay_->start(r, std::move(out));
    return;
  }
  std::string text;
  bool cut = false;
  if (r.scene->code == "workflow_write") {
    // Chapter text keeps to the token limit itself, and says when the limit cut a sentence.
    auto draft = offlineChapter(r, settings_.aiSeed);
    text = std::move(draft.text);
    cut = draft.cut;
  } else {
    text = offline(r);
  }
  // The offline text is split into pieces using the configured seed, and each piece becomes one
  // streamed chunk.
  auto parts = std::make_shared<std::vector<std::string>>(pieces(text, settings_.aiSeed));
  json meta = {{"finishReason", cut ? "length" : "stop"}, {"model", std::string(kOfflineModel)}};
  // maxOutputTokens limits the number of pieces: with a limit of 5 and 8 pieces, only 5 are sent
  // and finishReason becomes length. A limit of 0 or less still sends one piece.
  if (r.maxOutputTokens && static_cast<std::int64_t>(parts->size()) > *r.maxOutputTokens) {
    parts->resize(static_cast<std::size_t>(std::max<std::int64_t>(1, *r.maxOutputTokens)));
    meta["finishReason"] = "length";
  }
  meta["pieces"] = parts->size();
  out->start();
  offlineStep(std::move(out), std::move(parts), 0, std::move(meta));
}

void Engine::offlineStep(std::shared_ptr<Output> out, std::shared_ptr<std::vector<std::string>> parts, std::size_t i,
                         json meta) {
  // Each call sends piece i, and the Output's callback decides whether the chain goes on; after
  // the last piece, end carries meta.
  if (i >= parts->size()) {
    out->end(std::move(meta));
    return;
  }
  auto piece = (*parts)[i];
  auto delay = std::chrono::milliseconds(settings_.aiPieceDelayMs);
  // out and parts are shared_ptrs captured by value, so they stay alive until the last callback of
  // the chain has run.
  out->piece(std::move(piece), [this, out, parts, i, meta, delay](bool ok) mutable {
    // A refused piece means the client is gone: the chain ends without end(), and stopped_ counts
    // such answers.
    if (!ok) {
      ++stopped_;
      return;
    }
    // The next piece is sent from the pacer thread after aiPieceDelayMs, which spaces the pieces
    // in time.
    pacer_.after(delay, [this, out, parts, i, meta]() mutable { offlineStep(out, parts, i + 1, std::move(meta)); });
  });
}

}  // namespace mz::svc::ai
