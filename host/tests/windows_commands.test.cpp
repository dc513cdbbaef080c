// The Windows build's own command answers, through the dispatcher as the bridge calls it:
// what get_system_info names, that manage_component refuses every valid request without
// reaching for a service manager, and that ping_gateway works over Winsock.
#include <gtest/gtest.h>
#include <windows.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "command_dispatcher.h"
#include "loopback.h"
#include "main_loop_stub.h"
#include "system_info.h"
#include "task_pool.h"

namespace tavix {
namespace {

using nlohmann::json;

constexpr char kNeedsSystemd[] =
    "Local service management requires Linux systemd; use the configured native gateway on "
    "this platform";

struct Settled {
  bool ok = false;
  std::string text;  // the JSON record or the error text
};

class WindowsCommandTest : public ::testing::Test {
 protected:
  /// Dispatches and runs the stand-in main loop until the call settles.
  Settled call(const CommandDispatcher& dispatcher, std::string_view command, const json& args) {
    std::optional<Settled> settled;
    dispatcher.dispatch(command, args, [&](Result<std::string> outcome) {
      settled = Settled{outcome.ok(), outcome.ok() ? outcome.value() : outcome.error()};
    });
    EXPECT_TRUE(loop_.run_until([&] { return settled.has_value(); }))
        << command << " never settled";
    return settled.value_or(Settled{});
  }

  Settled call(std::string_view command, const json& args) {
    return call(dispatcher_, command, args);
  }

  TaskPool pool_{2};
  testing::MainLoopStub loop_;
  CommandDispatcher dispatcher_{pool_.executor(), loop_.poster(), "TestEngine 1"};
};

TEST_F(WindowsCommandTest, SystemInfoNamesWindowsOn64BitX86) {
  const Settled settled = call("get_system_info", json::object());
  ASSERT_TRUE(settled.ok) << settled.text;
  const json record = json::parse(settled.text);
  EXPECT_EQ(record["os"], "windows");
  EXPECT_EQ(record["arch"], "x86_64");
  EXPECT_GE(record["cores"].get<unsigned>(), 1u);
}

TEST(WindowsSystemInfo, CoresFollowTheProcessAffinity) {
  const HANDLE process = ::GetCurrentProcess();
  DWORD_PTR saved = 0;
  DWORD_PTR system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(process, &saved, &system));
  const DWORD_PTR lowest = saved & (~saved + 1);
  ASSERT_TRUE(::SetProcessAffinityMask(process, lowest));
  EXPECT_EQ(available_cores(), 1u);
  ASSERT_TRUE(::SetProcessAffinityMask(process, saved));
  EXPECT_EQ(available_cores(),
            static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(saved))));
}

// The table and action checks come first and keep their texts; every request that passes
// them gets the fixed refusal. The options claim a systemd build and name a service
// manager: a build that could still reach one would answer differently.
TEST_F(WindowsCommandTest, ManageComponentRefusesEveryValidRequest) {
  ServiceControlOptions claims_systemd;
  claims_systemd.systemd_build = true;
  claims_systemd.systemctl = "C:\\windows\\system32\\cmd.exe";
  const CommandDispatcher dispatcher(pool_.executor(), loop_.poster(), "TestEngine 1",
                                     claims_systemd);
  struct Case {
    const char* name;
    const char* action;
    const char* error;
  };
  const Case cases[] = {
      {"hxp", "status", kNeedsSystemd},
      {"brisle", "start", kNeedsSystemd},
      {"nrs", "stop", kNeedsSystemd},
      {"kavren8", "status", kNeedsSystemd},
      {"ostrel", "start", kNeedsSystemd},
      {"hxp", "restart", "Invalid action"},  // the action is checked before the system
      {"hxp", "Status", "Invalid action"},
      {"HXP", "status", "Unknown component"},             // keys are case-sensitive
      {"tavix-gateway", "restart", "Unknown component"},  // the name is checked first
  };
  for (const auto& c : cases) {
    const Settled settled =
        call(dispatcher, "manage_component", {{"name", c.name}, {"action", c.action}});
    EXPECT_FALSE(settled.ok) << c.name << " " << c.action;
    EXPECT_EQ(settled.text, c.error) << c.name << " " << c.action;
  }
}

TEST_F(WindowsCommandTest, PingReachesALoopbackListenerOverWinsock) {
  testing::LoopbackListener listener;
  // The scheme in capitals is normalised for the probe and echoed unchanged.
  const std::string endpoint = "HTTP://127.0.0.1:" + std::to_string(listener.port()) + "/";
  const Settled settled = call("ping_gateway", {{"endpoint", endpoint}});
  ASSERT_TRUE(settled.ok) << settled.text;
  const json record = json::parse(settled.text);
  EXPECT_EQ(record["endpoint"], endpoint);
  EXPECT_EQ(record["reachable"], true);
}

TEST_F(WindowsCommandTest, PingResolvesANameWithTheSystemResolver) {
  testing::LoopbackListener listener;
  const Settled settled =
      call("ping_gateway", {{"endpoint", "http://localhost:" + std::to_string(listener.port())}});
  ASSERT_TRUE(settled.ok) << settled.text;
  EXPECT_EQ(json::parse(settled.text)["reachable"], true);
}

TEST_F(WindowsCommandTest, PingToAClosedPortIsUnreachable) {
  testing::ClosedLoopbackPort closed;
  const Settled settled =
      call("ping_gateway", {{"endpoint", "http://127.0.0.1:" + std::to_string(closed.port())}});
  ASSERT_TRUE(settled.ok) << settled.text;
  const json record = json::parse(settled.text);
  EXPECT_EQ(record["reachable"], false);
  EXPECT_LT(record["latency_ms"].get<std::uint64_t>(), 4000u);
}

}  // namespace
}  // namespace tavix
