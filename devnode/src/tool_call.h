// One POST /api/gateway/tools/call request as the server hands it to the tool
// registry: parsed from JSON at the edge, with its nesting bounded.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result.h"

namespace devnode {

/// Deeper JSON is refused before it is built: nesting costs stack and answer size.
inline constexpr int kMaxJsonDepth = 64;
inline constexpr std::size_t kMaxIdempotencyKeyLength = 200;

struct ToolCall {
  std::string name;
  nlohmann::json arguments = nlohmann::json::object();
  bool confirm = false;
  std::string idempotency_key;  // empty: none given
};

/// Parses JSON text, refusing nesting deeper than `kMaxJsonDepth`.
Result<nlohmann::json> parse_bounded_json(std::string_view text);

/// {name, arguments, confirm, idempotency_key}; fails with the message for a 400.
Result<ToolCall> parse_tool_call(std::string_view body);

}  // namespace devnode
