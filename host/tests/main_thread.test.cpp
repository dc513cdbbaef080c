#include "platform/gtk/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace tavix::gtk {
namespace {

/// Turns the default main context on the calling thread until `done` holds.
template <typename Done>
void iterate_until(Done done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Regression: with no loop running, a reply posted from a worker thread ran at once on
// that worker (g_main_context_invoke acquires a free context), where WebKit must not
// be touched.
TEST(MainThreadTest, ReplyPostedFromAWorkerWithNoLoopRunsLaterOnTheLoopThread) {
  std::optional<std::thread::id> ran_on;
  std::thread worker([&] { post_to_main_thread([&] { ran_on = std::this_thread::get_id(); }); });
  const std::thread::id worker_id = worker.get_id();
  worker.join();
  EXPECT_FALSE(ran_on.has_value()) << "ran inline on the posting thread";

  iterate_until([&] { return ran_on.has_value(); });
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
  EXPECT_NE(*ran_on, worker_id);
}

TEST(MainThreadTest, PostingOnTheLoopThreadQueuesTheTask) {
  bool ran = false;
  post_to_main_thread([&] { ran = true; });
  EXPECT_FALSE(ran);
  iterate_until([&] { return ran; });
}

TEST(MainThreadTest, TaskForAnOwnerThatIsGoneIsDroppedAndReleased) {
  auto owner = std::make_shared<int>(0);
  auto capture = std::make_shared<int>(0);
  const std::weak_ptr<int> capture_alive = capture;
  bool ran = false;
  bool marker = false;
  post_to_main_thread_while(owner, [&ran, capture = std::move(capture)] { ran = true; });
  owner.reset();  // the window closes before the loop reaches the reply
  post_to_main_thread([&] { marker = true; });
  iterate_until([&] { return marker; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(capture_alive.expired()) << "the dropped task's captures were not released";
}

TEST(MainThreadTest, TaskForALiveOwnerRuns) {
  auto owner = std::make_shared<int>(0);
  bool ran = false;
  post_to_main_thread_while(owner, [&] { ran = true; });
  iterate_until([&] { return ran; });
}

}  // namespace
}  // namespace tavix::gtk
