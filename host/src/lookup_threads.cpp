#include "lookup_threads.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tavix {

struct LookupThreads::Queue {
  explicit Queue(std::size_t max) : max_threads(std::max<std::size_t>(max, 1)) {}

  const std::size_t max_threads;
  std::mutex mutex;
  std::deque<std::function<void()>> waiting;  // guarded by mutex
  std::size_t running = 0;                    // guarded by mutex
};

LookupThreads::LookupThreads(std::size_t max_threads)
    : queue_(std::make_shared<Queue>(max_threads)) {}

LookupThreads::~LookupThreads() {
  std::deque<std::function<void()>> dropped;
  {
    const std::lock_guard lock(queue_->mutex);
    dropped.swap(queue_->waiting);
  }
  // `dropped` goes out of scope here, outside the lock: a job's captures may do work
  // when released.
}

bool LookupThreads::submit(std::function<void()> job) {
  std::function<void()> refused;  // declared first: released after the lock
  const std::lock_guard lock(queue_->mutex);
  queue_->waiting.push_back(std::move(job));
  if (queue_->running >= queue_->max_threads) return true;
  try {
    // The new thread takes the lock only after this call has released it.
    std::thread(work, queue_).detach();
    ++queue_->running;
    return true;
  } catch (const std::system_error&) {
    if (queue_->running > 0) return true;  // a running thread takes it later
    refused = std::move(queue_->waiting.back());
    queue_->waiting.pop_back();
    return false;
  }
}

void LookupThreads::work(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    std::function<void()> job;
    {
      const std::lock_guard lock(queue->mutex);
      if (queue->waiting.empty()) {
        --queue->running;
        return;
      }
      job = std::move(queue->waiting.front());
      queue->waiting.pop_front();
    }
    job();
  }
}

}  // namespace tavix
