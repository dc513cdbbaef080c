// The node's HTTP face: GET /api/gateway/status, GET /api/gateway/tools and
// POST /api/gateway/tools/call, served by a pool of worker threads.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <string>

#include "node.h"

namespace devnode {

/// The largest request body: one 16 KiB chunk in Base64 (21848 characters) with its
/// call envelope fits with room to spare.
inline constexpr std::size_t kMaxBodyBytes = 24 * 1024;

class GatewayServer {
 public:
  explicit GatewayServer(Node& node);

  /// Binds the listening socket; port 0 picks a free one. Fails with a message.
  Result<int> bind(const std::string& address, int port);
  /// Serves until `stop`; requests in flight are finished before it returns.
  void serve();
  /// Safe from any thread, also before or while `serve` starts.
  void stop();

 private:
  void route();

  Node& node_;
  httplib::Server server_;
  std::atomic<bool> serving_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> finished_{false};
};

}  // namespace devnode
