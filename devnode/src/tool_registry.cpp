#include "tool_registry.h"

#include <stdexcept>

#include "crypto.h"
#include "json_schema.h"

namespace devnode {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxKeyLength = 200;

CallAnswer http_error(int status, std::string message) {
  return {status, json{{"error", std::move(message)}}};
}

json tool_success(const ToolOutput& output) {
  return json{
      {"content",
       json::array({{{"type", "text"},
                     {"text", output.text.empty() ? output.structured.dump(2) : output.text}}})},
      {"structuredContent", output.structured},
      {"isError", false}};
}

// Releases an idempotency key held while its call runs.
class InFlightKey {
 public:
  InFlightKey(std::mutex& mutex, std::set<std::string>& keys, std::string key)
      : mutex_(mutex), keys_(keys), key_(std::move(key)) {}
  InFlightKey(const InFlightKey&) = delete;
  InFlightKey& operator=(const InFlightKey&) = delete;
  ~InFlightKey() {
    if (key_.empty()) return;
    std::lock_guard lock(mutex_);
    keys_.erase(key_);
  }

 private:
  std::mutex& mutex_;
  std::set<std::string>& keys_;
  std::string key_;
};

}  // namespace

json tool_error(const std::string& message) {
  return json{{"content", json::array({{{"type", "text"}, {"text", message}}})}, {"isError", true}};
}

void ToolRegistry::add(Tool tool) {
  if (index_.contains(tool.name)) throw std::logic_error("two tools named " + tool.name);
  index_.emplace(tool.name, tools_.size());
  tools_.push_back(std::move(tool));
}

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

CallAnswer ToolRegistry::call(const std::string& body) {
  const json request = json::parse(body, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    return http_error(400,
                      "The request body must be a JSON object {name, arguments, confirm, "
                      "idempotency_key}");
  }
  const auto name = request.find("name");
  if (name == request.end() || !name->is_string()) return http_error(400, "name must be a string");
  const Tool* tool = find(name->get<std::string>());
  if (tool == nullptr) return http_error(404, "Unknown tool: " + name->get<std::string>());

  const json arguments = request.value("arguments", json::object());
  const auto confirm_field = request.find("confirm");
  if (confirm_field != request.end() && !confirm_field->is_boolean()) {
    return http_error(400, "confirm must be true or false");
  }
  const bool confirm = confirm_field != request.end() && confirm_field->get<bool>();
  std::string key;
  if (const auto field = request.find("idempotency_key");
      field != request.end() && !field->is_null()) {
    if (!field->is_string() || field->get_ref<const std::string&>().size() > kMaxKeyLength) {
      return http_error(400, "idempotency_key must be text of at most " +
                                 std::to_string(kMaxKeyLength) + " characters");
    }
    key = field->get<std::string>();
  }
  if (key.empty()) return run(*tool, arguments, confirm);

  // The same key with the same request is the same operation: answer it as before.
  const std::string request_digest = sha256_text(
      json{{"name", tool->name}, {"arguments", arguments}, {"confirm", confirm}}.dump());
  {
    auto session = database_.session();
    auto lookup = session.prepare("SELECT request_digest, result FROM idempotency WHERE key = ?");
    lookup.bind(1, key);
    if (lookup.step()) {
      if (lookup.text(0) != request_digest) {
        return http_error(409,
                          "Idempotency key " + key + " was already used for a different request");
      }
      ++calls_served_;
      return {200, json::parse(lookup.text(1))};
    }
  }
  if (!tool->destructive) return run(*tool, arguments, confirm);

  {
    std::lock_guard lock(in_flight_mutex_);
    if (!in_flight_keys_.insert(key).second) {
      return http_error(409, "A call with idempotency key " + key + " is still running");
    }
  }
  InFlightKey hold(in_flight_mutex_, in_flight_keys_, key);
  bool reached_tool = false;
  CallAnswer answer = run(*tool, arguments, confirm, &reached_tool);
  // Only calls that reached the tool are remembered: one refused for its arguments or
  // for want of confirmation changed nothing and may be sent again, corrected.
  if (reached_tool) {
    auto session = database_.session();
    session
        .prepare(
            "INSERT INTO idempotency (key, request_digest, result, created_at) "
            "VALUES (?, ?, ?, ?)")
        .bind(1, key)
        .bind(2, request_digest)
        .bind(3, answer.body.dump())
        .bind(4, clock_())
        .run();
  }
  return answer;
}

CallAnswer ToolRegistry::run(const Tool& tool, const json& arguments, bool confirm,
                             bool* reached_tool) {
  ++calls_served_;
  if (auto problem = schema_violation(tool.input_schema, arguments)) {
    ++calls_failed_;
    return {200, tool_error("Invalid arguments for " + tool.name + ": " + *problem)};
  }
  if (tool.destructive && !confirm) {
    ++calls_failed_;
    return {200, tool_error(tool.name + " changes data on the node and needs explicit "
                                        "confirmation: call it with confirm set to true")};
  }
  if (reached_tool != nullptr) *reached_tool = true;
  Result<ToolOutput> output = tool.handler(arguments);
  if (!output) {
    ++calls_failed_;
    return {200, tool_error(output.error())};
  }
  return {200, tool_success(*output)};
}

void ToolRegistry::forget_old_keys() {
  auto session = database_.session();
  session.prepare("DELETE FROM idempotency WHERE created_at < ?")
      .bind(1, clock_() - kIdempotencyRetentionMs)
      .run();
}

}  // namespace devnode
