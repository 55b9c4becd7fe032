// The background worker of the book breakdown: takes chapters the authors have started (status
// "processing") one at a time under a lease in the database, analyses them with the offline
// analyser or the AI service, and stores the analysis and its charge in one transaction. Chapters
// left "processing" by a stopped or killed instance are taken again when their lease runs out,
// here or on another instance sharing the database.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "core/db.hpp"
#include "core/settings.hpp"

namespace mz::svc::ai {
class Engine;
}

namespace mz::svc::breakdown {

class Worker {
 public:
  Worker(Database& db, ai::Engine& engine, const Settings& settings);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // New work was started: look at once instead of at the next check.
  void kick();
  // Ends the thread; a chapter being analysed is left to its lease.
  void stop();

 private:
  void run();
  // Analyses one chapter; false when there was none to take.
  bool step();
  // Waits up to `ms` or until stopped; false when stopping.
  bool pause(std::int64_t ms);

  Database& db_;
  ai::Engine& engine_;
  const Settings& settings_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool kicked_ = false;
  std::thread thread_;
};

}  // namespace mz::svc::breakdown
