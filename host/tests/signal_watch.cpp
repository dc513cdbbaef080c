#include "signal_watch.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>

namespace tavix::testing {
namespace {

std::atomic<std::size_t> late_group_signals{0};

/// Whether `pid` is a child of this process not yet reaped (running or a zombie); the
/// look does not reap it.
bool is_unreaped_child(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

}  // namespace

std::size_t group_signals_after_reaping() { return late_group_signals.load(); }

}  // namespace tavix::testing

// The linker's names for the wrapped function and the original.
extern "C" int __real_kill(pid_t pid, int signal);  // NOLINT(bugprone-reserved-identifier)

extern "C" int __wrap_kill(pid_t pid, int signal) {  // NOLINT(bugprone-reserved-identifier)
  const int saved_errno = errno;
  if (pid < -1 && !tavix::testing::is_unreaped_child(-pid)) {
    ++tavix::testing::late_group_signals;
  }
  errno = saved_errno;
  return __real_kill(pid, signal);
}
