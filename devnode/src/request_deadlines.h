// The deadline for a request to arrive whole: from the moment a connection is ready
// for a request (just opened, or its last answer sent) until the request's head and
// body are in, at most `deadline` may pass. A client that dribbles header lines, or
// sits idle, is cut off then, whatever it sends meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace devnode {

class RequestDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  /// One connection as the watch sees it; owned by the watch between `opened` and
  /// `closed`.
  struct Connection {
    int fd = -1;
    Clock::time_point waiting_since;
    bool receiving = true;  // false while its request is served or answered
    bool cut = false;
  };

  explicit RequestDeadlines(std::chrono::milliseconds deadline);
  ~RequestDeadlines();
  RequestDeadlines(const RequestDeadlines&) = delete;
  RequestDeadlines& operator=(const RequestDeadlines&) = delete;

  Connection* opened(int fd);
  /// Called before the server closes the socket, so the watch never touches a
  /// descriptor that may already name another connection.
  void closed(Connection* connection);
  /// The request is in: the clock stops until it is answered.
  void received(Connection* connection);
  /// The answer is sent: the clock starts again for the next request.
  void answered(Connection* connection);

 private:
  void watch();

  const std::chrono::milliseconds deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::set<Connection*> connections_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace devnode
