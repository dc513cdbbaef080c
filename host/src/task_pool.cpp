#include "task_pool.h"

#include <algorithm>

namespace tavix {

TaskPool::TaskPool(std::size_t threads) : work_(asio::make_work_guard(io_)) {
  threads_.reserve(std::max<std::size_t>(threads, 1));
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

TaskPool::~TaskPool() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  // io_'s destructor now destroys the handlers that never ran.
}

asio::any_io_executor TaskPool::executor() { return io_.get_executor(); }

}  // namespace tavix
