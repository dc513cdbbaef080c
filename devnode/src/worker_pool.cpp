/*
 * Runs submitted tasks on a fixed number of threads that share one mutex-guarded queue. running_
 * counts tasks taken but not yet finished, so wait_idle returns only when the queue is empty and
 * no task is in flight.
 */
#include "worker_pool.h"

#include <exception>
#include <iostream>

namespace devnode {

WorkerPool::WorkerPool(std::size_t threads) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  work_.notify_one();
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return closing_ || !tasks_.empty(); });
    // Reached only when closing_ is set and nothing is queued, so the destructor's joins wait
    // until every queued task has run.
    if (tasks_.empty()) return;  // closing, and nothing left to do
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& error) {
      // Tasks answer their own failures; this is a last guard that keeps the thread.
      std::cerr << "[devnode] a task failed: " << error.what() << '\n';
    }
    lock.lock();
    --running_;
    if (tasks_.empty() && running_ == 0) idle_.notify_all();
  }
}

}  // namespace devnode
