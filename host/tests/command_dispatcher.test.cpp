/*
 * Exercises CommandDispatcher through its two entry points: dispatch, which takes a command name
 * and JSON arguments, and dispatch_message, which takes a raw bridge message. It checks the exact
 * text each call settles with. The fixture builds the dispatcher over a two-thread TaskPool's
 * executor and a MainLoopStub's poster. call() dispatches, then runs the stub loop until the
 * completion callback has fired. Tests also check which commands settle before dispatch returns
 * and which settle through the poster back on the test thread. On Linux, one test checks that the
 * reported core count follows the process CPU affinity.
 */
#include "command_dispatcher.h"

#include <gtest/gtest.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "build_config.h"
#include "loopback.h"
#include "main_loop_stub.h"
#include "system_info.h"
#include "task_pool.h"

namespace tavix {
namespace {

using nlohmann::json;
using namespace std::string_view_literals;

// What one dispatch settled with: ok mirrors Result::ok(), text holds the value or the error, and
// thread is the thread that ran the callback, compared with the test thread to show where
// completion happened.
struct Settled {
  bool ok = false;
  std::string text;  // the JSON record or the error text
  std::thread::id thread;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // "TestEngine 1" is the engine name that get_system_info reports as its last member, checked in
  // SystemInfoRecordHasItsMembersInOrder.
  DispatcherTest() : dispatcher_(pool_.executor(), loop_.poster(), "TestEngine 1") {}

  /// Dispatches and runs the stand-in main loop until the call settles.
  Settled call(std::string_view command, const json& args) {
    // Stays empty until the callback runs; its becoming set is the condition run_until waits for.
    std::optional<Settled> settled;
    dispatcher_.dispatch(command, args, [&](Result<std::string> outcome) {
      settled = Settled{outcome.ok(), outcome.ok() ? outcome.value() : outcome.error(),
                        std::this_thread::get_id()};
    });
    // If the loop gives up before the callback runs, the failure is recorded here and value_or
    // hands back a default Settled (ok false, empty text), so the caller's checks fail instead of
    // reading an empty optional.
    EXPECT_TRUE(loop_.run_until([&] { return settled.has_value(); }))
        << command << " never settled";
    return settled.value_or(Settled{});
  }

