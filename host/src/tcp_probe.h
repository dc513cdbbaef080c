// The gateway reachability probe: one TCP connection attempt to an HTTP(S) gateway URL.
#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "result.h"
#include "url.h"

namespace tavix {

/// Where a probe connects: the URL's host and its explicit or default port.
struct GatewayAddress {
  Host host;
  std::uint16_t port = 0;
};

/// Checks `endpoint` as a gateway URL: an absolute http or https URL without user name or
/// password. The error texts are the command's own.
Result<GatewayAddress> gateway_address(std::string_view endpoint);

struct ProbeOutcome {
  bool reachable = false;
  std::uint64_t latency_ms = 0;  // from the start of the attempt to its end, monotonic
};

/// The whole-attempt limit: resolution and every address together.
inline constexpr std::chrono::milliseconds kProbeTimeLimit{4000};

/// Opens one TCP connection to `address` (resolving a domain first and trying its
/// addresses in turn), closes it at once and reports whether it was established within
/// `time_limit`. `done` is called once, on one of `executor`'s threads.
void probe_tcp(const asio::any_io_executor& executor, GatewayAddress address,
               std::chrono::milliseconds time_limit, std::function<void(ProbeOutcome)> done);

}  // namespace tavix
