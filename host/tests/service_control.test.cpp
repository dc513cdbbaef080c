#include "service_control.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "command_dispatcher.h"
#include "main_loop_stub.h"
#include "task_pool.h"
#include "temp_dir.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;

/// Points the host at a fake `systemctl` (never through PATH). Every call appends its
/// arguments to "calls.log"; what it prints and how it exits is up to each test.
class ServiceControlTest : public ::testing::Test {
 protected:
  /// The options of a Linux build whose `systemctl` is the fake.
  [[nodiscard]] ServiceControlOptions fake_options() const {
    ServiceControlOptions options;
    options.systemctl = (fake_dir_.path() / "systemctl").string();
    return options;
  }

  /// The fake: `body` runs after the call has been logged.
  void fake_systemctl(const std::string& body) {
    fake_dir_.write_script("systemctl", "echo \"$*\" >> \"$(dirname \"$0\")/calls.log\"\n" + body);
  }

  [[nodiscard]] std::string calls() const { return fake_dir_.read("calls.log"); }

  Result<ComponentStatus> manage(const std::string& name, const std::string& action) {
    return manage(name, action, fake_options());
  }

  Result<ComponentStatus> manage(const std::string& name, const std::string& action,
                                 const ServiceControlOptions& options) {
    std::promise<Result<ComponentStatus>> settled;
    manage_component(
        pool_.executor(), name, action,
        [&settled](Result<ComponentStatus> outcome) { settled.set_value(std::move(outcome)); },
        options);
    auto future = settled.get_future();
    EXPECT_EQ(future.wait_for(40s), std::future_status::ready);
    return future.get();
  }

  testing::TempDir fake_dir_;
  TaskPool pool_{2};
};

TEST_F(ServiceControlTest, StatusOfARunningUnitRunsOnlyTheQuery) {
  fake_systemctl("echo active\n");
  const auto outcome = manage("hxp", "status");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->name, "hxp");
  EXPECT_EQ(outcome->status, "active");
  EXPECT_EQ(outcome->port, 9050);
  EXPECT_EQ(outcome->message, "Observed systemd unit tavix-hxp.service");
  EXPECT_EQ(calls(), "is-active tavix-hxp.service\n");
}

TEST_F(ServiceControlTest, AnyStateWordIsAnAnswerWhateverTheExitStatus) {
  // is-active exits 3 for an inactive unit; only the printed word counts.
  fake_systemctl("echo inactive; echo 'some complaint' >&2; exit 3\n");
  const auto outcome = manage("nrs", "status");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->status, "inactive");
  EXPECT_EQ(outcome->port, 8185);
  EXPECT_EQ(outcome->message, "Observed systemd unit tavix-gateway.service");
}

TEST_F(ServiceControlTest, StartRunsTheOperationThenTheQuery) {
  fake_systemctl("case \"$1\" in is-active) printf '  activating\\r\\n' ;; esac\n");
  const auto outcome = manage("kavren8", "start");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->status, "activating");
  EXPECT_EQ(outcome->port, 8186);
  EXPECT_EQ(calls(), "start kavren8-cluster.service\nis-active kavren8-cluster.service\n");
}

TEST_F(ServiceControlTest, StopRunsTheOperationThenTheQuery) {
  fake_systemctl("case \"$1\" in is-active) echo inactive; exit 3 ;; esac\n");
  const auto outcome = manage("ostrel", "stop");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->status, "inactive");
  EXPECT_EQ(outcome->port, 8545);
  EXPECT_EQ(outcome->message, "Observed systemd unit tavix-ostrel-consensus.service");
  EXPECT_EQ(calls(),
            "stop tavix-ostrel-consensus.service\nis-active tavix-ostrel-consensus.service\n");
}

