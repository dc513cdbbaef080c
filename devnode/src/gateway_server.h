// The node's HTTP face: GET /api/gateway/status, GET /api/gateway/tools and
// POST /api/gateway/tools/call.
//
// GNU libmicrohttpd reads every connection without blocking on two event threads,
// within a fixed memory budget per connection and limits on connections per client and
// in all. The edge checks the Host, the Origin and (where needed) the token once per
// request, as soon as its head is in and before any body is kept; only whole,
// authenticated tool calls go on to the worker threads, so a stranger costs a bounded
// slot and no worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "node.h"
#include "request_deadlines.h"
#include "worker_pool.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace devnode {

/// The largest request body: one 16 KiB chunk in Base64 (21848 characters) with its
/// call envelope fits with room to spare.
inline constexpr std::size_t kMaxBodyBytes = 24 * 1024;
/// A refused request's body is read and dropped up to this size, so its answer is
/// not lost to a reset; a larger one closes the connection.
inline constexpr std::size_t kMaxDiscardedBodyBytes = 64 * 1024;
/// Memory that one connection may hold for its request head and buffers; a head that
/// does not fit is answered 431 by the HTTP layer.
inline constexpr std::size_t kConnectionMemoryBytes = 32 * 1024;
/// Header lines and their bytes that one request may carry.
inline constexpr std::size_t kMaxHeaders = 64;
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
inline constexpr unsigned kMaxConnections = 256;
inline constexpr unsigned kMaxConnectionsPerClient = 128;
/// A connection where nothing moves for this long is closed.
inline constexpr unsigned kIdleSeconds = 10;

class GatewayServer {
 public:
  explicit GatewayServer(Node& node);
  ~GatewayServer();
  GatewayServer(const GatewayServer&) = delete;
  GatewayServer& operator=(const GatewayServer&) = delete;

  /// Binds the listening socket; port 0 picks a free one. Fails with a message.
  Result<int> bind(const std::string& address, int port);
  /// Serves until `stop`; requests in flight are finished before it returns.
  void serve();
  /// Safe from any thread, also before or while `serve` starts.
  void stop();

  struct Exchange;

 private:
  friend struct GatewayEdge;

  Node& node_;
  int listen_fd_ = -1;
  WorkerPool workers_;
  RequestDeadlines deadlines_;
  MHD_Daemon* daemon_ = nullptr;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_requested_ = false;
  bool closing_ = false;
  std::size_t exchanges_ = 0;  // requests begun and not yet completed
};

}  // namespace devnode
