/*
 * Builds one peer-reachability tool per network and reads peer lists from files. Each tool keeps
 * the configured peers of its network and tries a non-blocking TCP connect to each, at most 16 per
 * call. It reports either latency or the failure reason. try_connect walks the addresses
 * getaddrinfo returns under one shared 2-second budget and stops at the first that connects.
 * read_peers_file passes each trimmed line to parse_peer, skipping blank and # lines, and stops at
 * the first bad line.
 */
#include "network_tools.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>

namespace devnode {

namespace {

using nlohmann::json;

constexpr int kConnectTimeoutMs = 2000;
constexpr std::size_t kMaxPeersChecked = 16;

struct Reach {
  bool reachable = false;
  double latency_ms = 0;
  std::string error;
};

// One TCP connection attempt to each resolved address in turn, within the time limit.
Reach try_connect(const PeerAddress& peer) {
  // The clock starts before name resolution, so a slow resolver uses up connect budget and is
  // included in the reported latency.
  const auto start = std::chrono::steady_clock::now();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int resolved =
      ::getaddrinfo(peer.host.c_str(), std::to_string(peer.port).c_str(), &hints, &found);
  if (resolved != 0)
    return {false, 0, std::string("name resolution failed: ") + gai_strerror(resolved)};
  // Keeps "no address" only when no socket could be opened; otherwise each failed attempt
  // overwrites error, so the last failure is reported.
  Reach reach{false, 0, "no address"};
  for (addrinfo* address = found; address != nullptr && !reach.reachable;
       address = address->ai_next) {
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                            address->ai_protocol);
    if (fd < 0) continue;
    int error = 0;
    if (::connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
      error = errno;
      // A non-blocking connect normally returns EINPROGRESS; poll waits until the socket is
      // writable, and SO_ERROR then gives the real outcome.
      if (error == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        const int ready =
            ::poll(&waiting, 1, std::max<int>(0, kConnectTimeoutMs - static_cast<int>(elapsed)));
        socklen_t length = sizeof error;
        // A zero result is a timeout; a poll error is reported as a timeout too.
        if (ready <= 0) {
          error = ETIMEDOUT;
        } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
          error = errno;
        }
      }
    }
    ::close(fd);
    if (error == 0) {
      reach = {true,
               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                   .count(),
               ""};
    } else {
      reach.error = std::strerror(error);
    }
  }
  ::freeaddrinfo(found);
  return reach;
}

Tool reachability_tool(const std::string& network, PeerSource peers, std::string where_configured) {
  return Tool{
      network + "_peer_reachability",
      "Tries a TCP connection (2 s limit) to each configured " + network +
          " peer and reports which answer. The development node does not speak the " + network +
          " protocol; this only shows whether the peer's port accepts connections.",
      {{"type", "object"}, {"properties", json::object()}},
      false,
      [network, peers, where_configured](const json&) -> Result<ToolOutput> {
        auto configured = peers();
        // A failing peer source fails the whole call before any connection is tried.
        if (!configured) return fail(configured.error());
        json results = json::array();
        for (const auto& peer : *configured) {
          // Peers of other networks are skipped, and once 16 results exist the remaining peers are
          // skipped without a connect attempt.
          if (peer.network != network || results.size() == kMaxPeersChecked) continue;
          const Reach reach = try_connect(peer);
          json result{{"peer", peer.host + ":" + std::to_string(peer.port)},
                      {"reachable", reach.reachable}};
          if (reach.reachable) {
            // Latency is rounded to one decimal: 12.345 ms becomes 12.3.
            result["latency_ms"] = std::round(reach.latency_ms * 10) / 10;
          } else {
            result["error"] = reach.error;
          }
          results.push_back(result);
        }
        json answer{{"network", network}, {"peers", results}, {"checked", results.size()}};
        if (results.empty()) {
          answer["note"] = "No " + network + " peer is configured: start the node with --peer " +
                           network + "=HOST:PORT or list peers in " + where_configured;
        }
        return ToolOutput{answer, {}};
      }};
}

}  // namespace

Result<std::vector<PeerAddress>> read_peers_file(const std::filesystem::path& file) {
  std::vector<PeerAddress> peers;
  std::ifstream in(file);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto start = line.find_first_not_of(" \t");
    // Leading spaces and tabs are skipped before the # test, so an indented comment line is
    // ignored too.
    if (start == std::string::npos || line[start] == '#') continue;
    // The trailing \r is trimmed so CRLF files parse; end cannot be npos here because start
    // already found a non-blank character.
    const auto end = line.find_last_not_of(" \t\r");
    auto peer = parse_peer(line.substr(start, end - start + 1));
    // The line number is 1-based and counts blank and comment lines, so it matches the file as
    // shown in an editor.
    if (!peer) return fail(file.string() + " line " + std::to_string(number) + ": " + peer.error());
    peers.push_back(*peer);
  }
  return peers;
}

void add_network_tools(ToolRegistry& registry, PeerSource peers, std::string where_configured) {
  registry.add(reachability_tool("kavren8", peers, where_configured));
  registry.add(reachability_tool("hxp", peers, where_configured));
}

}  // namespace devnode
