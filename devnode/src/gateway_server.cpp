#include "gateway_server.h"

#include <iostream>
#include <thread>

#include "access_guard.h"
#include "database.h"

namespace devnode {

namespace {

using nlohmann::json;

void send_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void send_refusal(httplib::Response& response, const Refusal& refusal) {
  if (refusal.status == 401) response.set_header("WWW-Authenticate", "Bearer");
  send_json(response, refusal.status, json{{"error", refusal.message}});
}

// Host and Origin first, for every request; then the token where one is needed.
std::optional<Refusal> refuse(const Node& node, const httplib::Request& request, bool needs_token) {
  if (auto refusal = check_host(request.get_header_value("Host"), node.options().allow_remote)) {
    return refusal;
  }
  if (auto refusal = check_origin(request.get_header_value("Origin"))) return refusal;
  if (!needs_token) return std::nullopt;
  return check_credentials(request.get_header_value("Authorization"),
                           request.get_header_value("X-Tavix-Auth"), node.secrets().token);
}

std::string default_error_text(const httplib::Request& request, int status) {
  switch (status) {
    case 400:
      return "Bad request";
    case 404:
      return "No such endpoint: " + request.method + " " + request.path;
    case 405:
      return "Method not allowed: " + request.method + " " + request.path;
    case 413:
      return "Request body too large: at most " + std::to_string(kMaxBodyBytes) + " bytes";
    case 414:
      return "Request URI too long";
    default:
      return "HTTP " + std::to_string(status);
  }
}

}  // namespace

GatewayServer::GatewayServer(Node& node) : node_(node) {
  const std::size_t workers = node.options().workers;
  server_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
  server_.set_payload_max_length(kMaxBodyBytes);
  server_.set_tcp_nodelay(true);
  // The library's default adds SO_REUSEPORT, which would let a second node share the
  // port and take part of the traffic; a node in use must make the second one fail.
  server_.set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // An upload is thousands of calls in a row on one connection.
  server_.set_keep_alive_max_count(100000);
  server_.set_keep_alive_timeout(10);
  route();
}

void GatewayServer::route() {
  server_.Get("/api/gateway/status",
              [this](const httplib::Request& request, httplib::Response& response) {
                if (auto refusal = refuse(node_, request, false))
                  return send_refusal(response, *refusal);
                send_json(response, 200, node_.status());
              });
  server_.Get("/api/gateway/tools",
              [this](const httplib::Request& request, httplib::Response& response) {
                if (auto refusal = refuse(node_, request, true))
                  return send_refusal(response, *refusal);
                send_json(response, 200, node_.tools().listing());
              });
  server_.Post("/api/gateway/tools/call",
               [this](const httplib::Request& request, httplib::Response& response) {
                 if (auto refusal = refuse(node_, request, true)) {
                   return send_refusal(response, *refusal);
                 }
                 auto call = parse_tool_call(request.body);
                 if (!call) return send_json(response, 400, json{{"error", call.error()}});
                 const CallOutcome outcome = node_.tools().call(*call);
                 switch (outcome.kind) {
                   case CallOutcome::Kind::Answered:
                     return send_json(response, 200, outcome.result);
                   case CallOutcome::Kind::UnknownTool:
                     return send_json(response, 404, json{{"error", outcome.message}});
                   case CallOutcome::Kind::KeyConflict:
                   case CallOutcome::Kind::KeyBusy:
                     return send_json(response, 409, json{{"error", outcome.message}});
                 }
               });
  // Preflights carry no credentials; they only learn which origins may call.
  server_.Options(".*", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string origin = request.get_header_value("Origin");
    if (auto refusal = check_host(request.get_header_value("Host"), node_.options().allow_remote)) {
      return send_refusal(response, *refusal);
    }
    if (!is_allowed_origin(origin)) {
      return send_refusal(response, Refusal{403, "Origin '" + origin + "' may not call this node"});
    }
    response.status = 204;
    response.set_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    response.set_header("Access-Control-Allow-Headers",
                        "Authorization, X-Tavix-Auth, Content-Type, Accept");
    response.set_header("Access-Control-Max-Age", "600");
  });

  server_.set_post_routing_handler(
      [](const httplib::Request& request, httplib::Response& response) {
        const std::string origin = request.get_header_value("Origin");
        if (is_allowed_origin(origin)) {
          response.set_header("Access-Control-Allow-Origin", origin);
          response.set_header("Vary", "Origin");
        }
        response.set_header("Cache-Control", "no-store");
      });
  server_.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;
    send_json(response, response.status,
              json{{"error", default_error_text(request, response.status)}});
  });
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& response,
                                   std::exception_ptr thrown) {
    std::string message = "unknown failure";
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& error) {
      message = error.what();
    } catch (...) {
    }
    std::cerr << "[devnode] request failed: " << message << '\n';
    send_json(response, 500, json{{"error", "Internal error of the development node: " + message}});
  });
  if (node_.options().verbose) {
    server_.set_logger([](const httplib::Request& request, const httplib::Response& response) {
      // Method, path and status only: headers carry the token.
      std::cerr << "[devnode] " << request.method << ' ' << request.path << ' ' << response.status
                << '\n';
    });
  }
}

Result<int> GatewayServer::bind(const std::string& address, int port) {
  const std::string host = address == "localhost" ? "127.0.0.1" : address;
  const int bound =
      port == 0 ? server_.bind_to_any_port(host) : (server_.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    return fail("cannot listen on " + address + ":" + std::to_string(port) +
                " (is another node running there?)");
  }
  return bound;
}

void GatewayServer::serve() {
  serving_ = true;
  if (!stop_requested_) server_.listen_after_bind();
  finished_ = true;
}

void GatewayServer::stop() {
  stop_requested_ = true;
  // The server ignores a stop until its accept loop runs; wait for that if it is starting.
  while (serving_ && !finished_ && !server_.is_running()) std::this_thread::yield();
  server_.stop();
}

}  // namespace devnode
