// Child processes run from an argument vector, with captured output and a time limit.
#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tavix {

/// How a child process run ended.
struct ChildOutcome {
  enum class Kind {
    exited,        // ran to its end; exit_status and the output are set
    start_failed,  // the program could not be started
    read_failed,   // its output could not be collected
    timed_out,     // the time limit expired; the child was killed and reaped
  };

  Kind kind = Kind::start_failed;
  int exit_status = -1;  // the exit code, or -1 when a signal ended the child
  std::string standard_output;
  std::string standard_error;
};

using ChildCallback = std::function<void(ChildOutcome)>;

/// At most this much of each output stream is kept; the rest is read and discarded.
inline constexpr std::size_t kOutputCap = 64 * 1024;

/// Starts the program at the absolute path `argv[0]` (no PATH look-up) with the arguments
/// `argv`, never through a shell, with standard input from /dev/null, standard output and
/// error captured (up to kOutputCap each) and no other descriptor inherited. The run is
/// awaited on `executor` without blocking a thread. When `time_limit` expires first, the
/// child's process group is killed; a child that has ended is reaped only when the run
/// ends, so no signal ever reaches a group whose id was given anew. The child is always
/// reaped before `done` is called, once, on one of `executor`'s threads; a run abandoned
/// by its executor's shutdown kills and reaps the child without calling `done`.
void run_child_process(const asio::any_io_executor& executor, std::vector<std::string> argv,
                       std::chrono::milliseconds time_limit, ChildCallback done);

}  // namespace tavix
