#include "tcp_probe.h"

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <memory>
#include <string>
#include <utility>

namespace tavix {
namespace {

constexpr std::string_view kInvalidUrl = "Invalid gateway URL";
constexpr std::string_view kCredentialsOrScheme =
    "HTTP(S) URL without embedded credentials required";
constexpr std::string_view kHostRequired = "Gateway host required";
constexpr std::string_view kPortRequired = "Gateway port required";

using asio::ip::tcp;

class ProbeAttempt : public std::enable_shared_from_this<ProbeAttempt> {
 public:
  ProbeAttempt(const asio::any_io_executor& executor, std::function<void(ProbeOutcome)> done)
      : strand_(asio::make_strand(executor)),
        resolver_(strand_),
        socket_(strand_),
        timer_(strand_),
        done_(std::move(done)) {}

  void start(GatewayAddress address, std::chrono::milliseconds time_limit) {
    asio::post(strand_, [self = shared_from_this(), address = std::move(address), time_limit] {
      self->started_ = std::chrono::steady_clock::now();
      self->timer_.expires_after(time_limit);
      self->timer_.async_wait([self](const asio::error_code& error) {
        if (!error) self->finish(false);
      });
      self->connect(address);
    });
  }

 private:
  void connect(const GatewayAddress& address) {
    auto self = shared_from_this();
    auto on_connect = [self](const asio::error_code& error, const tcp::endpoint&) {
      self->finish(!error);
    };
    if (address.host.kind == Host::Kind::ipv4) {
      endpoints_.push_back(tcp::endpoint(asio::ip::address_v4(address.host.ipv4), address.port));
      asio::async_connect(socket_, endpoints_, on_connect);
      return;
    }
    if (address.host.kind == Host::Kind::ipv6) {
      asio::ip::address_v6::bytes_type bytes;
      for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<unsigned char>(address.host.ipv6[i] >> 8);
        bytes[2 * i + 1] = static_cast<unsigned char>(address.host.ipv6[i] & 0xFF);
      }
      endpoints_.push_back(tcp::endpoint(asio::ip::address_v6(bytes), address.port));
      asio::async_connect(socket_, endpoints_, on_connect);
      return;
    }
    // A name: the system resolver first, then its addresses one after the other.
    resolver_.async_resolve(address.host.name, std::to_string(address.port),
                            tcp::resolver::numeric_service,
                            [self, on_connect](const asio::error_code& error,
                                               const tcp::resolver::results_type& results) {
                              if (self->finished_) return;
                              if (error || results.empty()) return self->finish(false);
                              asio::async_connect(self->socket_, results, on_connect);
                            });
  }

  void finish(bool reachable) {
    if (finished_) return;
    finished_ = true;
    // The connection, if any, is closed at once; nothing is sent on it.
    asio::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
    resolver_.cancel();
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    ProbeOutcome outcome;
    outcome.reachable = reachable;
    outcome.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    auto done = std::move(done_);
    done(outcome);
  }

  asio::strand<asio::any_io_executor> strand_;
  tcp::resolver resolver_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::vector<tcp::endpoint> endpoints_;
  std::function<void(ProbeOutcome)> done_;
  std::chrono::steady_clock::time_point started_;
  bool finished_ = false;
};

}  // namespace

Result<GatewayAddress> gateway_address(std::string_view endpoint) {
  auto url = parse_url(endpoint);
  if (!url) return fail(std::string(kInvalidUrl));
  if ((url->scheme != "http" && url->scheme != "https") || !url->username.empty() ||
      !url->password.empty()) {
    return fail(std::string(kCredentialsOrScheme));
  }
  if (!url->host) return fail(std::string(kHostRequired));
  const auto port = url->port ? url->port : default_port(url->scheme);
  if (!port) return fail(std::string(kPortRequired));
  return GatewayAddress{*url->host, *port};
}

void probe_tcp(const asio::any_io_executor& executor, GatewayAddress address,
               std::chrono::milliseconds time_limit, std::function<void(ProbeOutcome)> done) {
  std::make_shared<ProbeAttempt>(executor, std::move(done))->start(std::move(address), time_limit);
}

}  // namespace tavix
