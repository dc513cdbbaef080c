#include "child_process.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "signal_watch.h"
#include "task_pool.h"
#include "temp_dir.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;

class ChildProcessTest : public ::testing::Test {
 protected:
  ChildOutcome run(std::vector<std::string> argv, std::chrono::milliseconds limit = 5s) {
    std::promise<ChildOutcome> settled;
    run_child_process(pool_.executor(), std::move(argv), limit,
                      [&settled](ChildOutcome outcome) { settled.set_value(std::move(outcome)); });
    auto future = settled.get_future();
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }

  testing::TempDir dir_;
  TaskPool pool_{2};
};

TEST_F(ChildProcessTest, CapturesBothStreamsAndTheExitStatus) {
  const auto script = dir_.write_script("both", "echo out; echo err >&2; exit 3\n");
  const auto outcome = run({script.string()});
  ASSERT_EQ(outcome.kind, ChildOutcome::Kind::exited);
  EXPECT_EQ(outcome.exit_status, 3);
  EXPECT_EQ(outcome.standard_output, "out\n");
  EXPECT_EQ(outcome.standard_error, "err\n");
}

TEST_F(ChildProcessTest, PassesArgumentsWithoutAShell) {
  // Were the arguments ever handed to a shell, the substitution would create the file.
  const auto marker = dir_.path() / "marker";
  const std::string hostile = "$(touch " + marker.string() + "); `touch " + marker.string() + "`";
  const auto outcome = run({"/usr/bin/printf", "%s|%s", hostile, "two words"});
  ASSERT_EQ(outcome.kind, ChildOutcome::Kind::exited);
  EXPECT_EQ(outcome.standard_output, hostile + "|two words");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ChildProcessTest, DrainsLargeOutputButKeepsOnlyTheCap) {
  // More than a pipe holds: the child blocks unless both streams are drained as it runs;
  // the host keeps the first 64 KiB of each and its memory does not grow with the rest.
  const auto outcome = run({"/bin/sh", "-c",
                            "head -c 300000 /dev/zero; echo done; head -c 70000 /dev/zero >&2; "
                            "printf x >&2; exit 4"});
  ASSERT_EQ(outcome.kind, ChildOutcome::Kind::exited);
  EXPECT_EQ(outcome.exit_status, 4);
  EXPECT_EQ(outcome.standard_output, std::string(kOutputCap, '\0'));
  EXPECT_EQ(outcome.standard_error, std::string(kOutputCap, '\0'));
}

TEST_F(ChildProcessTest, OutputBelowTheCapIsKeptWhole) {
  const auto outcome = run({"/bin/sh", "-c", "head -c 65535 /dev/zero; printf x"});
  ASSERT_EQ(outcome.kind, ChildOutcome::Kind::exited);
  EXPECT_EQ(outcome.standard_output, std::string(65535, '\0') + "x");
}

// Regression: a probe's socket (Asio opens sockets without close-on-exec) and any other
// descriptor the host held open were inherited by systemctl.
TEST_F(ChildProcessTest, TheChildInheritsNoDescriptorButTheStandardThree) {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_fds[2];
  ASSERT_GE(socket_fd, 0);
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string held = std::to_string(socket_fd) + " " + std::to_string(pipe_fds[0]) + " " +
                           std::to_string(pipe_fds[1]);
  const auto outcome = run(
      {"/bin/sh", "-c",
       "for fd in 0 1 2 " + held + "; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done; true"});
  ::close(socket_fd);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ASSERT_EQ(outcome.kind, ChildOutcome::Kind::exited);
  EXPECT_EQ(outcome.standard_output, "0 1 2 ");
}

TEST_F(ChildProcessTest, AMissingProgramCannotStart) {
  EXPECT_EQ(run({(dir_.path() / "absent").string()}).kind, ChildOutcome::Kind::start_failed);
  EXPECT_EQ(run({"tavix-no-such-program-on-path"}).kind, ChildOutcome::Kind::start_failed);
  // A bare name is not looked up on PATH.
  EXPECT_EQ(run({"sh", "-c", "true"}).kind, ChildOutcome::Kind::start_failed);
  EXPECT_EQ(run({}).kind, ChildOutcome::Kind::start_failed);
}

TEST_F(ChildProcessTest, ATimeOutKillsTheChildAndWhatItStarted) {
  // The script starts a grandchild that would keep the pipes open, then hangs itself.
  const auto script = dir_.write_script("hang", "sleep 30 &\necho $! > \"$0.grandchild\"\nwait\n");
  const auto started = std::chrono::steady_clock::now();
  const auto outcome = run({script.string()}, 300ms);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(outcome.kind, ChildOutcome::Kind::timed_out);
  EXPECT_GE(elapsed, 300ms);
  EXPECT_LT(elapsed, 3s);
  // Reaped before the outcome was reported: not even a zombie is left.
  EXPECT_TRUE(testing::no_child_left());
  // On a loaded machine the limit may end the script before it started the grandchild.
  const std::string written = dir_.read("hang.grandchild");
  if (!written.ends_with('\n')) return;
  const pid_t grandchild = std::stoi(written);
  // The grandchild was killed with the group; its reaping is up to init. Waits for it to
  // be dead, however slow the machine, short of its own 30 s ending it.
  for (int i = 0; i < 1250 && !testing::process_is_gone(grandchild); ++i) {
    std::this_thread::sleep_for(20ms);
    if (std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat"); stat) {
      std::string pid, name, state;
      stat >> pid >> name >> state;
      if (state == "Z") break;  // dead, waiting for its new parent to collect it
    }
  }
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string pid, name, state;
  if (stat >> pid >> name >> state) {
    EXPECT_EQ(state, "Z") << "the grandchild still runs";
  }
}

// Regression: a child that ended while what it started still held its output was reaped
// at once, and the time-out then signalled its process group by an id that the system
// may already have given to another process.
TEST_F(ChildProcessTest, ATimeOutNeverSignalsTheGroupOfAReapedChild) {
  const auto outcome = run({"/bin/sh", "-c", "sleep 30 & exit 0"}, 300ms);
  EXPECT_EQ(outcome.kind, ChildOutcome::Kind::timed_out);
  EXPECT_EQ(testing::group_signals_after_reaping(), 0u);
  EXPECT_TRUE(testing::no_child_left());
}

TEST_F(ChildProcessTest, AnAbandonedRunStillKillsAndReapsItsChild) {
  const auto script = dir_.write_script("hang", "echo $$ > \"$0.pid\"\nexec sleep 30\n");
  {
    TaskPool pool(1);
    run_child_process(pool.executor(), {script.string()}, 60s,
                      [](ChildOutcome) { ADD_FAILURE() << "an abandoned run reports nothing"; });
    // Waits for the child to have started, however slow the machine.
    for (int i = 0; i < 6000 && dir_.read("hang.pid").empty(); ++i)
      std::this_thread::sleep_for(10ms);
  }  // the pool shuts down with the child still running
  const std::string pid = dir_.read("hang.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(testing::process_is_gone(std::stoi(pid)));
}

}  // namespace
}  // namespace tavix
