#include "tcp_probe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_dispatcher.h"
#include "loopback.h"
#include "main_loop_stub.h"
#include "task_pool.h"

namespace tavix {
namespace {

TEST(GatewayAddress, TakesTheHostAndTheExplicitOrDefaultPort) {
  struct Case {
    const char* endpoint;
    Host::Kind kind;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8185", Host::Kind::ipv4, 8185},
      {"HTTP://127.0.0.1:8185", Host::Kind::ipv4, 8185},
      // The scheme's default port when none is written, also when the default is written.
      {"http://gateway.example/api", Host::Kind::domain, 80},
      {"https://gateway.example", Host::Kind::domain, 443},
      {"https://gateway.example:443", Host::Kind::domain, 443},
      {"http://gateway.example:443", Host::Kind::domain, 443},
      // Leading and trailing spaces and controls are dropped, as the standard says.
      {"  \thttp://gateway.example \n", Host::Kind::domain, 80},
      {"http://[::1]:9", Host::Kind::ipv6, 9},
      {"http://0x7f.1:80", Host::Kind::ipv4, 80},
  };
  for (const auto& c : cases) {
    const auto address = gateway_address(c.endpoint);
    ASSERT_TRUE(address.ok()) << c.endpoint << ": " << address.error();
    EXPECT_EQ(address->host.kind, c.kind) << c.endpoint;
    EXPECT_EQ(address->port, c.port) << c.endpoint;
  }
}

TEST(GatewayAddress, RefusesWithTheFirstFailingCheck) {
  struct Case {
    const char* endpoint;
    const char* error;
  };
  const Case cases[] = {
      {"ftp://127.0.0.1/", "HTTP(S) URL without embedded credentials required"},
      {"ws://127.0.0.1/", "HTTP(S) URL without embedded credentials required"},
      {"file:///etc/hosts", "HTTP(S) URL without embedded credentials required"},
      {"javascript:alert(1)", "HTTP(S) URL without embedded credentials required"},
      {"http://user@127.0.0.1/", "HTTP(S) URL without embedded credentials required"},
      {"http://user:secret@127.0.0.1/", "HTTP(S) URL without embedded credentials required"},
      {"https://:secret@127.0.0.1/", "HTTP(S) URL without embedded credentials required"},
      {"ftp://user:secret@127.0.0.1/", "HTTP(S) URL without embedded credentials required"},
      // A bare host and port: "localhost" reads as a scheme; a digit cannot start one.
      {"localhost:8185", "HTTP(S) URL without embedded credentials required"},
      {"127.0.0.1:8185", "Invalid gateway URL"},
      {"not a url", "Invalid gateway URL"},
      {"", "Invalid gateway URL"},
      {"//127.0.0.1:8185", "Invalid gateway URL"},
      {"http://", "Invalid gateway URL"},
      {"http://127.0.0.1:99999", "Invalid gateway URL"},
      {"http://exa mple.com", "Invalid gateway URL"},
  };
  for (const auto& c : cases) {
    const auto address = gateway_address(c.endpoint);
    ASSERT_FALSE(address.ok()) << c.endpoint;
    EXPECT_EQ(address.error(), c.error) << c.endpoint;
  }
}

class ProbeTest : public ::testing::Test {
 protected:
  ProbeOutcome probe(std::string_view endpoint, std::chrono::milliseconds limit = kProbeTimeLimit) {
    auto address = gateway_address(endpoint);
    EXPECT_TRUE(address.ok()) << endpoint;
    std::promise<ProbeOutcome> settled;
    probe_tcp(pool_.executor(), address.value(), limit,
              [&settled](ProbeOutcome outcome) { settled.set_value(outcome); });
    auto future = settled.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  TaskPool pool_{2};
};

TEST_F(ProbeTest, ReachesALoopbackListenerAndClosesAtOnce) {
  testing::LoopbackListener listener;
  const auto outcome = probe("http://127.0.0.1:" + std::to_string(listener.port()));
  EXPECT_TRUE(outcome.reachable);
  EXPECT_LT(outcome.latency_ms, 1000u);
}

TEST_F(ProbeTest, ResolvesANameBeforeConnecting) {
  // localhost comes from the hosts file: nothing leaves the machine.
  testing::LoopbackListener listener;
  const auto outcome = probe("http://localhost:" + std::to_string(listener.port()));
  EXPECT_TRUE(outcome.reachable);
}

TEST_F(ProbeTest, ConnectsToAnIpv6Host) {
  std::optional<testing::LoopbackListener> listener;
  try {
    listener.emplace(true, 16, /*ipv6=*/true);
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback on this machine";
  }
  const auto outcome = probe("http://[::1]:" + std::to_string(listener->port()) + "/");
  EXPECT_TRUE(outcome.reachable);
}

TEST_F(ProbeTest, AClosedPortIsUnreachableAtOnce) {
  testing::ClosedLoopbackPort closed;
  const auto outcome = probe("https://127.0.0.1:" + std::to_string(closed.port()));
  EXPECT_FALSE(outcome.reachable);
  EXPECT_LT(outcome.latency_ms, 1000u);
}

TEST_F(ProbeTest, AnUnresolvableNameIsUnreachable) {
  // A 70-character label is a valid URL host but no DNS name: the resolver refuses it
  // without sending a query.
  const std::string label(70, 'a');
  const auto outcome = probe("http://" + label + ".invalid/");
  EXPECT_FALSE(outcome.reachable);
  EXPECT_LE(outcome.latency_ms, kProbeTimeLimit.count() + 500u);
}

// Regression: Asio resolves every name of the run time on one internal thread, so a
// look-up that hung held up every later probe of a name.
TEST_F(ProbeTest, AHungLookupDelaysNoOtherProbe) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> hang_entered;
  NameLookup lookup = [released, &hang_entered](const std::string& name, std::uint16_t port) {
    if (name == "hung.example") {
      hang_entered.set_value();
      released.wait();
      return std::vector<asio::ip::tcp::endpoint>{};
    }
    return system_name_lookup(name, port);
  };
  auto start = [&](std::string_view endpoint, std::promise<ProbeOutcome>& settled) {
    probe_tcp(
        pool_.executor(), gateway_address(endpoint).value(), std::chrono::minutes(1),
        [&settled](ProbeOutcome outcome) { settled.set_value(outcome); }, lookup);
  };

