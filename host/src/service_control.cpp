#include "service_control.h"

#include <asio/post.hpp>
#include <string_view>
#include <utility>

#include "build_config.h"

#if TAVIX_SYSTEMD_BUILD
#include "systemd_unit.h"
#endif

namespace tavix {
namespace {

constexpr std::string_view kUnknownComponent = "Unknown component";
constexpr std::string_view kInvalidAction = "Invalid action";
constexpr std::string_view kNeedsSystemd =
    "Local service management requires Linux systemd; use the configured native gateway on "
    "this platform";

// The table comes from config/components.json, which the page's launcher reads too.
using Component = build_config::ComponentUnit;

const Component* find_component(std::string_view name) {
  for (const auto& component : build_config::kComponents) {
    if (component.key == name) return &component;
  }
  return nullptr;
}

/// One request, from the table look-up to the answer; runs as a task on `executor`.
void carry_out([[maybe_unused]] const asio::any_io_executor& executor, std::string name,
               const std::string& action, ComponentCallback done,
               [[maybe_unused]] const ServiceControlOptions& options) {
  const Component* component = find_component(name);
  if (component == nullptr) return done(fail(std::string(kUnknownComponent)));
  if (action != "start" && action != "stop" && action != "status") {
    return done(fail(std::string(kInvalidAction)));
  }
#if TAVIX_SYSTEMD_BUILD
  if (options.systemd_build) {
    return drive_systemd_unit(
        executor, UnitRequest{std::move(name), component->unit, component->port, action},
        options.systemctl, options.operation_time_limit, std::move(done));
  }
#endif
  // A build for another system has no service manager compiled in at all: it refuses
  // every valid request, whatever the options say, and starts nothing.
  done(fail(std::string(kNeedsSystemd)));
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
