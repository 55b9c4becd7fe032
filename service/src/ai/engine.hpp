// The AI engine of mz-service: writes answers off the request workers. The built-in offline
// writer paces its pieces on a timer thread; the relay speaks to an OpenAI-compatible service
// (chat completions, streamed) on a thread of its own. Either hands its pieces to an Output, and
// stops as soon as the Output reports that its client has gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "ai/scenes.hpp"
#include "core/settings.hpp"
#include "core/workers.hpp"

namespace mz::svc::ai {

// The code under which the offline writer is offered among the models.
inline constexpr std::string_view kOfflineModel = "mz-offline-writer";

// Where a generation's pieces go. Called from the engine's threads, one call at a time.
class Output {
 public:
  virtual ~Output() = default;
  // The source has accepted the request: the reply's head may go out.
  virtual void start() = 0;
  // The next piece; `next(false)` when the client has gone (the generation then stops).
  virtual void piece(std::string text, std::function<void(bool)> next) = 0;
  // The generation ended normally; `meta` holds facts such as finishReason.
  virtual void end(json meta) = 0;
  // The generation failed: before `start` an envelope with this status, after it an error event.
  virtual void fail(int http, std::string msg) = 0;
};

// Runs callbacks at given times on one thread.
class Pacer {
 public:
  Pacer();
  ~Pacer();
  void after(std::chrono::milliseconds delay, std::function<void()> fn);
  void stop();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  bool stopping_ = false;
  std::thread thread_;
};

class Relay;

class Engine {
 public:
  explicit Engine(const Settings& settings);
  ~Engine();
  void stop();

  // The model group the interface lists; nullopt for an unknown group code.
  std::optional<json> modelOptions(const std::string& group) const;
  // Whether a model code may be sent ("" = automatic).
  bool knownModel(const std::string& code) const;
  // The same for pictures; and whether a picture comes from the images service (else the painter).
  bool knownImageModel(const std::string& code) const;
  bool imageRelayed(const std::string& model) const;
  // Whether the request goes to the AI service (otherwise the offline writer answers).
  bool relayed(const Request& r) const;

  // Counts an AI call of the author; false when over the per-minute limit.
  bool allow(std::int64_t userId);

  // The offline writer's whole answer (no pacing: for the one-shot calls).
  std::string offline(const Request& r) const { return offlineAnswer(r, settings_.aiSeed); }

  // Streams an answer into `out`, paced (offline) or as the AI service writes it (relay).
  void generate(const Request& r, std::shared_ptr<Output> out);

  Pacer& pacer() { return pacer_; }
  // One thread for storing answers as they are written (never the pacing or relay thread).
  WorkerPool& saves() { return saves_; }
  // Two threads that paint or fetch pictures, so that a slow picture never holds a request worker.
  WorkerPool& pictures() { return pictures_; }
  // Offline generations stopped because their client went away (for tests and logs).
  std::uint64_t stoppedEarly() const { return stopped_.load(); }

 private:
  void offlineStep(std::shared_ptr<Output> out, std::shared_ptr<std::vector<std::string>> parts, std::size_t i,
                   json meta);

  const Settings& settings_;
  Pacer pacer_;
  WorkerPool saves_{"chat answers", 1, 65536};
  WorkerPool pictures_{"pictures", 2, 64};
  std::unique_ptr<Relay> relay_;
  std::atomic<std::uint64_t> stopped_{0};
  std::mutex rateMutex_;
  std::unordered_map<std::int64_t, std::deque<std::chrono::steady_clock::time_point>> calls_;
};

}  // namespace mz::svc::ai
