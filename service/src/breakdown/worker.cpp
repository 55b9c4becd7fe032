#include "breakdown/worker.hpp"

#include <chrono>
#include <iostream>
#include <map>
#include <memory>

#include "ai/engine.hpp"
#include "breakdown/breakdown.hpp"
#include "core/util.hpp"
#include "store/breakdown.hpp"

namespace mz::svc::breakdown {

namespace {

namespace bs = store::breakdown;

// How often the worker looks for chapters started elsewhere (another instance, a restart) when
// nobody told it about new work.
constexpr std::int64_t kIdleCheckMs = 1000;
// The offline analyser takes as long as the offline writer's answer of this many pieces.
constexpr std::int64_t kOfflinePieces = 8;
constexpr std::chrono::seconds kRelayTimeout{180};

// Gathers an AI service's streamed answer for the worker, which waits for it.
class Collect : public ai::Output {
 public:
  void start() override {}
  void piece(std::string text, std::function<void(bool)> next) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += text;
    }
    next(!abandoned_.load());
  }
  void end(json) override { settle(""); }
  void fail(int, std::string msg) override { settle(msg.empty() ? "AI 服务出错" : msg); }

  // Waits up to `d`; true when the answer is complete (or failed).
  bool waitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, d, [&] { return settled_; });
  }
  void abandon() { abandoned_ = true; }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  std::string error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void settle(std::string error) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (settled_) return;
      settled_ = true;
      error_ = std::move(error);
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string text_, error_;
  bool settled_ = false;
  std::atomic<bool> abandoned_{false};
};

}  // namespace

Worker::Worker(Database& db, ai::Engine& engine, const Settings& settings)
    : db_(db), engine_(engine), settings_(settings), thread_([this] { run(); }) {}

Worker::~Worker() { stop(); }

void Worker::kick() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kicked_ = true;
  }
  cv_.notify_all();
}

void Worker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Worker::pause(std::int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
  return !stopping_;
}

void Worker::run() {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      kicked_ = false;
    }
    bool worked = false;
    try {
      worked = step();
    } catch (const std::exception& e) {
      // A busy or lost database: the chapter keeps its lease and is taken again when it ends.
      std::cerr << "mz-service: book breakdown step failed: " << e.what() << "\n";
    }
    if (worked) continue;
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(kIdleCheckMs), [&] { return stopping_ || kicked_; });
  }
}

bool Worker::step() {
  const std::string token = randomToken(16);
  const auto lease = settings_.breakdownLeaseSeconds;
  auto claim = db_.writeCommitted([&](Conn& c) {
    const auto now = nowSeconds();
    return bs::claimNext(c, token, now, now + lease);
  });
  if (!claim) return false;

  std::optional<Analysis> analysis;
  std::string error;
  ai::Request request;
  request.scene = ai::findScene("book_breakdown");
  request.variables = relayVariables(claim->title, claim->content);
  if (request.scene && engine_.relayed(request)) {
    auto out = std::make_shared<Collect>();
    engine_.generate(request, out);
    const auto started = std::chrono::steady_clock::now();
    auto renewed = started;
    while (!out->waitFor(std::chrono::milliseconds(200))) {
      if (!pause(0)) {
        out->abandon();
        return true;  // stopping: the lease lets another run take the chapter
      }
      const auto now = std::chrono::steady_clock::now();
      if (now - started > kRelayTimeout) {
        out->abandon();
        error = "AI 服务响应超时";
        break;
      }
      if (now - renewed > std::chrono::seconds(std::max<std::int64_t>(1, lease / 3))) {
        renewed = now;
        bool held = db_.writeCommitted([&](Conn& c) { return bs::renew(c, claim->chapterId, token, nowSeconds() + lease); });
        if (!held) {
          out->abandon();
          return true;  // deleted meanwhile, or taken over
        }
      }
    }
    if (error.empty()) error = out->error();
    if (error.empty()) {
      try {
        analysis = analysisFromReply(out->text(), claim->content);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
  } else {
    try {
      analysis = analyseOffline(claim->title, claim->content);
    } catch (const std::exception& e) {
      std::cerr << "mz-service: offline analysis failed: " << e.what() << "\n";
      error = "拆解失败";
    }
    // Paced like the offline writer, so that the program's waiting is seen as it will be.
    if (!pause(settings_.aiPieceDelayMs * kOfflinePieces)) return true;
  }

  const std::string now = nowText();
  if (!analysis) {
    db_.writeCommitted([&](Conn& c) { bs::fail(c, claim->chapterId, token, error, now); });
    return true;
  }
  std::map<std::string, int> tags, tones;
  for (const auto& in : analysis->outline)
    for (const auto& t : in.tags) {
      tags[t.text] += 1;
      tones[t.tone] += 1;
    }
  const std::string stored = toJson(*analysis).dump(-1, ' ', false, json::error_handler_t::replace);
  const auto cost = chapterCost(claim->wordCount);
  db_.write([&](Conn& c) {
    return bs::finish(c, *claim, token, stored, cost, analysis->names, tags, tones, now);
  });
  return true;
}

}  // namespace mz::svc::breakdown
