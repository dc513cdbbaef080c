/*
 * Cuts connections whose client takes too long to send a request. Each connection is registered
 * with opened, which returns a heap object. The caller hands it to received when a request has
 * arrived, to answered when a reply is sent and the wait restarts, and finally to closed, which
 * frees it. A watcher thread started by the constructor scans these objects under the shared mutex
 * and shuts down the socket of any that has waited longer than the deadline.
 */
#include "request_deadlines.h"

#include <sys/socket.h>

#include <algorithm>

namespace devnode {

RequestDeadlines::RequestDeadlines(std::chrono::milliseconds deadline)
    : deadline_(deadline), watcher_([this] { watch(); }) {}

RequestDeadlines::~RequestDeadlines() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  watcher_.join();
  // Connections never passed to closed are freed here, only after the watcher has stopped.
  for (auto* connection : connections_) delete connection;
}

RequestDeadlines::Connection* RequestDeadlines::opened(int fd) {
  auto* connection = new Connection{fd, Clock::now(), true, false};
  std::lock_guard lock(mutex_);
  connections_.insert(connection);
  return connection;
}

void RequestDeadlines::closed(Connection* connection) {
  if (connection == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    connections_.erase(connection);
  }
  delete connection;
}

void RequestDeadlines::received(Connection* connection) {
  if (connection == nullptr) return;
  std::lock_guard lock(mutex_);
  connection->receiving = false;
}

void RequestDeadlines::answered(Connection* connection) {
  if (connection == nullptr) return;
  std::lock_guard lock(mutex_);
  connection->receiving = true;
  connection->waiting_since = Clock::now();
}

void RequestDeadlines::watch() {
  // Checked a few times per deadline: a late client is cut at most a quarter late.
  const auto period = std::max(std::chrono::milliseconds(20), deadline_ / 4);
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, period, [this] { return stopping_; })) {
    const auto now = Clock::now();
    for (auto* connection : connections_) {
      if (connection->receiving && !connection->cut &&
          now - connection->waiting_since > deadline_) {
        // The server sees the end of the stream and closes the connection itself.
        ::shutdown(connection->fd, SHUT_RDWR);
        connection->cut = true;
      }
    }
  }
}

}  // namespace devnode