  std::promise<ProbeOutcome> hung;
  start("http://hung.example/", hung);
  hang_entered.get_future().wait();  // the first look-up is now stuck

  testing::LoopbackListener listener;
  std::promise<ProbeOutcome> loopback;
  start("http://localhost:" + std::to_string(listener.port()), loopback);
  auto loopback_done = loopback.get_future();
  ASSERT_EQ(loopback_done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the loopback probe waited for the hung look-up";
  EXPECT_TRUE(loopback_done.get().reachable);

  auto hung_done = hung.get_future();
  EXPECT_EQ(hung_done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(hung_done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(hung_done.get().reachable);
}

TEST_F(ProbeTest, ALookupStillRunningAtTheLimitIsAbandoned) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<ProbeOutcome> settled;
  probe_tcp(
      pool_.executor(), gateway_address("http://slow.example/").value(),
      std::chrono::milliseconds(300),
      [&settled](ProbeOutcome outcome) { settled.set_value(outcome); },
      [released](const std::string&, std::uint16_t) {
        released.wait();
        return std::vector<asio::ip::tcp::endpoint>{};
      });
  auto done = settled.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto outcome = done.get();
  EXPECT_FALSE(outcome.reachable);
  EXPECT_GE(outcome.latency_ms, 299u);
  release.set_value();  // the look-up thread ends on its own, after the probe
}

// Regression: every probe of a name started a thread of its own, so a page asking for
// thousands of probes at once started thousands of threads.
TEST_F(ProbeTest, ManyProbesShareABoundedSetOfLookupThreads) {
  constexpr std::size_t kProbes = 1000;
  constexpr auto kLimit = std::chrono::milliseconds(300);
  // Shared with the look-up threads, which end only after this test has released them.
  struct Hang {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> running{0};
    std::atomic<std::size_t> peak{0};
  };
  auto hang = std::make_shared<Hang>();
  NameLookup lookup = [hang](const std::string&, std::uint16_t) {
    const std::size_t now = ++hang->running;
    std::size_t seen = hang->peak.load();
    while (now > seen && !hang->peak.compare_exchange_weak(seen, now)) {
    }
    hang->released.wait();
    --hang->running;
    return std::vector<asio::ip::tcp::endpoint>{};
  };
  auto settled = std::make_shared<std::vector<std::promise<ProbeOutcome>>>(kProbes);
  for (std::size_t i = 0; i < kProbes; ++i) {
    probe_tcp(
        pool_.executor(), gateway_address("http://hung.example/").value(), kLimit,
        [settled, i](ProbeOutcome outcome) { (*settled)[i].set_value(outcome); }, lookup);
  }
  // Every probe still ends at its limit, whether its look-up hung or never got a turn.
  std::size_t ended = 0;
  for (auto& promise : *settled) {
    auto done = promise.get_future();
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) break;
    const auto outcome = done.get();
    EXPECT_FALSE(outcome.reachable);
    EXPECT_GE(outcome.latency_ms, 299u);
    ++ended;
  }
  EXPECT_EQ(ended, kProbes);
  EXPECT_GE(hang->peak.load(), 1u);
  EXPECT_LE(hang->peak.load(), kMaxLookupThreads);
  hang->release.set_value();
}

TEST_F(ProbeTest, AnAttemptNeverAcceptedIsAbandonedAfterTheLimit) {
  // Backlog 0 admits one queued connection; once it is taken, Linux drops further SYNs,
  // so the probe's connect hangs until the limit.
  testing::LoopbackListener listener(/*accept_connections=*/false, /*backlog=*/0);
  listener.fill_accept_queue(1);
  const auto outcome = probe("http://127.0.0.1:" + std::to_string(listener.port()));
  EXPECT_FALSE(outcome.reachable);
  EXPECT_GE(outcome.latency_ms, 3990u);
  EXPECT_LT(outcome.latency_ms, 4500u);
}

TEST_F(ProbeTest, TheLimitCoversTheWholeAttempt) {
  testing::LoopbackListener listener(false, 0);
  listener.fill_accept_queue(1);
  const auto outcome =
      probe("http://127.0.0.1:" + std::to_string(listener.port()), std::chrono::milliseconds(300));
  EXPECT_FALSE(outcome.reachable);
  EXPECT_GE(outcome.latency_ms, 299u);
  EXPECT_LT(outcome.latency_ms, 1000u);
}

TEST(PingGatewayCommand, EchoesTheArgumentUnchanged) {
  TaskPool pool(2);
  testing::MainLoopStub loop;
  CommandDispatcher dispatcher(pool.executor(), loop.poster(), "engine");
  testing::LoopbackListener listener;
  // Capital scheme, trailing path: the record repeats the text as given, not the URL.
  const std::string endpoint =
      "HTTP://127.0.0.1:" + std::to_string(listener.port()) + "/Status?x#y";
  std::optional<Result<std::string>> settled;
  dispatcher.dispatch("ping_gateway", nlohmann::json{{"endpoint", endpoint}},
                      [&](Result<std::string> outcome) { settled = std::move(outcome); });
  ASSERT_TRUE(loop.run_until([&] { return settled.has_value(); }));
  ASSERT_TRUE(settled->ok()) << settled->error();
  const auto record = nlohmann::json::parse(settled->value());
  EXPECT_EQ(record["endpoint"], endpoint);
  EXPECT_EQ(record["reachable"], true);
  EXPECT_TRUE(record["latency_ms"].is_number_unsigned());
}

}  // namespace
}  // namespace tavix
