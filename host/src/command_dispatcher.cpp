#include "command_dispatcher.h"

#include <asio/post.hpp>
#include <memory>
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

using Arguments = std::vector<std::string>;

ordered_json system_info_record(const std::string& native_engine) {
  const SystemInfo info = system_info(native_engine);
  ordered_json record;
  record["os"] = info.os;
  record["arch"] = info.arch;
  record["client_version"] = info.client_version;
  record["cores"] = info.cores;
  record["native_engine"] = info.native_engine;
  return record;
}

void get_system_info(const CommandContext& context, Arguments, CommandReply reply) {
  reply(write_record(system_info_record(context.native_engine)));
}

void send_native_notification(const CommandContext&, Arguments, CommandReply reply) {
  reply(fail(std::string(kNoProvider)));
}

void ping_gateway(const CommandContext& context, Arguments arguments, CommandReply reply) {
  auto settle = context.on_main_thread(std::move(reply));
  asio::post(context.workers,
             [workers = context.workers, endpoint = std::move(arguments[0]), settle] {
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
}

void manage_component_command(const CommandContext& context, Arguments arguments,
                              CommandReply reply) {
  auto settle = context.on_main_thread(std::move(reply));
  manage_component(
      context.workers, std::move(arguments[0]), std::move(arguments[1]),
      [settle](Result<ComponentStatus> outcome) {
        if (!outcome) return settle(fail(outcome.error()));
        ordered_json record;
        record["name"] = outcome->name;
        record["status"] = outcome->status;
        record["port"] = outcome->port;
        record["message"] = outcome->message;
        settle(write_record(record));
      },
      context.services);
}

/// One command of the bridge: its exact name, the string arguments it requires in the
/// order they are taken, and its handler, which gets them in that order.
struct Command {
  std::string_view name;
  std::span<const std::string_view> arguments;
  void (*run)(const CommandContext&, Arguments, CommandReply);
};

constexpr std::string_view kPingArguments[] = {"endpoint"};
constexpr std::string_view kComponentArguments[] = {"name", "action"};
constexpr std::string_view kNotificationArguments[] = {"title", "body"};

// get_system_info ignores whatever arguments it is given.
constexpr Command kCommands[] = {
    {"ping_gateway", kPingArguments, ping_gateway},
    {"get_system_info", {}, get_system_info},
    {"manage_component", kComponentArguments, manage_component_command},
    {"send_native_notification", kNotificationArguments, send_native_notification},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

/// The name is quoted as a JSON string: a name with a NUL or a quote in it still reaches
/// the page whole, since the page side takes the text only up to its first NUL.
std::string not_found(std::string_view name) {
  return "command " + json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace) +
         " not found";
}

}  // namespace

CommandReply CommandContext::on_main_thread(CommandReply reply) const {
  // Slow commands finish on a worker thread; WebKit wants the reply on the main thread.
  return [post = post, reply = std::move(reply)](Result<std::string> outcome) {
    post([reply, outcome = std::move(outcome)]() mutable { reply(std::move(outcome)); });
  };
}

CommandDispatcher::CommandDispatcher(asio::any_io_executor workers, MainThreadPoster post,
                                     std::string native_engine, ServiceControlOptions services)
    : context_{std::move(workers), std::move(post), std::move(native_engine), std::move(services)} {
}

void CommandDispatcher::dispatch(std::string_view name, const json& args,
                                 CommandReply reply) const {
  const Command* command = find_command(name);
  if (command == nullptr) return reply(fail(not_found(name)));
  auto arguments = take_arguments(name, command->arguments, args);
  if (!arguments) return reply(fail(arguments.error()));
  command->run(context_, std::move(arguments).value(), std::move(reply));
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
