/*
 * Turns a request body into a ToolCall in two stages. parse_bounded_json scans the raw text for
 * bracket depth and parses it only when it stays within kMaxJsonDepth. parse_tool_call then checks
 * each known member and returns a message fit for a 400 at the first bad one.
 */
#include "tool_call.h"

namespace devnode {

namespace {

using nlohmann::json;

// The deepest nesting of arrays and objects in the text, counting brackets outside
// strings; stops early once past `limit`.
int nesting_depth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  // A backslash inside a string skips the next character, so an escaped quote does not end the
  // string and brackets after it stay uncounted; [[1]] gives 2.
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

Result<json> parse_bounded_json(std::string_view text) {
  if (nesting_depth(text, kMaxJsonDepth) > kMaxJsonDepth) {
    return fail("The request body nests arrays and objects deeper than " +
                std::to_string(kMaxJsonDepth) + " levels");
  }
  // With no callback and exceptions turned off, invalid JSON yields a discarded value instead of a
  // throw.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return fail("The request body is not JSON");
  return parsed;
}

Result<ToolCall> parse_tool_call(std::string_view body) {
  auto parsed = parse_bounded_json(body);
  if (!parsed) return fail(parsed.error());
  json& request = *parsed;
  if (!request.is_object()) {
    return fail(
        "The request body must be a JSON object {name, arguments, confirm, idempotency_key}");
  }
  ToolCall call;
  const auto name = request.find("name");
  if (name == request.end() || !name->is_string()) return fail("name must be a string");
  call.name = name->get<std::string>();
  // Any JSON value is taken as arguments without a type check here; when the member is absent, the
  // empty-object default stays.
  if (const auto arguments = request.find("arguments"); arguments != request.end()) {
    call.arguments = std::move(*arguments);
  }
  if (const auto confirm = request.find("confirm"); confirm != request.end()) {
    if (!confirm->is_boolean()) return fail("confirm must be true or false");
    call.confirm = confirm->get<bool>();
  }
  // A null key counts as absent, and the length limit counts bytes of the string, since size()
  // counts bytes.
  if (const auto key = request.find("idempotency_key"); key != request.end() && !key->is_null()) {
    if (!key->is_string() || key->get_ref<const std::string&>().size() > kMaxIdempotencyKeyLength) {
      return fail("idempotency_key must be text of at most " +
                  std::to_string(kMaxIdempotencyKeyLength) + " characters");
    }
    call.idempotency_key = key->get<std::string>();
  }
  return call;
}

}  // namespace devnode
