// The worker threads on which the slow host commands run.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace tavix {

/// An Asio run time on a fixed set of worker threads. Its lifetime is explicit: the
/// destructor stops the workers, joins them and destroys every unfinished task (whose
/// resources, child processes included, are released by their own destructors).
class TaskPool {
 public:
  explicit TaskPool(std::size_t threads = 2);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  /// The executor on which tasks and their I/O run.
  [[nodiscard]] asio::any_io_executor executor();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace tavix
