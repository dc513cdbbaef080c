// Test support: TCP listeners on the loopback interface only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tavix::testing {

/// A listening socket on 127.0.0.1 (or ::1) with a kernel-chosen port. With
/// `accept_connections` a thread accepts and closes every connection; without it
/// connections stay in the accept queue.
class LoopbackListener {
 public:
  explicit LoopbackListener(bool accept_connections = true, int backlog = 1024, bool ipv6 = false) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    if (ipv6) {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_addr = in6addr_loopback;
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind ::1");
      }
    } else {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        throw std::runtime_error("bind 127.0.0.1");
      }
    }
    if (::listen(fd_, backlog) != 0) throw std::runtime_error("listen");
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    if (accept_connections) {
      acceptor_ = std::thread([this] {
        for (;;) {
          const int client = ::accept(fd_, nullptr, nullptr);
          if (client < 0) return;  // the listener was shut down
          ++accepted_;
          ::close(client);
        }
      });
    }
  }

  ~LoopbackListener() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accepting thread
    if (acceptor_.joinable()) acceptor_.join();
    for (int fd : fillers_) ::close(fd);
    ::close(fd_);
  }

  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int accepted() const { return accepted_.load(); }

  /// Opens `count` connections that nobody accepts, filling the accept queue.
  void fill_accept_queue(int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(port_);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("filling the accept queue");
      }
      fillers_.push_back(fd);
    }
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<int> accepted_{0};
  std::vector<int> fillers_;
};

/// A loopback port with nothing listening on it: bound, never listened on, so no one
/// else gets it while the test runs.
class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~ClosedLoopbackPort() { ::close(fd_); }
  ClosedLoopbackPort(const ClosedLoopbackPort&) = delete;
  ClosedLoopbackPort& operator=(const ClosedLoopbackPort&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tavix::testing
