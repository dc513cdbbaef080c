/*
 * Runs systemctl against one unit for component control. A "status" request goes straight to an
 * is-active query. Any other action first runs systemctl with that action, and only when it exits
 * with status zero does it follow with the same query. Both steps run as child processes on the
 * given executor. Each failure kind maps to one fixed text passed to done, and a successful answer
 * carries the trimmed state that is-active printed.
 */
#include "systemd_unit.h"

#include <unicode/uchar.h>

#include <utility>
#include <vector>

#include "child_process.h"
#include "utf8.h"

namespace tavix {
namespace {

// These texts go to done unchanged. The first three belong to the operation step, the rest to the
// status query.
constexpr std::string_view kCannotInvoke = "Cannot invoke system service manager";
constexpr std::string_view kOperationTimedOut = "Service operation timed out";
constexpr std::string_view kOperationRejected =
    "Service operation rejected; verify installed unit and local privileges";
constexpr std::string_view kCannotReadStatus = "Cannot read service status";
constexpr std::string_view kStatusTimedOut = "Service status timed out";
constexpr std::string_view kStateUnavailable = "Service state unavailable";
constexpr std::string_view kObservedUnit = "Observed systemd unit ";

/// The text with Unicode White_Space removed at both ends.
std::string trim_white_space(const std::string& text) {
  // Decoding to code points lets ICU recognise non-ASCII white space as well. For example,
  // "active\n" has seven code points, end stops at 6, and the result is "active".
  const std::u32string decoded = utf8::decode_lossy(text);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(decoded[begin]))) ++begin;
  while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(decoded[end - 1]))) --end;
  return utf8::encode(std::u32string_view(decoded).substr(begin, end - begin));
}

void query_status(const asio::any_io_executor& executor, UnitRequest request,
                  const std::string& systemctl, ComponentCallback done) {
  // This copy is taken before the call because request is moved into the lambda in the same call
  // expression, and argument evaluation order is unspecified.
  const std::string unit(request.unit);
  run_child_process(executor, {systemctl, "is-active", unit}, kServiceStatusTimeLimit,
                    [request = std::move(request), done = std::move(done)](ChildOutcome outcome) {
                      switch (outcome.kind) {
                        case ChildOutcome::Kind::start_failed:
                        case ChildOutcome::Kind::read_failed:
                          // A failed start or read both mean no state could be obtained.
                          return done(fail(std::string(kCannotReadStatus)));
                        case ChildOutcome::Kind::timed_out:
                          return done(fail(std::string(kStatusTimedOut)));
                        case ChildOutcome::Kind::exited:
                          break;
                      }
                      // Only the printed state counts: is-active exits non-zero for every state but
                      // "active", and that is still an answer.
                      std::string state = trim_white_space(outcome.standard_output);
                      // Empty or all-white-space output gives no state, so it becomes an error
                      // rather than an empty state.
                      if (state.empty()) return done(fail(std::string(kStateUnavailable)));
                      done(ComponentStatus{request.name, std::move(state), request.port,
                                           std::string(kObservedUnit) + std::string(request.unit)});
                    });
}

}  // namespace

void drive_systemd_unit(const asio::any_io_executor& executor, UnitRequest request,
                        const std::string& systemctl, std::chrono::milliseconds operation_limit,
                        ComponentCallback done) {
  // A query changes nothing, so it runs no operation step.
  if (request.action == "status") {
    return query_status(executor, std::move(request), systemctl, std::move(done));
  }
  std::vector<std::string> command{systemctl, request.action, std::string(request.unit)};
  run_child_process(executor, std::move(command), operation_limit,
                    [executor, request = std::move(request), systemctl,
                     done = std::move(done)](ChildOutcome outcome) mutable {
                      switch (outcome.kind) {
                        case ChildOutcome::Kind::start_failed:
                        case ChildOutcome::Kind::read_failed:
                          return done(fail(std::string(kCannotInvoke)));
                        case ChildOutcome::Kind::timed_out:
                          return done(fail(std::string(kOperationTimedOut)));
                        case ChildOutcome::Kind::exited:
                          break;
                      }
                      // Unlike is-active, a non-zero exit here means systemctl refused the action.
                      if (outcome.exit_status != 0)
                        return done(fail(std::string(kOperationRejected)));
                      // The state is read even after a successful action, so done reports where
                      // the unit actually ended up.
                      query_status(executor, std::move(request), systemctl, std::move(done));
                    });
}

}  // namespace tavix
