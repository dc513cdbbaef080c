#include "command_dispatcher.h"

#include <array>
#include <asio/post.hpp>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "service_control.h"
#include "system_info.h"
#include "tcp_probe.h"

namespace tavix {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kNoProvider = "Native notification provider is not configured";

/// nlohmann's messages start with "[json.exception.type_error.302] "; the reason
/// follows.
std::string reader_description(const json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

/// Takes the arguments `names` in order; the first missing or non-string one ends the
/// call with the bridge's argument error.
Result<std::vector<std::string>> take_arguments(std::string_view command,
                                                std::span<const std::string_view> names,
                                                const json& args) {
  std::vector<std::string> values;
  for (std::string_view name : names) {
    const std::string key(name);
    auto refuse = [&](const std::string& reason) {
      return fail("invalid argument \"" + key + "\" of command \"" + std::string(command) +
                  "\": " + reason);
    };
    if (!args.is_object() || !args.contains(key)) {
      return refuse("missing required key \"" + key + "\"");
    }
    try {
      values.push_back(args.at(key).get<std::string>());
    } catch (const json::exception& error) {
      return refuse(reader_description(error));
    }
  }
  return values;
}

/// The record as compact JSON, or the writer's description of why it cannot be written.
Result<std::string> write_record(const ordered_json& record) {
  try {
    return record.dump();
  } catch (const json::exception& error) {
    return fail(reader_description(error));
  }
}

}  // namespace

CommandDispatcher::CommandDispatcher(asio::any_io_executor workers, MainThreadPoster post,
                                     std::string native_engine, ServiceControlOptions services)
    : workers_(std::move(workers)),
      post_(std::move(post)),
      native_engine_(std::move(native_engine)),
      services_(std::move(services)) {}

CommandReply CommandDispatcher::settle_on_main_thread(CommandReply reply) const {
  // Slow commands finish on a worker thread; WebKit wants the reply on the main thread.
  return [post = post_, reply = std::move(reply)](Result<std::string> outcome) {
    post([reply, outcome = std::move(outcome)]() mutable { reply(std::move(outcome)); });
  };
}

void CommandDispatcher::dispatch(std::string_view command, const json& args,
                                 CommandReply reply) const {
  if (command == "get_system_info") {
    const SystemInfo info = system_info(native_engine_);
    ordered_json record;
    record["os"] = info.os;
    record["arch"] = info.arch;
    record["client_version"] = info.client_version;
    record["cores"] = info.cores;
    record["native_engine"] = info.native_engine;
    return reply(write_record(record));
  }

  if (command == "send_native_notification") {
    static constexpr std::array<std::string_view, 2> kNames{"title", "body"};
    auto taken = take_arguments(command, kNames, args);
    if (!taken) return reply(fail(taken.error()));
    return reply(fail(std::string(kNoProvider)));
  }

  if (command == "ping_gateway") {
    static constexpr std::array<std::string_view, 1> kNames{"endpoint"};
    auto taken = take_arguments(command, kNames, args);
    if (!taken) return reply(fail(taken.error()));
    auto settle = settle_on_main_thread(std::move(reply));
    asio::post(workers_, [workers = workers_, endpoint = std::move(taken->front()), settle] {
      auto address = gateway_address(endpoint);
      if (!address) return settle(fail(address.error()));
      probe_tcp(workers, std::move(*address), kProbeTimeLimit,
                [endpoint, settle](ProbeOutcome outcome) {
                  ordered_json record;
                  record["endpoint"] = endpoint;
                  record["latency_ms"] = outcome.latency_ms;
                  record["reachable"] = outcome.reachable;
                  settle(write_record(record));
                });
    });
    return;
  }

  if (command == "manage_component") {
    static constexpr std::array<std::string_view, 2> kNames{"name", "action"};
    auto taken = take_arguments(command, kNames, args);
    if (!taken) return reply(fail(taken.error()));
    auto settle = settle_on_main_thread(std::move(reply));
    auto& values = taken.value();
    manage_component(
        workers_, std::move(values[0]), std::move(values[1]),
        [settle](Result<ComponentStatus> outcome) {
          if (!outcome) return settle(fail(outcome.error()));
          ordered_json record;
          record["name"] = outcome->name;
          record["status"] = outcome->status;
          record["port"] = outcome->port;
          record["message"] = outcome->message;
          settle(write_record(record));
        },
        services_);
    return;
  }

  // The name is quoted as a JSON string: a name with a NUL or a quote in it still reaches
  // the page whole, since the page side takes the text only up to its first NUL.
  const std::string quoted =
      json(std::string(command)).dump(-1, ' ', false, json::error_handler_t::replace);
  reply(fail("command " + quoted + " not found"));
}

void CommandDispatcher::dispatch_message(std::string_view message, CommandReply reply) const {
  json parsed;
  try {
    parsed = json::parse(message);
  } catch (const json::exception& error) {
    return reply(fail("malformed bridge message: " + reader_description(error)));
  }
  if (!parsed.is_object() || !parsed.contains("command") || !parsed["command"].is_string()) {
    return reply(fail("malformed bridge message: a command name is required"));
  }
  static const json kNoArguments = json::object();
  const auto args = parsed.find("args");
  dispatch(parsed["command"].get<std::string>(), args != parsed.end() ? *args : kNoArguments,
           std::move(reply));
}

}  // namespace tavix
