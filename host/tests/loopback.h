// Test support: TCP listeners on the loopback interface only. Written with Asio's
// blocking sockets so that the same tests run on Linux and, under wine, on Windows.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavix::testing {

/// A listening socket on 127.0.0.1 (or ::1) with a system-chosen port. With
/// `accept_connections` a thread accepts and closes every connection; without it
/// connections stay in the accept queue.
class LoopbackListener {
 public:
  explicit LoopbackListener(bool accept_connections = true, int backlog = 1024, bool ipv6 = false)
      : acceptor_(context_) {
    using asio::ip::tcp;
    const tcp::endpoint local(ipv6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                   : asio::ip::address(asio::ip::address_v4::loopback()),
                              0);
    asio::error_code error;
    // No address reuse: the port is this listener's alone.
    acceptor_.open(local.protocol(), error);
    if (!error) acceptor_.bind(local, error);
    if (error) throw std::runtime_error(ipv6 ? "bind ::1" : "bind 127.0.0.1");
    acceptor_.listen(backlog, error);
    if (error) throw std::runtime_error("listen");
    endpoint_ = acceptor_.local_endpoint();
    if (accept_connections) {
      acceptor_thread_ = std::thread([this] {
        for (;;) {
          tcp::socket client(context_);
          asio::error_code accepted;
          acceptor_.accept(client, accepted);
          if (accepted || stopping_.load()) return;
          ++accepted_;
        }
      });
    }
  }

  ~LoopbackListener() {
    if (acceptor_thread_.joinable()) {
      // Closing a socket does not wake a thread blocked in accept on every system; one
      // more connection does.
      stopping_.store(true);
      asio::ip::tcp::socket waker(context_);
      asio::error_code ignored;
      waker.connect(endpoint_, ignored);
      acceptor_thread_.join();
    }
  }

  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  [[nodiscard]] std::uint16_t port() const { return endpoint_.port(); }
  [[nodiscard]] int accepted() const { return accepted_.load(); }

  /// Opens `count` connections that nobody accepts, filling the accept queue.
  void fill_accept_queue(int count) {
    for (int i = 0; i < count; ++i) {
      asio::ip::tcp::socket& filler = fillers_.emplace_back(context_);
      asio::error_code error;
      filler.connect(endpoint_, error);
      if (error) throw std::runtime_error("filling the accept queue");
    }
  }

 private:
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  asio::ip::tcp::endpoint endpoint_;
  std::thread acceptor_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::vector<asio::ip::tcp::socket> fillers_;
};

/// A loopback port with nothing listening on it: bound, never listened on, so no one
/// else gets it while the test runs.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort() : socket_(context_) {
    const asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
    asio::error_code error;
    socket_.open(local.protocol(), error);
    if (!error) socket_.bind(local, error);
    if (error) throw std::runtime_error("bind 127.0.0.1");
    port_ = socket_.local_endpoint().port();
  }
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
  std::uint16_t port_ = 0;
};

}  // namespace tavix::testing
