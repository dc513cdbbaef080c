// A bounded set of threads for blocking calls such as name look-ups.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tavix {

/// Runs jobs on at most `max_threads` threads at a time, in the order they came; the
/// others wait their turn. Threads start when jobs arrive and end when none is waiting.
/// They are detached and share only the queue with this object: a job stuck in a
/// blocking call holds its thread, never the caller, and this object may be destroyed
/// first (jobs still waiting are then dropped; running ones end on their own).
class LookupThreads {
 public:
  explicit LookupThreads(std::size_t max_threads);
  ~LookupThreads();
  LookupThreads(const LookupThreads&) = delete;
  LookupThreads& operator=(const LookupThreads&) = delete;

  /// Queues `job`. False, and the job dropped, when no thread could be started for it
  /// and none is running that would take it later.
  bool submit(std::function<void()> job);

 private:
  struct Queue;
  static void work(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_;
};

}  // namespace tavix
