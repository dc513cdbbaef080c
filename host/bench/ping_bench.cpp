// 1000 concurrent ping_gateway calls through the dispatcher to a loopback listener,
// with a GLib main loop turning meanwhile. Prints the total time and the longest stall
// of the main loop; asserts nothing.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "command_dispatcher.h"
#include "platform/gtk/main_thread.h"
#include "task_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Converts any clock duration to fractional milliseconds for printing.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A loopback TCP server on a port the kernel picks. Its thread accepts and at once closes every
// connection, so each probe connects and nothing more.
struct Listener {
  int fd = -1;
  int port = 0;
  std::thread acceptor;
  std::atomic<int> accepted{0};

  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
      std::perror("listener");
      std::exit(1);
    }
    // The bind asked for port 0, so the chosen port is read back from the socket.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    acceptor = std::thread([this] {
      for (;;) {
        const int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return;
        ++accepted;
        ::close(client);
      }
    });
  }
  // Shutting the socket down makes the blocked accept fail, which ends the acceptor thread so join
  // can return. The descriptor is closed only after that.
  ~Listener() {
    ::shutdown(fd, SHUT_RDWR);
    acceptor.join();
    ::close(fd);
  }
};

// Shared through a pointer by the heartbeat, the start callback and every reply callback. It lives
// on main's stack for the whole loop run.
struct Run {
  int calls = 1000;
  int settled = 0;
  int reachable = 0;
  int failed = 0;
  Clock::time_point started;
  Clock::time_point finished;
  Clock::time_point last_tick;
  Clock::duration longest_stall{};
  Clock::duration dispatch_time{};
  GMainLoop* loop = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  Run run;
  if (argc > 1) run.calls = std::atoi(argv[1]);
  Listener listener;
  tavix::TaskPool pool(2);
  tavix::CommandDispatcher dispatcher(pool.executor(), tavix::gtk::post_to_main_thread, "bench");
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(listener.port) + "/";

  run.loop = g_main_loop_new(nullptr, FALSE);
  // A 1 ms heartbeat: the longest gap between beats is the longest stall of the loop.
  g_timeout_add(
      1,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Run*>(data);
        const auto now = Clock::now();
        if (now - r->last_tick > r->longest_stall) r->longest_stall = now - r->last_tick;
        r->last_tick = now;
        return G_SOURCE_CONTINUE;
      },
      &run);

  // The start callback's pointers all refer to locals of main, which outlive g_main_loop_run.
  struct Start {
    Run* run;
    const tavix::CommandDispatcher* dispatcher;
    const std::string* endpoint;
  } start{&run, &dispatcher, &endpoint};
  // Queued at G_PRIORITY_DEFAULT instead of the idle default, so it is not held back behind
  // ordinary default-priority sources such as the heartbeat.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<Start*>(data);
        Run* r = s->run;
        // The heartbeat's baseline and record are reset here, discarding beats taken before the
        // calls start. The next beat's gap therefore includes the time spent blocking in this
        // dispatch loop.
        r->started = Clock::now();
        r->last_tick = r->started;
        r->longest_stall = {};
        for (int i = 0; i < r->calls; ++i) {
          s->dispatcher->dispatch("ping_gateway", nlohmann::json{{"endpoint", *s->endpoint}},
                                  [r](tavix::Result<std::string> outcome) {
                                    ++r->settled;
                                    if (!outcome.ok()) {
                                      ++r->failed;
                                    } else if (outcome.value().ends_with("\"reachable\":true}")) {
                                      ++r->reachable;
                                    }
                                    // The last reply to settle stops the loop and marks the end of
                                    // the total time.
                                    if (r->settled == r->calls) {
                                      r->finished = Clock::now();
                                      g_main_loop_quit(r->loop);
                                    }
                                  });
        }
        // This is only the main-thread time to issue all calls; their completion arrives later
        // through the loop.
        r->dispatch_time = Clock::now() - r->started;
        return G_SOURCE_REMOVE;
      },
      &start, nullptr);

  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);

  std::printf("ping_gateway calls            %d\n", run.calls);
  std::printf("reachable / failed            %d / %d\n", run.reachable, run.failed);
  std::printf("total time                    %.1f ms (goal < 1000 ms)\n",
              ms(run.finished - run.started));
  std::printf("dispatching the calls         %.1f ms of main-thread time\n", ms(run.dispatch_time));
  std::printf("longest main loop stall       %.1f ms (goal < 16 ms)\n", ms(run.longest_stall));
  return 0;
}
