#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>

extern char** environ;

namespace tavix {
namespace {

/// Closes a descriptor it owns unless the descriptor has been handed on.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  OwnedFd read_end;
  OwnedFd write_end;
};

std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{OwnedFd(fds[0]), OwnedFd(fds[1])};
}

/// Spawns the child: stdin from /dev/null, stdout and stderr into the pipes, every other
/// descriptor closed (the host's sockets and pipes are none of its business), in a
/// process group of its own so that a time-out can kill whatever it started as well.
std::optional<pid_t> spawn(const std::vector<std::string>& args, int out_fd, int err_fd) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  sigset_t no_signals;
  sigset_t default_signals;
  sigemptyset(&no_signals);
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  bool ready =
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, out_fd, 1) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, err_fd, 2) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
      posix_spawnattr_setpgroup(&attributes, 0) == 0 &&
      posix_spawnattr_setsigmask(&attributes, &no_signals) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &default_signals) == 0 &&
      posix_spawnattr_setflags(
          &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  pid_t pid = -1;
  if (ready) {
    ready = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!ready) return std::nullopt;
  return pid;
}

class ChildRun : public std::enable_shared_from_this<ChildRun> {
 public:
  using Strand = asio::strand<asio::any_io_executor>;

  ChildRun(const asio::any_io_executor& executor, ChildCallback done)
      : strand_(asio::make_strand(executor)),
        out_(strand_),
        err_(strand_),
        exit_watch_(strand_),
        timer_(strand_),
        done_(std::move(done)) {}

  ~ChildRun() {
    // Abandoned (the run time shut down) before the child was reaped: leave no process
    // and no zombie behind.
    if (pid_ > 0 && !reaped_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;

  void start(const std::vector<std::string>& argv, std::chrono::milliseconds time_limit) {
    auto out_pipe = make_pipe();
    auto err_pipe = make_pipe();
    if (argv.empty() || !out_pipe || !err_pipe)
      return finish_early(ChildOutcome::Kind::start_failed);
    auto pid = spawn(argv, out_pipe->write_end.get(), err_pipe->write_end.get());
    if (!pid) return finish_early(ChildOutcome::Kind::start_failed);
    pid_ = *pid;
    // Only the child may hold the write ends, or the reads would never see the end.
    out_pipe->write_end.reset();
    err_pipe->write_end.reset();

    // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    OwnedFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (pidfd.get() < 0) {
      // Without a pidfd the exit cannot be awaited without a thread; give up on the child.
      ::kill(-pid_, SIGKILL);
      reap();
      return finish_early(ChildOutcome::Kind::start_failed);
    }
    asio::error_code ec;
    out_.assign(out_pipe->read_end.release(), ec);
    if (!ec) err_.assign(err_pipe->read_end.release(), ec);
    if (!ec) exit_watch_.assign(pidfd.release(), ec);
    if (ec) {
      ::kill(-pid_, SIGKILL);
      reap();
      return finish_early(ChildOutcome::Kind::read_failed);
    }

    auto self = shared_from_this();
    asio::post(strand_, [self, time_limit] {
      self->timer_.expires_after(time_limit);
      self->timer_.async_wait([self](const asio::error_code& error) {
        if (!error) self->on_time_out();
      });
      self->exit_watch_.async_wait(asio::posix::stream_descriptor::wait_read,
                                   [self](const asio::error_code& error) { self->on_exit(error); });
      self->read_more(self->out_, self->out_buffer_, self->outcome_.standard_output,
                      self->out_open_);
      self->read_more(self->err_, self->err_buffer_, self->outcome_.standard_error,
                      self->err_open_);
    });
  }

 private:
  using Buffer = std::array<char, 4096>;

  void finish_early(ChildOutcome::Kind kind) {
    early_end_ = kind;
    asio::post(strand_, [self = shared_from_this()] { self->complete(); });
  }

  void read_more(asio::posix::stream_descriptor& pipe, Buffer& buffer, std::string& sink,
                 bool& open) {
    pipe.async_read_some(asio::buffer(buffer), [self = shared_from_this(), &pipe, &buffer, &sink,
                                                &open](const asio::error_code& error,
                                                       std::size_t size) {
      if (self->completed_ || self->timed_out_) return;
      // Past the cap the output is read and dropped, so a chatty
      // child neither blocks nor grows the host's memory.
      sink.append(buffer.data(), std::min(size, kOutputCap - std::min(kOutputCap, sink.size())));
      if (!error) return self->read_more(pipe, buffer, sink, open);
      open = false;
      if (error != asio::error::eof) {
        self->read_failed_ = true;
        self->kill_child();
      }
      self->maybe_complete();
    });
  }

  /// The child has ended but stays a zombie, unreaped, until the run completes: while it
  /// is one, its process id, and so its group id, cannot be given to another process,
  /// and the time-out may still signal the group safely.
  void on_exit(const asio::error_code& error) {
    if (error == asio::error::operation_aborted) return;
    exited_ = true;
    maybe_complete();
  }

  void on_time_out() {
    if (completed_) return;
    timed_out_ = true;
    kill_child();
    if (exited_) return complete();
    // The kill is certain; the completion follows when the pidfd reports the exit.
  }

  void kill_child() {
    // Never once reaped: the ids may belong to someone else by then.
    if (!reaped_) {
      // The whole group: a shell script's own children hold the pipes too.
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
    }
    asio::error_code ignored;
    out_.close(ignored);
    err_.close(ignored);
    out_open_ = false;
    err_open_ = false;
  }

  void reap() {
    if (reaped_ || pid_ <= 0) return;
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(pid_, &status, 0);
    } while (result < 0 && errno == EINTR);
    reaped_ = true;
    outcome_.exit_status = (result == pid_ && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  }

  void maybe_complete() {
    if (completed_ || !exited_) return;
    if (timed_out_ || read_failed_ || (!out_open_ && !err_open_)) complete();
  }

  void complete() {
    if (completed_) return;
    completed_ = true;
    if (exited_) reap();  // at once: the child has ended
    asio::error_code ignored;
    timer_.cancel();
    exit_watch_.close(ignored);
    out_.close(ignored);
    err_.close(ignored);
    outcome_.kind = early_end_     ? *early_end_
                    : timed_out_   ? ChildOutcome::Kind::timed_out
                    : read_failed_ ? ChildOutcome::Kind::read_failed
                                   : ChildOutcome::Kind::exited;
    if (outcome_.kind != ChildOutcome::Kind::exited) {
      outcome_.standard_output.clear();
      outcome_.standard_error.clear();
    }
    auto done = std::move(done_);
    done(std::move(outcome_));
  }

  Strand strand_;
  asio::posix::stream_descriptor out_;
  asio::posix::stream_descriptor err_;
  asio::posix::stream_descriptor exit_watch_;
  asio::steady_timer timer_;
  ChildCallback done_;
  ChildOutcome outcome_;
  Buffer out_buffer_{};
  Buffer err_buffer_{};
  std::optional<ChildOutcome::Kind> early_end_;
  pid_t pid_ = -1;
  bool out_open_ = true;
  bool err_open_ = true;
  bool exited_ = false;
  bool reaped_ = false;
  bool timed_out_ = false;
  bool read_failed_ = false;
  bool completed_ = false;
};

}  // namespace

void run_child_process(const asio::any_io_executor& executor, std::vector<std::string> argv,
                       std::chrono::milliseconds time_limit, ChildCallback done) {
  auto run = std::make_shared<ChildRun>(executor, std::move(done));
  run->start(argv, time_limit);
}

}  // namespace tavix
