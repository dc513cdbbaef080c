// Process entry: builds the application context with an 8 MiB stack (on a start-up
// thread only when the main thread's stack limit is smaller), then runs the window on
// the main thread. Every start-up failure ends the process with status 101 and one
// line on standard error.
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "app_context.h"
#include "platform/window_host.h"
#include "startup.h"

namespace {

constexpr int kStartupFailure = 101;

std::string describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

int main() {
  std::optional<tavix::AppContext> context;
  std::exception_ptr build_failure;
  const bool started = tavix::run_with_stack(tavix::kStartupStackBytes, [&] {
    try {
      context.emplace(tavix::build_app_context());
    } catch (...) {
      build_failure = std::current_exception();
    }
  });
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return kStartupFailure;
  }
  if (build_failure) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n",
                 describe(build_failure).c_str());
    return kStartupFailure;
  }

  try {
    return tavix::platform::run_host(*context);
  } catch (...) {
    std::fprintf(stderr, "error while running tavix client application: %s\n",
                 describe(std::current_exception()).c_str());
    return kStartupFailure;
  }
}
