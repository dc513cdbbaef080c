// Test support: a stand-in for the GTK main loop, so tests can check that replies
// arrive through the poster and on the thread that runs the loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "command_dispatcher.h"

namespace tavix::testing {

class MainLoopStub {
 public:
  MainLoopStub() = default;

  /// The poster to hand to the dispatcher.
  MainThreadPoster poster() {
    return [this](std::function<void()> task) {
      {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
      }
      ready_.notify_all();
    };
  }

  /// Runs posted tasks on the calling thread until `done()` holds or `limit` passes.
  /// Returns whether `done()` holds.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [this] { return !tasks_.empty(); })) return done();
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

  [[nodiscard]] std::size_t pending() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tavix::testing
