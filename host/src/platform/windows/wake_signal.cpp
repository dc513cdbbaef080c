#include "wake_signal.h"

#include <windows.h>

namespace tavix {

// Manual reset: once raised it stays raised, as an eventfd stays readable.
WakeSignal::WakeSignal() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

WakeSignal::~WakeSignal() {
  if (is_open()) ::CloseHandle(handle_);
}

bool WakeSignal::is_open() const { return handle_ != nullptr; }

void WakeSignal::raise() { ::SetEvent(handle_); }

WakeWait::WakeWait(const asio::strand<asio::any_io_executor>& strand) : handle_(strand) {}

WakeWait::~WakeWait() { stop(); }

std::error_code WakeWait::watch(const WakeSignal& signal) {
  // The object handle closes what it holds, so it gets a handle of its own to the event.
  HANDLE own = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  if (!::DuplicateHandle(process, signal.native_handle(), process, &own, SYNCHRONIZE, FALSE, 0)) {
    return std::error_code(static_cast<int>(::GetLastError()), std::system_category());
  }
  asio::error_code error;
  handle_.assign(own, error);
  if (error) ::CloseHandle(own);
  return error;
}

void WakeWait::async_wait(std::function<void(const std::error_code&)> handler) {
  handle_.async_wait(std::move(handler));
}

void WakeWait::stop() {
  asio::error_code ignored;
  if (handle_.is_open()) handle_.close(ignored);
}

}  // namespace tavix
