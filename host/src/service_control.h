// Starting, stopping and querying the node components' system services.
#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "result.h"

namespace tavix {

/// Whether this build drives systemd: a fact of the build, never probed at run time.
/// Elsewhere the systemd code (systemd_unit.h) is not even compiled.
#if defined(__linux__)
#define TAVIX_SYSTEMD_BUILD 1
#else
#define TAVIX_SYSTEMD_BUILD 0
#endif
inline constexpr bool kSystemdBuild = TAVIX_SYSTEMD_BUILD != 0;

/// Started by its absolute path, never looked up on PATH.
inline constexpr char kSystemctlPath[] = "/usr/bin/systemctl";

/// The operation step (`systemctl start|stop <unit>`) may run this long before it is
/// killed; long enough for a polkit password prompt and a unit's start-up.
inline constexpr std::chrono::seconds kServiceOperationTimeLimit{30};
/// The status query (`systemctl is-active <unit>`).
inline constexpr std::chrono::seconds kServiceStatusTimeLimit{5};

struct ComponentStatus {
  std::string name;
  std::string status;
  std::uint16_t port = 0;
  std::string message;
};

using ComponentCallback = std::function<void(Result<ComponentStatus>)>;

/// The build's facts and limits; only tests pass anything but the defaults.
struct ServiceControlOptions {
  bool systemd_build = kSystemdBuild;
  std::string systemctl = kSystemctlPath;
  std::chrono::milliseconds operation_time_limit = kServiceOperationTimeLimit;
};

/// Carries out `action` ("start", "stop" or "status") on the component `name` and reports
/// the unit's state afterwards. `done` is called once, on one of `executor`'s threads.
void manage_component(const asio::any_io_executor& executor, std::string name, std::string action,
                      ComponentCallback done, ServiceControlOptions options = {});

}  // namespace tavix
