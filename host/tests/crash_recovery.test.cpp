#include "crash_recovery.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

using namespace std::chrono_literals;
using Action = CrashRecovery::Action;

TEST(CrashRecovery, ReloadsOnceAndShowsTheMessageWhenThePageDiesAgainSoon) {
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  struct Step {
    std::chrono::seconds at;
    Action action;
  };
  const Step steps[] = {
      {0s, Action::reload},         // the first crash: reload
      {29s, Action::show_message},  // again within 30 s: stop reloading
      {30s, Action::show_message},  // and again: still the message
      {120s, Action::reload},       // long after: a fresh start deserves a reload
      {151s, Action::reload},       // 31 s later: not soon
  };
  CrashRecovery recovery;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.at.count());
    EXPECT_EQ(recovery.on_crash(start + step.at), step.action);
  }
}

}  // namespace
}  // namespace tavix
