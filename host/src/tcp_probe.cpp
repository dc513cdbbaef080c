#include "tcp_probe.h"

#if defined(_WIN32)
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/address_v6.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "lookup_threads.h"
#include "wake_signal.h"

namespace tavix {
namespace {

constexpr std::string_view kInvalidUrl = "Invalid gateway URL";
constexpr std::string_view kCredentialsOrScheme =
    "HTTP(S) URL without embedded credentials required";
constexpr std::string_view kHostRequired = "Gateway host required";
constexpr std::string_view kPortRequired = "Gateway port required";

using asio::ip::tcp;

/// What a look-up hands back. Shared by the probe and the look-up's job, either of which
/// may outlive the other; the last one closes the signal. The job fills `endpoints`
/// before it raises the signal; the probe reads them only after it has seen `ready`.
struct LookupAnswer {
  WakeSignal wake;
  std::vector<tcp::endpoint> endpoints;
  std::atomic<bool> ready{false};
  std::atomic<bool> abandoned{false};  // the probe has ended: nobody wants the answer
};

/// Look-ups of every probe share these threads: a page that asks for thousands of
/// probes at once queues their look-ups rather than starting a thread for each.
LookupThreads& lookup_threads() {
  static LookupThreads threads(kMaxLookupThreads);
  return threads;
}

class ProbeAttempt : public std::enable_shared_from_this<ProbeAttempt> {
 public:
  ProbeAttempt(const asio::any_io_executor& executor, std::function<void(ProbeOutcome)> done,
               NameLookup lookup)
      : strand_(asio::make_strand(executor)),
        lookup_wake_(strand_),
        socket_(strand_),
        timer_(strand_),
        done_(std::move(done)),
        lookup_(std::move(lookup)) {}

  // The signal belongs to the answer, not to the wait watching it.
  ~ProbeAttempt() { stop_watching_lookup(); }

  ProbeAttempt(const ProbeAttempt&) = delete;
  ProbeAttempt& operator=(const ProbeAttempt&) = delete;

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
    // A name: resolved first, then its addresses tried one after the other.
    resolve(address.host.name, address.port, on_connect);
  }

  /// Runs the blocking look-up on the shared look-up threads (Asio's resolver runs every
  /// look-up of the run time on one internal thread, so one hung name would delay all
  /// others). The job holds only its share of the answer, so it may run after this
  /// probe, and the run time, are gone; it skips the look-up when the probe has ended
  /// before its turn came.
  template <typename OnConnect>
  void resolve(const std::string& name, std::uint16_t port, OnConnect on_connect) {
    answer_ = std::make_shared<LookupAnswer>();
    if (!answer_->wake.is_open() || lookup_wake_.watch(answer_->wake)) return finish(false);
    const bool queued = lookup_threads().submit([lookup = lookup_, name, port, answer = answer_] {
      if (answer->abandoned.load(std::memory_order_acquire)) return;
      answer->endpoints = lookup(name, port);
      answer->ready.store(true, std::memory_order_release);
      answer->wake.raise();
    });
    if (!queued) return finish(false);
    lookup_wake_.async_wait(
        [self = shared_from_this(), on_connect](const asio::error_code& waited) {
          if (waited || self->finished_ || !self->answer_->ready.load(std::memory_order_acquire)) {
            return self->finish(false);
          }
          if (self->answer_->endpoints.empty()) return self->finish(false);
          self->endpoints_ = std::move(self->answer_->endpoints);
          asio::async_connect(self->socket_, self->endpoints_, on_connect);
        });
  }

  void stop_watching_lookup() {
    if (answer_) answer_->abandoned.store(true, std::memory_order_release);
    lookup_wake_.stop();
  }

  void finish(bool reachable) {
    if (finished_) return;
    finished_ = true;
    // The connection, if any, is closed at once; nothing is sent on it.
    asio::error_code ignored;
    socket_.close(ignored);
    timer_.cancel();
    stop_watching_lookup();
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    ProbeOutcome outcome;
    outcome.reachable = reachable;
    outcome.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    auto done = std::move(done_);
    done(outcome);
  }

  asio::strand<asio::any_io_executor> strand_;
  WakeWait lookup_wake_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  std::vector<tcp::endpoint> endpoints_;
  std::function<void(ProbeOutcome)> done_;
  NameLookup lookup_;
  std::shared_ptr<LookupAnswer> answer_;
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

std::vector<tcp::endpoint> system_name_lookup(const std::string& name, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  std::vector<tcp::endpoint> endpoints;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  return endpoints;
}

void probe_tcp(const asio::any_io_executor& executor, GatewayAddress address,
               std::chrono::milliseconds time_limit, std::function<void(ProbeOutcome)> done,
               NameLookup lookup) {
  std::make_shared<ProbeAttempt>(executor, std::move(done), std::move(lookup))
      ->start(std::move(address), time_limit);
}

}  // namespace tavix
