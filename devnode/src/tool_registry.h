// The node's tool catalogue and the one way a tool is called: arguments checked
// against the tool's schema, writes refused without confirmation, and repeated calls
// recognised by their idempotency key.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "clock.h"
#include "database.h"
#include "result.h"

namespace devnode {

/// What a tool answers: its result record, and a short text for the content item
/// (empty: the record itself, pretty-printed).
struct ToolOutput {
  nlohmann::json structured = nlohmann::json::object();
  std::string text;
};

using ToolHandler = std::function<Result<ToolOutput>(const nlohmann::json& arguments)>;

struct Tool {
  std::string name;
  std::string description;
  nlohmann::json input_schema;
  /// A write: refused unless the call carries confirm true.
  bool destructive = false;
  ToolHandler handler;
};

/// The HTTP answer to a tool call: 200 with a ToolResult, or a failure status with
/// {"error": message}.
struct CallAnswer {
  int status = 200;
  nlohmann::json body;
};

/// How long a used idempotency key is remembered.
inline constexpr std::int64_t kIdempotencyRetentionMs = 24LL * 3600 * 1000;

class ToolRegistry {
 public:
  ToolRegistry(Database& database, Clock clock) : database_(database), clock_(std::move(clock)) {}

  /// Adds a tool; names are unique.
  void add(Tool tool);

  /// {"tools": [descriptor...], "count": n}.
  [[nodiscard]] nlohmann::json listing() const;
  [[nodiscard]] const Tool* find(const std::string& name) const;
  [[nodiscard]] const std::vector<Tool>& tools() const { return tools_; }

  /// Serves one POST /api/gateway/tools/call body.
  CallAnswer call(const std::string& body);

  /// Forgets idempotency keys older than the retention time.
  void forget_old_keys();

  [[nodiscard]] std::uint64_t calls_served() const { return calls_served_; }
  [[nodiscard]] std::uint64_t calls_failed() const { return calls_failed_; }

 private:
  /// Validates and runs; `reached_tool` tells whether the tool itself ran.
  CallAnswer run(const Tool& tool, const nlohmann::json& arguments, bool confirm,
                 bool* reached_tool = nullptr);

  Database& database_;
  Clock clock_;
  std::vector<Tool> tools_;
  std::unordered_map<std::string, std::size_t> index_;
  std::mutex in_flight_mutex_;
  std::set<std::string> in_flight_keys_;
  std::atomic<std::uint64_t> calls_served_{0};
  std::atomic<std::uint64_t> calls_failed_{0};
};

/// A ToolResult carrying a failure message.
nlohmann::json tool_error(const std::string& message);

}  // namespace devnode
