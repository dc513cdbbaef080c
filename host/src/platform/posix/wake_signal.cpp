/*
 * Wraps a non-blocking eventfd as a wake signal and lets an asio stream descriptor wait on that
 * same descriptor for readability on a strand. The signal owns the descriptor; the waiter only
 * borrows it.
 */
#include "wake_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace tavix {

WakeSignal::WakeSignal() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
  if (is_open()) ::close(handle_);
}

bool WakeSignal::is_open() const { return handle_ >= 0; }

void WakeSignal::raise() {
  // Adds one to the eventfd counter, which stays readable while nonzero; a failed write is
  // ignored.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(handle_, &one, sizeof one);
}

WakeWait::WakeWait(const asio::strand<asio::any_io_executor>& strand) : descriptor_(strand) {}

WakeWait::~WakeWait() { stop(); }

std::error_code WakeWait::watch(const WakeSignal& signal) {
  asio::error_code error;
  descriptor_.assign(signal.native_handle(), error);
  return error;
}

void WakeWait::async_wait(std::function<void(const std::error_code&)> handler) {
  descriptor_.async_wait(asio::posix::stream_descriptor::wait_read, std::move(handler));
}

void WakeWait::stop() {
  // The descriptor belongs to the signal: released, never closed, here.
  if (descriptor_.is_open()) descriptor_.release();
}

}  // namespace tavix
