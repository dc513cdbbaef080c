#include "startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <thread>

namespace tavix {
namespace {

/// The thread `run_with_stack` ran its work on.
std::thread::id thread_of_work(std::size_t stack_bytes) {
  std::thread::id ran_on;
  EXPECT_TRUE(run_with_stack(stack_bytes, [&] { ran_on = std::this_thread::get_id(); }));
  return ran_on;
}

// Regression: the context was always built on a thread of its own, although the main
// thread's stack may already grow to the size asked for.
TEST(RunWithStack, RunsOnTheMainThreadWhenItsStackSuffices) {
  EXPECT_EQ(thread_of_work(256 * 1024), std::this_thread::get_id());
}

TEST(RunWithStack, StartsAThreadWhenTheStackLimitIsSmaller) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY) GTEST_SKIP() << "the stack limit is unlimited";
  EXPECT_NE(thread_of_work(limit.rlim_cur + 1024 * 1024), std::this_thread::get_id());
}

TEST(RunWithStack, StartsAThreadFromAnyThreadButTheMainOne) {
  // Another thread's stack is fixed when it is made, whatever the limit says.
  std::thread::id caller;
  std::thread::id ran_on;
  std::thread([&] {
    caller = std::this_thread::get_id();
    ran_on = thread_of_work(256 * 1024);
  }).join();
  EXPECT_NE(ran_on, caller);
}

}  // namespace
}  // namespace tavix
