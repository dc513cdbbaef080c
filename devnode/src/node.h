// The development node: its data directory, secrets, database, object store and tool
// catalogue, opened together and closed together.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "clock.h"
#include "data_dir.h"
#include "database.h"
#include "idempotency_store.h"
#include "node_options.h"
#include "node_tools.h"
#include "object_store.h"
#include "tool_registry.h"

namespace devnode {

class Node {
 public:
  /// Opens the node over `options.data_dir` (the default when empty); fails with a
  /// message for the operator.
  static Result<std::unique_ptr<Node>> open(NodeOptions options, Clock clock = system_clock());
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  [[nodiscard]] const NodeOptions& options() const { return options_; }
  [[nodiscard]] const NodeSecrets& secrets() const { return secrets_; }
  [[nodiscard]] nlohmann::json status() const { return status_document(facts_); }
  ToolRegistry& tools() { return *tools_; }
  ObjectStore& objects() { return *objects_; }

  /// Ends expired upload leases and forgets old idempotency keys.
  void housekeeping();
  /// Runs `housekeeping` every `interval` on a thread of its own until the node closes.
  void start_housekeeping(std::chrono::milliseconds interval);

 private:
  Node(NodeOptions options, Clock clock, NodeSecrets secrets);

  NodeOptions options_;
  Clock clock_;
  NodeSecrets secrets_;
  NodeFacts facts_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<IdempotencyStore> keys_;
  std::unique_ptr<ObjectStore> objects_;
  std::unique_ptr<ToolRegistry> tools_;

  std::mutex housekeeping_mutex_;
  std::condition_variable housekeeping_wake_;
  bool closing_ = false;
  std::thread housekeeper_;
};

}  // namespace devnode