TEST_F(ServiceControlTest, AFailingOperationIsRejectedWithoutAQuery) {
  fake_systemctl(
      "case \"$1\" in start) echo 'Unit not found.' >&2; exit 5 ;; *) echo active ;; esac\n");
  const auto outcome = manage("brisle", "start");
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(),
            "Service operation rejected; verify installed unit and local privileges");
  EXPECT_EQ(calls(), "start tavix-brisle.service\n");
}

TEST_F(ServiceControlTest, AHungOperationTimesOut) {
  fake_systemctl("exec sleep 30\n");
  ServiceControlOptions options = fake_options();
  options.operation_time_limit = 300ms;
  const auto outcome = manage("hxp", "stop", options);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Service operation timed out");
  // Killed and reaped, even when a loaded machine had not yet run a line of the fake.
  EXPECT_TRUE(testing::no_child_left());
}

TEST_F(ServiceControlTest, AHungStatusQueryTimesOutAfterFiveSecondsAndIsGone) {
  fake_systemctl("echo $$ > \"$(dirname \"$0\")/query.pid\"\nexec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = manage("hxp", "status");
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Service status timed out");
  EXPECT_GE(elapsed, 5s);
  EXPECT_LT(elapsed, 7s);
  // Killed and reaped: neither running nor a zombie.
  EXPECT_TRUE(testing::process_is_gone(std::stoi(fake_dir_.read("query.pid"))));
}

TEST_F(ServiceControlTest, BlankOutputIsNoState) {
  for (const char* printed : {"", "   \\n\\t\\n", "\\342\\200\\203\\n"}) {  // the last: U+2003
    fake_systemctl(std::string("printf '") + printed + "'\n");
    const auto outcome = manage("hxp", "status");
    ASSERT_FALSE(outcome.ok()) << printed;
    EXPECT_EQ(outcome.error(), "Service state unavailable") << printed;
  }
}

TEST_F(ServiceControlTest, OutputThatIsNotUtf8IsReadWithReplacements) {
  fake_systemctl("printf 'act\\377ive\\n'\n");
  const auto outcome = manage("hxp", "status");
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->status, "act\xEF\xBF\xBDive");
}

TEST_F(ServiceControlTest, AMissingSystemctlCannotBeInvoked) {
  // The fake's path, and no fake there.
  const auto query = manage("hxp", "status");
  ASSERT_FALSE(query.ok());
  EXPECT_EQ(query.error(), "Cannot read service status");
  const auto operation = manage("hxp", "start");
  ASSERT_FALSE(operation.ok());
  EXPECT_EQ(operation.error(), "Cannot invoke system service manager");
}

TEST(ServiceControlOptionsTest, SystemctlIsStartedByItsAbsolutePath) {
  // Never looked up on PATH, where a directory the user controls could come first.
  EXPECT_EQ(ServiceControlOptions{}.systemctl, "/usr/bin/systemctl");
}

TEST_F(ServiceControlTest, NamesAreCheckedBeforeActionsAndNothingRuns) {
  fake_systemctl("echo active\n");
  struct Case {
    const char* name;
    const char* action;
    const char* error;
  };
  const Case cases[] = {
      {"HXP", "status", "Unknown component"},
      {"gateway", "start", "Unknown component"},
      {"tavix-hxp.service", "status", "Unknown component"},
      {"", "", "Unknown component"},
      {"nope", "restart", "Unknown component"},  // both wrong: the name decides
      {"hxp", "restart", "Invalid action"},
      {"hxp", "Status", "Invalid action"},
      {"hxp", "", "Invalid action"},
      {"hxp", "start ", "Invalid action"},
  };
  for (const auto& c : cases) {
    const auto outcome = manage(c.name, c.action);
    ASSERT_FALSE(outcome.ok()) << c.name << "/" << c.action;
    EXPECT_EQ(outcome.error(), c.error) << c.name << "/" << c.action;
  }
  EXPECT_EQ(calls(), "");
}

