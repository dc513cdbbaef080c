/*
 * Keeps tools in a vector with a name-to-position index and routes each call by its idempotency
 * key. A call without a key runs directly, and a destructive call with a key runs at most once
 * through run_write_once. A read with a key is answered from the store only when that key already
 * holds an answer. run checks the schema and confirmation before the handler and keeps the served
 * and failed counters.
 */
#include "tool_registry.h"

#include <stdexcept>

#include "crypto.h"
#include "json_schema.h"

namespace devnode {

namespace {

using nlohmann::json;

// With no text, the record's compact JSON becomes the content item's text, so a client reading
// only content still gets the result.
json tool_success(const ToolOutput& output) {
  return json{
      {"content",
       json::array({{{"type", "text"},
                     {"text", output.text.empty() ? output.structured.dump() : output.text}}})},
      {"structuredContent", output.structured},
      {"isError", false}};
}

CallOutcome answered(json result) { return {CallOutcome::Kind::Answered, std::move(result), {}}; }

CallOutcome refused(CallOutcome::Kind kind, std::string message) {
  return {kind, json(), std::move(message)};
}

}  // namespace

// A failure result carries no structuredContent, only the message as text.
json tool_error(const std::string& message) {
  return json{{"content", json::array({{{"type", "text"}, {"text", message}}})}, {"isError", true}};
}

void ToolRegistry::add(Tool tool) {
  // The duplicate check throws before either container changes, so the index_ positions stay in
  // step with tools_. find returns pointers into tools_, so a later add may move what they point
  // at.
  if (index_.contains(tool.name)) throw std::logic_error("two tools named " + tool.name);
  index_.emplace(tool.name, tools_.size());
  tools_.push_back(std::move(tool));
}

// readOnlyHint is the inverse of destructive, and every tool is announced as idempotent.
json ToolRegistry::listing() const {
  json tools = json::array();
  for (const auto& tool : tools_) {
    tools.push_back({{"name", tool.name},
                     {"description", tool.description},
                     {"inputSchema", tool.input_schema},
                     {"annotations",
                      {{"destructiveHint", tool.destructive},
                       {"readOnlyHint", !tool.destructive},
                       {"idempotentHint", true}}}});
  }
  return json{{"tools", tools}, {"count", tools_.size()}};
}

const Tool* ToolRegistry::find(const std::string& name) const {
  const auto found = index_.find(name);
  return found == index_.end() ? nullptr : &tools_[found->second];
}

CallOutcome ToolRegistry::call(const ToolCall& call) {
  const Tool* tool = find(call.name);
  if (tool == nullptr) return refused(CallOutcome::Kind::UnknownTool, "Unknown tool: " + call.name);
  if (call.idempotency_key.empty()) return answered(run(*tool, call));
  if (tool->destructive) return run_write_once(*tool, call);

  // A read is not recorded, but a key used before for a write still means that write.
  const std::string request_digest = sha256_text(
      json{{"name", tool->name}, {"arguments", call.arguments}, {"confirm", call.confirm}}.dump());
  // The digest covers name, arguments and confirm, so the same key with the same arguments but a
  // different confirm is a conflict. A replayed answer still counts as a served call.
  const auto seen = keys_.look_up(call.idempotency_key, request_digest);
  if (seen.claim == IdempotencyStore::Claim::Conflict) {
    return refused(CallOutcome::Kind::KeyConflict, "Idempotency key " + call.idempotency_key +
                                                       " was already used for a different request");
  }
  if (seen.claim == IdempotencyStore::Claim::Answered) {
    ++calls_served_;
    return answered(json::parse(seen.answer));
  }
  return answered(run(*tool, call));
}

// The same key with the same request is the same operation: the first call takes the
// key and runs; a duplicate answers the first result, waiting for it when it is still
// being made.
CallOutcome ToolRegistry::run_write_once(const Tool& tool, const ToolCall& call) {
  const std::string& key = call.idempotency_key;
  const std::string request_digest = sha256_text(
      json{{"name", tool.name}, {"arguments", call.arguments}, {"confirm", call.confirm}}.dump());
  // Free and Taken both fall through to run the tool under the key. Answered replays the stored
  // text, which parses as JSON because it was written by result.dump().
  const auto claim = keys_.claim(key, request_digest, kDuplicatePatience);
  switch (claim.claim) {
    case IdempotencyStore::Claim::Conflict:
      return refused(CallOutcome::Kind::KeyConflict,
                     "Idempotency key " + key + " was already used for a different request");
    case IdempotencyStore::Claim::Busy:
      return refused(CallOutcome::Kind::KeyBusy,
                     "A call with idempotency key " + key + " is still running");
    case IdempotencyStore::Claim::Answered:
      ++calls_served_;
      return answered(json::parse(claim.answer));
    case IdempotencyStore::Claim::Free:
    case IdempotencyStore::Claim::Taken:
      break;
  }
  ClaimedKey held(keys_, key);
  bool reached_tool = false;
  json result = run(tool, call, &reached_tool);
  // Only calls that reached the tool are remembered: one refused for its arguments or
  // for want of confirmation changed nothing and may be sent again, corrected.
  if (reached_tool) {
    // reached_tool is set just before the handler runs, so a handler failure is remembered like a
    // success, and a duplicate gets the same error back.
    held.complete(result.dump());
  } else {
    held.abandon();
  }
  return answered(std::move(result));
}

json ToolRegistry::run(const Tool& tool, const ToolCall& call, bool* reached_tool) {
  ++calls_served_;
  // The schema is checked before confirmation, so a write with bad arguments reports them even
  // when confirm is false. Each early return counts as both served and failed.
  if (auto problem = schema_violation(tool.input_schema, call.arguments)) {
    ++calls_failed_;
    return tool_error("Invalid arguments for " + tool.name + ": " + *problem);
  }
  if (tool.destructive && !call.confirm) {
    ++calls_failed_;
    return tool_error(tool.name +
                      " changes data on the node and needs explicit confirmation: call it with "
                      "confirm set to true");
  }
  if (reached_tool != nullptr) *reached_tool = true;
  Result<ToolOutput> output = tool.handler(call.arguments);
  if (!output) {
    ++calls_failed_;
    return tool_error(output.error());
  }
  return tool_success(*output);
}

}  // namespace devnode