  // Declared before dispatcher_ so that both exist when its constructor takes their executor and
  // poster; members are built in declaration order.
  TaskPool pool_{2};
  testing::MainLoopStub loop_;
  CommandDispatcher dispatcher_;
};

// Every refusal the bridge itself makes, in table order of the arguments: the first
// missing or non-string argument decides; later ones are not looked at.
TEST_F(DispatcherTest, RefusesUnknownNamesAndBadArguments) {
  struct Case {
    std::string_view command;
    json args;
    const char* error;
  };
  // Each case pairs a command and its arguments with the exact error text the call must settle
  // with.
  const Case cases[] = {
      // Names are exact and case-sensitive.
      {"Ping_Gateway", {{"endpoint", "http://127.0.0.1:1"}}, "command \"Ping_Gateway\" not found"},
      {"GET_SYSTEM_INFO", json::object(), "command \"GET_SYSTEM_INFO\" not found"},
      {"manage_component ", json::object(), "command \"manage_component \" not found"},
      {"", json::object(), "command \"\" not found"},
      {"open_devtools", json::object(), "command \"open_devtools\" not found"},
      // The name is quoted as JSON text: nothing in it can cut the text short.
      {"get_system_info\0"sv, json::object(), "command \"get_system_info\\u0000\" not found"},
      {"say \"hi\"", json::object(), "command \"say \\\"hi\\\"\" not found"},
      // ping_gateway
      {"ping_gateway", json::object(),
       "invalid argument \"endpoint\" of command \"ping_gateway\": missing required key "
       "\"endpoint\""},
      {"ping_gateway",
       {{"Endpoint", "http://x"}},
       "invalid argument \"endpoint\" of command \"ping_gateway\": missing required key "
       "\"endpoint\""},
      {"ping_gateway",
       {{"endpoint", 8185}},
       "invalid argument \"endpoint\" of command \"ping_gateway\": type must be string, but is "
       "number"},
      {"ping_gateway",
       {{"endpoint", nullptr}},
       "invalid argument \"endpoint\" of command \"ping_gateway\": type must be string, but is "
       "null"},
      {"ping_gateway",
       {{"endpoint", json::array({"http://x"})}},
       "invalid argument \"endpoint\" of command \"ping_gateway\": type must be string, but is "
       "array"},
      {"ping_gateway", json("http://127.0.0.1"),
       "invalid argument \"endpoint\" of command \"ping_gateway\": missing required key "
       "\"endpoint\""},
      // send_native_notification: title first, then body.
      {"send_native_notification", json::object(),
       "invalid argument \"title\" of command \"send_native_notification\": missing required key "
       "\"title\""},
      {"send_native_notification",
       {{"title", "t"}},
       "invalid argument \"body\" of command \"send_native_notification\": missing required key "
       "\"body\""},
      {"send_native_notification",
       {{"body", "b"}},
       "invalid argument \"title\" of command \"send_native_notification\": missing required key "
       "\"title\""},
      {"send_native_notification",
       {{"title", true}},
       "invalid argument \"title\" of command \"send_native_notification\": type must be string, "
       "but is boolean"},
      {"send_native_notification",
       {{"title", "t"}, {"body", json::object()}},
       "invalid argument \"body\" of command \"send_native_notification\": type must be string, "
       "but is object"},
      // manage_component: name first, then action.
      {"manage_component", json::object(),
       "invalid argument \"name\" of command \"manage_component\": missing required key \"name\""},
      {"manage_component",
       {{"action", "status"}},
       "invalid argument \"name\" of command \"manage_component\": missing required key \"name\""},
      {"manage_component",
       {{"name", "hxp"}},
       "invalid argument \"action\" of command \"manage_component\": missing required key "
       "\"action\""},
      {"manage_component",
       {{"name", 1}, {"action", 2}},
       "invalid argument \"name\" of command \"manage_component\": type must be string, but is "
       "number"},
      {"manage_component",
       {{"name", "hxp"}, {"action", 2}},
       "invalid argument \"action\" of command \"manage_component\": type must be string, but is "
       "number"},
      // Arguments are looked at before the component table: a wrong name with a missing
      // action is an argument error.
      {"manage_component",
       {{"name", "nope"}},
       "invalid argument \"action\" of command \"manage_component\": missing required key "
       "\"action\""},
  };
  // Every case goes through call(), so refusals are waited for whether they settle inline or
  // through the loop.
  for (const auto& c : cases) {
    const Settled settled = call(c.command, c.args);
    EXPECT_FALSE(settled.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(settled.text, c.error) << c.command << " " << c.args.dump();
  }
}

// Two string arguments pass validation, and the call then fails for want of a provider; empty
// strings and an extra non-string key such as "icon" are not refused.
TEST_F(DispatcherTest, NotificationWithBothArgumentsHasNoProvider) {
  for (const json& args :
       {json{{"title", "t"}, {"body", "b"}}, json{{"title", ""}, {"body", ""}, {"icon", 3}}}) {
    const Settled settled = call("send_native_notification", args);
    EXPECT_FALSE(settled.ok);
    EXPECT_EQ(settled.text, "Native notification provider is not configured");
  }
}

TEST_F(DispatcherTest, SystemInfoRecordHasItsMembersInOrder) {
  // The arguments are disregarded: an object, an extra key, null and a bare number all yield the
  // same record.
  for (const json& args : {json::object(), json{{"verbose", true}}, json(nullptr), json(42)}) {
    const Settled settled = call("get_system_info", args);
    ASSERT_TRUE(settled.ok) << settled.text;
    // Compared as text, not as parsed JSON, because the member order os, arch, client_version,
    // cores matters; cores varies by machine, so the prefix stops just before its value.
    const std::string expected_prefix = "{\"os\":\"" + std::string(build_os()) + "\",\"arch\":\"" +
                                        std::string(build_arch()) + "\",\"client_version\":\"" +
                                        build_config::kClientVersion + "\",\"cores\":";
    EXPECT_EQ(settled.text.substr(0, expected_prefix.size()), expected_prefix) << settled.text;
    EXPECT_TRUE(settled.text.ends_with(",\"native_engine\":\"TestEngine 1\"}")) << settled.text;
    // Parsed only to read cores, which must be at least one and equal to available_cores().
    const json record = json::parse(settled.text);
    EXPECT_GE(record["cores"].get<int>(), 1);
    EXPECT_EQ(record["cores"].get<unsigned>(), available_cores());
  }
}

TEST_F(DispatcherTest, QuickCommandsSettleAtOnceOnTheCallingThread) {
  // All three get the same title/body arguments; the callback must have run before dispatch
  // returns, and after the loop no task may be left queued on the loop.
  for (const char* command : {"get_system_info", "send_native_notification", "no_such_command"}) {
    bool settled = false;
    dispatcher_.dispatch(command, json{{"title", "t"}, {"body", "b"}},
                         [&](Result<std::string>) { settled = true; });
    EXPECT_TRUE(settled) << command;
  }
  EXPECT_EQ(loop_.pending(), 0u);
}

// Nothing listens on the bound port, so the ping comes back as a successful record with reachable
// false, not as an error.
TEST_F(DispatcherTest, SlowCommandsSettleThroughThePosterOnTheLoopThread) {
  testing::ClosedLoopbackPort closed;
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  // Overwritten right after dispatch returns; true only if the callback had already run by then,
  // which would mean ping_gateway did not complete through the loop.
  bool settled_inline = true;
  std::optional<Settled> settled;
  dispatcher_.dispatch("ping_gateway", json{{"endpoint", endpoint}}, [&](Result<std::string> r) {
    settled = Settled{r.ok(), r.ok() ? r.value() : r.error(), std::this_thread::get_id()};
  });
  settled_inline = settled.has_value();
  ASSERT_TRUE(loop_.run_until([&] { return settled.has_value(); }));
  EXPECT_FALSE(settled_inline);
  // The callback ran on the test thread, inside run_until, so the result was delivered through the
  // poster.
  EXPECT_EQ(settled->thread, std::this_thread::get_id());
  ASSERT_TRUE(settled->ok) << settled->text;
  // PingResult: endpoint, latency_ms, reachable, in that order, compact.
  EXPECT_TRUE(std::regex_match(
      settled->text,
      std::regex(
          R"(\{"endpoint":"http://127\.0\.0\.1:\d+/","latency_ms":\d+,"reachable":false\})")))
      << settled->text;
}

// Errors raised inside the slow commands themselves (the URL check of ping_gateway, the component
// lookup of manage_component) reach the callback verbatim and on the test thread.
TEST_F(DispatcherTest, SlowCommandErrorsAreTheCommandsOwnTexts) {
  const Settled ping = call("ping_gateway", {{"endpoint", "ftp://127.0.0.1/"}});
  EXPECT_FALSE(ping.ok);
  EXPECT_EQ(ping.text, "HTTP(S) URL without embedded credentials required");
  EXPECT_EQ(ping.thread, std::this_thread::get_id());

  // "HXP" is not found in the component table, so the call is refused with the command's own text
  // rather than an argument error.
  const Settled component = call("manage_component", {{"name", "HXP"}, {"action", "status"}});
  EXPECT_FALSE(component.ok);
  EXPECT_EQ(component.text, "Unknown component");
  EXPECT_EQ(component.thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, ARecordThatCannotBeWrittenIsARejection) {
  // Not reachable from the page (its text arrives as JSON), but a record that cannot be
  // written must still settle the call: with the writer's description.
  testing::ClosedLoopbackPort closed;
  // The endpoint ends in the raw byte 0xFF, which is not UTF-8; writing the ping record fails, and
  // the call settles with the writer's description, of which only the start is checked.
  const Settled settled =
      call("ping_gateway",
           {{"endpoint", "http://127.0.0.1:" + std::to_string(closed.port()) + "/\xFF"}});
  EXPECT_FALSE(settled.ok);
  EXPECT_TRUE(settled.text.starts_with("invalid UTF-8 byte")) << settled.text;
}

#if defined(__linux__)  // the Windows build's own test is in windows_commands.test.cpp
// Pins the process to the first CPU in its current affinity mask, expects one core, then restores
// the saved mask and expects its CPU count.
TEST(SystemInfo, CoresFollowTheProcessAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(available_cores(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(available_cores(), static_cast<unsigned>(CPU_COUNT(&saved)));
}
#endif

// dispatch_message parses the text and reads the command name before dispatching. A missing "args"
// becomes an empty object, so send_native_notification without args fails on "title". A missing or
// non-string name and unparseable text each get their own "malformed bridge message" prefix; only
// that start of the text is compared.
TEST_F(DispatcherTest, BridgeMessagesAreReadAsJson) {
  struct Case {
    const char* message;
    bool ok;
    const char* text_start;
  };
  const Case cases[] = {
      {R"({"command":"get_system_info","args":{}})", true, "{\"os\":"},
      // A call without arguments is a call with an empty argument object.
      {R"({"command":"get_system_info"})", true, "{\"os\":"},
      {R"({"command":"send_native_notification"})", false,
       "invalid argument \"title\" of command \"send_native_notification\""},
      {R"({"command":"nope","args":{}})", false, "command \"nope\" not found"},
      {R"({"args":{}})", false, "malformed bridge message: a command name is required"},
      {R"({"command":5})", false, "malformed bridge message: a command name is required"},
      {R"(not json)", false, "malformed bridge message: parse error"},
      // A lone surrogate cannot become UTF-8 text: the reader's description is the answer.
      {R"({"command":"ping_gateway","args":{"endpoint":"\ud800"}})", false,
       "malformed bridge message: parse error"},
  };
  for (const auto& c : cases) {
    std::optional<Settled> settled;
    dispatcher_.dispatch_message(c.message, [&](Result<std::string> r) {
      settled = Settled{r.ok(), r.ok() ? r.value() : r.error(), std::this_thread::get_id()};
    });
    // ASSERT rather than EXPECT, since the checks below dereference settled.
    ASSERT_TRUE(loop_.run_until([&] { return settled.has_value(); })) << c.message;
    EXPECT_EQ(settled->ok, c.ok) << c.message;
    EXPECT_TRUE(settled->text.starts_with(c.text_start)) << c.message << " -> " << settled->text;
  }
}

}  // namespace
}  // namespace tavix