TEST_F(ServiceControlTest, ABuildWithoutSystemdRefusesEveryValidRequest) {
  fake_systemctl("echo active\n");
  ServiceControlOptions options = fake_options();
  options.systemd_build = false;
  const std::string refusal =
      "Local service management requires Linux systemd; use the configured native gateway on this "
      "platform";
  struct Case {
    const char* name;
    const char* action;
    std::string error;
  };
  const Case cases[] = {
      {"hxp", "status", refusal},
      {"nrs", "start", refusal},
      {"ostrel", "stop", refusal},
      {"hxp", "restart", "Invalid action"},
      {"HXP", "status", "Unknown component"},
      {"nope", "restart", "Unknown component"},
  };
  for (const auto& c : cases) {
    const auto outcome = manage(c.name, c.action, options);
    ASSERT_FALSE(outcome.ok()) << c.name << "/" << c.action;
    EXPECT_EQ(outcome.error(), c.error) << c.name << "/" << c.action;
  }
  EXPECT_EQ(calls(), "");
}

TEST_F(ServiceControlTest, NothingRunsOnTheCallingThread) {
  // The run time below is not running until the end: a call that started its child on
  // the caller's thread would show up in the log before then.
  fake_systemctl("echo active\n");
  asio::io_context run_time;
  std::optional<Result<ComponentStatus>> settled;
  manage_component(
      run_time.get_executor(), "hxp", "start",
      [&](Result<ComponentStatus> outcome) { settled = std::move(outcome); }, fake_options());
  for (int i = 0; i < 50 && calls().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(calls(), "");
  EXPECT_FALSE(settled.has_value());

  run_time.run();
  ASSERT_TRUE(settled.has_value());
  ASSERT_TRUE(settled->ok()) << settled->error();
  EXPECT_EQ(settled->value().status, "active");
  EXPECT_EQ(calls(), "start tavix-hxp.service\nis-active tavix-hxp.service\n");
}

TEST_F(ServiceControlTest, TheCommandRecordHasItsMembersInOrder) {
  fake_systemctl("echo active\n");
  testing::MainLoopStub loop;
  CommandDispatcher dispatcher(pool_.executor(), loop.poster(), "engine", fake_options());
  std::optional<Result<std::string>> settled;
  dispatcher.dispatch("manage_component",
                      nlohmann::json{{"name", "nrs"}, {"action", "status"}, {"x", 1}},
                      [&](Result<std::string> outcome) { settled = std::move(outcome); });
  ASSERT_TRUE(loop.run_until([&] { return settled.has_value(); }));
  ASSERT_TRUE(settled->ok()) << settled->error();
  EXPECT_EQ(
      settled->value(),
      R"({"name":"nrs","status":"active","port":8185,"message":"Observed systemd unit tavix-gateway.service"})");
}

TEST_F(ServiceControlTest, ASlowCallDoesNotHoldUpCallsAfterIt) {
  // The first call's query hangs for a while; a second call made after it still answers
  // at once, and the first one still answers later.
  fake_systemctl("case \"$2\" in tavix-hxp.service) sleep 2 ;; esac\necho active\n");
  testing::MainLoopStub loop;
  CommandDispatcher dispatcher(pool_.executor(), loop.poster(), "engine", fake_options());
  std::optional<Result<std::string>> slow;
  std::optional<Result<std::string>> quick;
  dispatcher.dispatch("manage_component", nlohmann::json{{"name", "hxp"}, {"action", "status"}},
                      [&](Result<std::string> outcome) { slow = std::move(outcome); });
  const auto started = std::chrono::steady_clock::now();
  dispatcher.dispatch("manage_component", nlohmann::json{{"name", "brisle"}, {"action", "status"}},
                      [&](Result<std::string> outcome) { quick = std::move(outcome); });
  ASSERT_TRUE(loop.run_until([&] { return quick.has_value(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_FALSE(slow.has_value());
  ASSERT_TRUE(loop.run_until([&] { return slow.has_value(); }));
  EXPECT_TRUE(slow->ok());
}

}  // namespace
}  // namespace tavix
