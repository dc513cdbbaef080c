// The node's tool catalogue and the one way a tool is called: arguments checked
// against the tool's schema, writes refused without confirmation, and repeated calls
// recognised by their idempotency key.
#pragma once

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "idempotency_store.h"
#include "result.h"
#include "tool_call.h"

namespace devnode {

/// What a tool answers: its result record, and a short text for the content item
/// (empty: the record itself as compact JSON).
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

/// How a call ended: a ToolResult (which may itself report the tool's failure), or a
/// refusal of the call as a whole with its message.
struct CallOutcome {
  enum class Kind { Answered, UnknownTool, KeyConflict, KeyBusy };
  Kind kind = Kind::Answered;
  nlohmann::json result;  // the ToolResult when answered
  std::string message;    // why it was refused otherwise
};

/// How long a duplicate of a write still running waits for its answer.
inline constexpr std::chrono::seconds kDuplicatePatience{30};

class ToolRegistry {
 public:
  explicit ToolRegistry(IdempotencyStore& keys) : keys_(keys) {}

  /// Adds a tool; names are unique.
  void add(Tool tool);

  /// {"tools": [descriptor...], "count": n}.
  [[nodiscard]] nlohmann::json listing() const;
  [[nodiscard]] const Tool* find(const std::string& name) const;
  [[nodiscard]] const std::vector<Tool>& tools() const { return tools_; }

  /// Runs one call: arguments checked, writes confirmed, keys honoured.
  CallOutcome call(const ToolCall& call);

  [[nodiscard]] std::uint64_t calls_served() const { return calls_served_; }
  [[nodiscard]] std::uint64_t calls_failed() const { return calls_failed_; }

 private:
  /// Validates and runs; `reached_tool` tells whether the tool itself ran.
  nlohmann::json run(const Tool& tool, const ToolCall& call, bool* reached_tool = nullptr);
  CallOutcome run_write_once(const Tool& tool, const ToolCall& call);

  IdempotencyStore& keys_;
  std::vector<Tool> tools_;
  std::unordered_map<std::string, std::size_t> index_;
  std::atomic<std::uint64_t> calls_served_{0};
  std::atomic<std::uint64_t> calls_failed_{0};
};

/// A ToolResult carrying a failure message.
nlohmann::json tool_error(const std::string& message);

}  // namespace devnode
