// The running service: settings, storage, routing table and the notice channel, shared by all
// route modules. The HTTP server (server.cpp) feeds requests into `handle`.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/api.hpp"
#include "core/db.hpp"
#include "core/settings.hpp"

namespace mz::uploads {
class UploadStore;
}

namespace mz::svc::ai {
class Engine;
}

namespace mz::svc::breakdown {
class Worker;
}

namespace mz::svc {

class App {
 public:
  explicit App(Settings settings);
  ~App();

  Settings settings;
  Database db;
  Router router;
  std::unique_ptr<uploads::UploadStore> uploads;
  std::unique_ptr<ai::Engine> ai;
  // The book breakdown's background worker (after the engine it uses, so it ends first).
  std::unique_ptr<breakdown::Worker> breakdownWorker;

  // Sends {"type":"notice:publish"} to every open notice socket (set by the server).
  std::function<void()> broadcastNotice;

  // The public configuration as the interface reads it.
  json publicConfig() const;

  // Resolves an access token to its author; throws ApiError 401 when missing, unknown or expired.
  std::int64_t authenticate(const std::string& authorization);

  // Checks the notice table for notices published by other processes (the CLI) and broadcasts.
  void pollNotices();
  // Records a newly published notice id so that polling does not announce it twice.
  void noteNoticePublished(std::int64_t id);

 private:
  std::mutex noticeMutex_;
  std::int64_t lastNoticeId_ = 0;
};

// Publishes a notice into the database; returns its id.
std::int64_t publishNotice(Database& db, const std::string& title, const std::string& content,
                           int type, const std::string& link);

// Route modules.
void registerAuthRoutes(App& app);
void registerBookRoutes(App& app);
void registerChapterRoutes(App& app);
void registerNoticeRoutes(App& app);
void registerBaseRoutes(App& app);
void registerTransferRoutes(App& app);
void registerPlanRoutes(App& app);
void registerBibleRoutes(App& app);
void registerAiRoutes(App& app);
void registerAccountRoutes(App& app);
void registerRankRoutes(App& app);
void registerStorylineRoutes(App& app);
void registerImageRoutes(App& app);
void registerInspirationRoutes(App& app);
void registerWorkflowRoutes(App& app);
void registerBreakdownRoutes(App& app);

}  // namespace mz::svc
