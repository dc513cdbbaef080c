// The systemd side of component control: `systemctl` run on one unit. Built only where
// the host drives systemd (Linux); elsewhere service_control.cpp never reaches it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "service_control.h"

namespace tavix {

/// One request that passed the table and action checks.
struct UnitRequest {
  std::string name;  // the component key, answered back unchanged
  std::string_view unit;
  std::uint16_t port = 0;
  std::string action;  // "start", "stop" or "status"
};

/// Carries out the operation step (none for "status"), then the status query, with the
/// `systemctl` at `systemctl`. `done` is called once, on one of `executor`'s threads.
void drive_systemd_unit(const asio::any_io_executor& executor, UnitRequest request,
                        const std::string& systemctl, std::chrono::milliseconds operation_limit,
                        ComponentCallback done);

}  // namespace tavix
