// The gateway reachability probe: one TCP connection attempt to an HTTP(S) gateway URL.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

/// How many name look-ups run at the same time, for all probes together.
inline constexpr std::size_t kMaxLookupThreads = 8;

/// Resolves a host name to the addresses to try, blocking the calling thread; nothing
/// when the name does not resolve.
using NameLookup = std::function<std::vector<asio::ip::tcp::endpoint>(const std::string& name,
                                                                      std::uint16_t port)>;

/// The system resolver (getaddrinfo).
std::vector<asio::ip::tcp::endpoint> system_name_lookup(const std::string& name,
                                                        std::uint16_t port);

/// Opens one TCP connection to `address` (resolving a domain first and trying its
/// addresses in turn), closes it at once and reports whether it was established within
/// `time_limit`. `done` is called once, on one of `executor`'s threads. Names are
/// resolved on at most `kMaxLookupThreads` threads shared by all probes, never on the
/// run time's: a look-up that hangs holds one of them and delays no probe beyond its
/// limit; look-ups beyond the bound wait their turn, and one whose probe has ended by
/// then is skipped. A look-up still running when the limit passes is left to finish and
/// its answer dropped. Only tests pass a `lookup` other than the system's.
void probe_tcp(const asio::any_io_executor& executor, GatewayAddress address,
               std::chrono::milliseconds time_limit, std::function<void(ProbeOutcome)> done,
               NameLookup lookup = system_name_lookup);

}  // namespace tavix
