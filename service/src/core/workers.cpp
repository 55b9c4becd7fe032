/*
 * Runs submitted jobs on a fixed set of threads fed from one mutex-guarded queue. submit refuses
 * work once running plus queued jobs reach the thread count plus maxQueued, or once stop has
 * begun. stop lets the workers drain the queue before it joins them.
 */
#include "core/workers.hpp"

#include <iostream>

namespace mz::svc {

WorkerPool::WorkerPool(std::string name, std::size_t threads, std::size_t maxQueued)
    : name_(std::move(name)), maxQueued_(maxQueued) {
  // A pool asked for zero threads still gets one, so submitted jobs always have a worker.
  if (threads == 0) threads = 1;
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 4 threads and maxQueued 8, the 12th job still fits and the 13th is refused until a job
    // ends.
    if (stopping_ || running_ + queue_.size() >= threads_.size() + maxQueued_) return false;
    queue_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, made after the threads have been joined, returns at once. The destructor
    // depends on this because it calls stop again.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void WorkerPool::run() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // When stopping, the wait ends even with jobs left, but a worker exits only once the queue
      // is empty, so queued jobs still run.
      if (queue_.empty()) return;  // stopping and drained
      job = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    // A throwing job is logged and the worker goes on, so one failure never ends a thread.
    try {
      job();
    } catch (const std::exception& e) {
      std::cerr << "mz-service: " << name_ << " job failed: " << e.what() << "\n";
    } catch (...) {
      std::cerr << "mz-service: " << name_ << " job failed\n";
    }
    job = nullptr;  // the job's captures (a request and its body) go before the slot is free
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
  }
}

}  // namespace mz::svc
