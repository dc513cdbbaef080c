// The four host commands the page can call, their argument rules and their records.
#pragma once

#include <asio/any_io_executor.hpp>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result.h"
#include "service_control.h"

namespace tavix {

/// Runs a task on the main (window) thread.
using MainThreadPoster = std::function<void(std::function<void()>)>;

/// How a call settles: the result record as compact JSON text, or the error text.
using CommandReply = std::function<void(Result<std::string>)>;

/// What a command's handler may use, fixed when the dispatcher is made.
struct CommandContext {
  /// Where the slow commands run.
  asio::any_io_executor workers;
  MainThreadPoster post;
  /// The fixed name of the window backend's engine.
  std::string native_engine;
  ServiceControlOptions services;

  /// `reply`, made to run on the main thread: for the commands that end on a worker.
  [[nodiscard]] CommandReply on_main_thread(CommandReply reply) const;
};

/// The commands are rows of one table (command_dispatcher.cpp): a name, the string
/// arguments it takes in order, and its handler. Nothing but the table knows a name.
class CommandDispatcher {
 public:
  /// Slow commands run on `workers`; their replies are handed back through `post`.
  /// `native_engine` is the fixed name of the window backend's engine; only tests pass
  /// `services` other than the defaults.
  CommandDispatcher(asio::any_io_executor workers, MainThreadPoster post, std::string native_engine,
                    ServiceControlOptions services = {});

  /// Dispatches one call; must be called on the main thread. `reply` is called exactly
  /// once, on the main thread: at once for the quick commands and for unknown names and
  /// bad arguments, later (through the poster) for the slow commands.
  void dispatch(std::string_view command, const nlohmann::json& args, CommandReply reply) const;

  /// Dispatches a bridge message, the JSON text {"command": name, "args": {...}}.
  void dispatch_message(std::string_view message, CommandReply reply) const;

 private:
  CommandContext context_;
};

}  // namespace tavix
