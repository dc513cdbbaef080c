#include "service_control.h"

#include <unicode/uchar.h>

#include <asio/post.hpp>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "build_config.h"
#include "child_process.h"
#include "utf8.h"

namespace tavix {
namespace {

constexpr std::string_view kUnknownComponent = "Unknown component";
constexpr std::string_view kInvalidAction = "Invalid action";
constexpr std::string_view kNeedsSystemd =
    "Local service management requires Linux systemd; use the configured native gateway on "
    "this platform";
constexpr std::string_view kCannotInvoke = "Cannot invoke system service manager";
constexpr std::string_view kOperationTimedOut = "Service operation timed out";
constexpr std::string_view kOperationRejected =
    "Service operation rejected; verify installed unit and local privileges";
constexpr std::string_view kCannotReadStatus = "Cannot read service status";
constexpr std::string_view kStatusTimedOut = "Service status timed out";
constexpr std::string_view kStateUnavailable = "Service state unavailable";
constexpr std::string_view kObservedUnit = "Observed systemd unit ";

// The table comes from config/components.json, which the page's launcher reads too.
using Component = build_config::ComponentUnit;

const Component* find_component(std::string_view name) {
  for (const auto& component : build_config::kComponents) {
    if (component.key == name) return &component;
  }
  return nullptr;
}

/// The text with Unicode White_Space removed at both ends.
std::string trim_white_space(const std::string& text) {
  const std::u32string decoded = utf8::decode_lossy(text);
  std::size_t begin = 0;
  std::size_t end = decoded.size();
  while (begin < end && u_isUWhiteSpace(static_cast<UChar32>(decoded[begin]))) ++begin;
  while (end > begin && u_isUWhiteSpace(static_cast<UChar32>(decoded[end - 1]))) --end;
  return utf8::encode(std::u32string_view(decoded).substr(begin, end - begin));
}

void query_status(const asio::any_io_executor& executor, const Component& component,
                  std::string name, const std::string& systemctl, ComponentCallback done) {
  run_child_process(
      executor, {systemctl, "is-active", std::string(component.unit)}, kServiceStatusTimeLimit,
      [&component, name = std::move(name), done = std::move(done)](ChildOutcome outcome) {
        switch (outcome.kind) {
          case ChildOutcome::Kind::start_failed:
          case ChildOutcome::Kind::read_failed:
            return done(fail(std::string(kCannotReadStatus)));
          case ChildOutcome::Kind::timed_out:
            return done(fail(std::string(kStatusTimedOut)));
          case ChildOutcome::Kind::exited:
            break;
        }
        // Only the printed state counts: is-active exits non-zero for every state but
        // "active", and that is still an answer.
        std::string state = trim_white_space(outcome.standard_output);
        if (state.empty()) return done(fail(std::string(kStateUnavailable)));
        done(ComponentStatus{name, std::move(state), component.port,
                             std::string(kObservedUnit) + std::string(component.unit)});
      });
}

/// One request, from the table look-up to the answer; runs as a task on `executor`.
void carry_out(const asio::any_io_executor& executor, std::string name, const std::string& action,
               ComponentCallback done, const ServiceControlOptions& options) {
  const Component* component = find_component(name);
  if (component == nullptr) return done(fail(std::string(kUnknownComponent)));
  if (action != "start" && action != "stop" && action != "status") {
    return done(fail(std::string(kInvalidAction)));
  }
  if (!options.systemd_build) return done(fail(std::string(kNeedsSystemd)));

  // A query changes nothing, so it runs no operation step.
  if (action == "status") {
    return query_status(executor, *component, std::move(name), options.systemctl, std::move(done));
  }

  run_child_process(executor, {options.systemctl, action, std::string(component->unit)},
                    options.operation_time_limit,
                    [executor, component, name = std::move(name), systemctl = options.systemctl,
                     done = std::move(done)](ChildOutcome outcome) {
                      switch (outcome.kind) {
                        case ChildOutcome::Kind::start_failed:
                        case ChildOutcome::Kind::read_failed:
                          return done(fail(std::string(kCannotInvoke)));
                        case ChildOutcome::Kind::timed_out:
                          return done(fail(std::string(kOperationTimedOut)));
                        case ChildOutcome::Kind::exited:
                          break;
                      }
                      if (outcome.exit_status != 0)
                        return done(fail(std::string(kOperationRejected)));
                      query_status(executor, *component, name, systemctl, done);
                    });
}

}  // namespace

void manage_component(const asio::any_io_executor& executor, std::string name, std::string action,
                      ComponentCallback done, ServiceControlOptions options) {
  // The whole call is a task of the run time: not even a child process is started on the
  // caller's (the window's) thread.
  asio::post(executor, [executor, name = std::move(name), action = std::move(action),
                        done = std::move(done), options]() mutable {
    carry_out(executor, std::move(name), action, std::move(done), options);
  });
}

}  // namespace tavix
