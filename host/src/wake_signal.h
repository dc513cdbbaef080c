// A signal that any thread raises and a strand of the run time waits for. The raising
// side holds no reference to the run time, so it may outlive it: a name look-up still
// running when its probe, and the run time, are gone raises into nothing.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <functional>
#include <system_error>

// The waiting object is the system's own: an eventfd watched by a stream descriptor on
// POSIX, an event object watched through the thread pool's waits on Windows.
#if defined(_WIN32)
#include <asio/windows/object_handle.hpp>
#else
#include <asio/posix/stream_descriptor.hpp>
#endif

namespace tavix {

class WakeSignal {
 public:
#if defined(_WIN32)
  using NativeHandle = void*;  // HANDLE
#else
  using NativeHandle = int;
#endif

  /// Check `is_open()`: the system may have no object left to give.
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  [[nodiscard]] bool is_open() const;
  /// Wakes the waiter; callable from any thread, once or more.
  void raise();
  [[nodiscard]] NativeHandle native_handle() const { return handle_; }

 private:
  NativeHandle handle_;
};

/// Waits on a strand for a `WakeSignal` it does not own.
class WakeWait {
 public:
  explicit WakeWait(const asio::strand<asio::any_io_executor>& strand);
  ~WakeWait();
  WakeWait(const WakeWait&) = delete;
  WakeWait& operator=(const WakeWait&) = delete;

  /// Starts watching `signal`, which must outlive the watch (until `stop()`).
  [[nodiscard]] std::error_code watch(const WakeSignal& signal);
  /// Calls `handler` on the strand once the signal is raised, or with an error.
  void async_wait(std::function<void(const std::error_code&)> handler);
  /// Ends the watch and cancels a pending wait; the signal itself stays open.
  void stop();

 private:
#if defined(_WIN32)
  asio::windows::object_handle handle_;
#else
  asio::posix::stream_descriptor descriptor_;
#endif
};

}  // namespace tavix
