// Worker lanes: request handlers run here, off the threads that read and write the sockets, and
// slow or costly kinds of work (password checks, imports and exports) get lanes of their own so
// that they can never hold up the saves of other authors.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mz::svc {

class WorkerPool {
 public:
  // `maxQueued` jobs may wait beyond the running ones; submit refuses more.
  WorkerPool(std::string name, std::size_t threads, std::size_t maxQueued);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when the lane is full or stopping; the job is then not run.
  bool submit(std::function<void()> job);
  // Finishes the queued and running jobs, then ends the threads. Later submits are refused.
  void stop();

  const std::string& name() const { return name_; }

 private:
  void run();

  std::string name_;
  std::size_t maxQueued_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace mz::svc
