/*
 * Serves the node's HTTP API on libmicrohttpd. The first on_request call for a request builds an
 * Exchange, and examine_head decides from the head alone whether the request can be answered at
 * once: size limits, Host, Origin, route, method, credentials and declared length. Only a tool
 * call without an early answer keeps its body. That body is parsed and handed to the worker pool
 * while the connection is suspended; serve_call stores the answer and resumes the connection, and
 * the next on_request call sends it. on_completed frees the Exchange and lowers the count that
 * serve waits on when it shuts down.
 */
#include "gateway_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

#include "access_guard.h"
#include "tool_call.h"

namespace devnode {

namespace {

using nlohmann::json;

/// What the node answers to one request.
struct Answer {
  // The HTTP status to send.
  int status = 200;
  std::string body;  // JSON, or empty for 204
  // Headers beyond those that send adds to every answer.
  std::vector<std::pair<std::string, std::string>> headers;
};

Answer json_answer(int status, const json& body) { return {status, body.dump(), {}}; }

Answer error_answer(int status, const std::string& message) {
  return json_answer(status, json{{"error", message}});
}

Answer refusal_answer(const Refusal& refusal) {
  // 401 refusals also carry WWW-Authenticate: Bearer.
  Answer answer = error_answer(refusal.status, refusal.message);
  if (refusal.status == 401) answer.headers.emplace_back("WWW-Authenticate", "Bearer");
  return answer;
}

// How the edge maps a call's outcome to HTTP.
Answer call_answer(const CallOutcome& outcome) {
  // Answered maps to 200 with the result and UnknownTool to 404; both key outcomes fall through to
  // 409.
  switch (outcome.kind) {
    case CallOutcome::Kind::Answered:
      return json_answer(200, outcome.result);
    case CallOutcome::Kind::UnknownTool:
      return error_answer(404, outcome.message);
    case CallOutcome::Kind::KeyConflict:
    case CallOutcome::Kind::KeyBusy:
      break;
  }
  return error_answer(409, outcome.message);
}

enum class Route { Status, Tools, Call, None };

std::string header(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  // A missing header comes back as an empty string, so callers cannot tell it apart from an empty
  // one.
  return value != nullptr ? value : "";
}

// The number of header lines and their bytes.
std::pair<std::size_t, std::size_t> header_load(MHD_Connection* connection) {
  // The byte total adds name and value lengths only, without separators or line ends; the count is
  // what MHD_get_connection_values returns.
  std::size_t bytes = 0;
  const int count = MHD_get_connection_values(
      connection, MHD_HEADER_KIND,
      [](void* total, MHD_ValueKind, const char* key, const char* value) {
        *static_cast<std::size_t*>(total) +=
            std::strlen(key) + (value != nullptr ? std::strlen(value) : 0);
        return MHD_YES;
      },
      &bytes);
  return {static_cast<std::size_t>(count), bytes};
}

void log_library_message(void* verbose, const char* format, va_list arguments) {
  // `verbose` points at the node options' verbose flag, so library messages are printed only when
  // it is set.
  if (*static_cast<const bool*>(verbose)) {
    std::fputs("[devnode] http: ", stderr);
    std::vfprintf(stderr, format, arguments);
  }
}

}  // namespace

/// One request on its way through the edge; lives from its head to its completion.
struct GatewayServer::Exchange {
  std::string method;
  std::string path;
  std::string origin;
  Route route = Route::None;
  // Once this is set, no tool call is made for the request.
  std::optional<Answer> answer;  // known at the head, or made by the call
  std::string body;
  // Counts every body byte received, including ones that are dropped.
  std::size_t body_bytes = 0;
  // The RequestDeadlines record made in on_connection for this connection.
  RequestDeadlines::Connection* watch = nullptr;
  // Set by the worker with release ordering and read with acquire ordering in on_request, so the
  // answer written on the worker thread is visible there.
  std::atomic<bool> made{false};  // the worker's answer is ready
};

/// libmicrohttpd's callbacks, with access to the server.
struct GatewayEdge {
  using Exchange = GatewayServer::Exchange;

  static RequestDeadlines::Connection* watch_of(MHD_Connection* connection) {
    // Returns the pointer that on_connection stored as the socket context.
    const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<RequestDeadlines::Connection*>(info->socket_context)
                           : nullptr;
  }

  static void on_connection(void* server, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code) {
    auto& self = *static_cast<GatewayServer*>(server);
    // A new connection is registered with its socket (or -1 when the library does not give it);
    // any other notification is treated as a close and releases the stored record.
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      const auto* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      *socket_context = self.deadlines_.opened(info != nullptr ? info->connect_fd : -1);
    } else {
      self.deadlines_.closed(static_cast<RequestDeadlines::Connection*>(*socket_context));
      *socket_context = nullptr;
    }
  }

  // The head is in: limits, Host and Origin, then the route and its credentials. An
  // answer decided here is sent once the body (if any) has been read and dropped.
  static std::optional<Answer> examine_head(GatewayServer& self, MHD_Connection* connection,
                                            Exchange& exchange) {
    // Oversized heads get 431 and Connection: close, so the connection is not reused.
    const auto [headers, header_bytes] = header_load(connection);
    if (headers > kMaxHeaders || header_bytes > kMaxHeaderBytes) {
      Answer answer = error_answer(431, "Request head too large: at most " +
                                            std::to_string(kMaxHeaders) + " header lines of " +
                                            std::to_string(kMaxHeaderBytes) + " bytes in all");
      answer.headers.emplace_back("Connection", "close");  // a client that sends such heads
      return answer;
    }
    const Node& node = self.node_;
    // Host is checked before anything else, with remote hosts allowed only when the node's options
    // allow them.
    if (auto refusal = check_host(header(connection, "Host"), node.options().allow_remote)) {
      return refusal_answer(*refusal);
    }
    // Preflights are handled before check_origin and answered 204. Their
    // Access-Control-Allow-Origin header is added by send, only for allowed origins.
    if (exchange.method == "OPTIONS") {
      // Preflights carry no credentials; they only learn which origins may call.
      if (!is_allowed_origin(exchange.origin)) {
        return refusal_answer(
            Refusal{403, "Origin '" + exchange.origin + "' may not call this node"});
      }
      return Answer{
          204,
          {},
          {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
           {"Access-Control-Allow-Headers", "Authorization, X-Tavix-Auth, Content-Type, Accept"},
           {"Access-Control-Max-Age", "600"}}};
    }
    if (auto refusal = check_origin(exchange.origin)) return refusal_answer(*refusal);

    const std::string& path = exchange.path;
    const std::string& method = exchange.method;
    const bool known = path == "/api/gateway/status" || path == "/api/gateway/tools" ||
                       path == "/api/gateway/tools/call";
    if (!known) return error_answer(404, "No such endpoint: " + method + " " + path);
    const bool call = path == "/api/gateway/tools/call";
    // The call endpoint takes only POST, and the other two take only GET.
    if (method != (call ? "POST" : "GET")) {
      return error_answer(405, "Method not allowed: " + method + " " + path);
    }
    // Status is answered before the credential check, so it needs no token.
    if (path == "/api/gateway/status") return json_answer(200, node.status());
    if (auto refusal =
            check_credentials(header(connection, "Authorization"),
                              header(connection, "X-Tavix-Auth"), node.secrets().token)) {
      return refusal_answer(*refusal);
    }
    if (!call) return json_answer(200, self.node_.tools().listing());
    const std::string length = header(connection, "Content-Length");
    // A non-numeric length parses as 0 and passes this check; the body is still counted as it
    // arrives in on_request.
    if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > kMaxBodyBytes) {
      return body_too_large();
    }
    // Route::Call with no answer is the only state in which on_request keeps body bytes.
    exchange.route = Route::Call;
    return std::nullopt;
  }

  static Answer body_too_large() {
    return error_answer(
        413, "Request body too large: at most " + std::to_string(kMaxBodyBytes) + " bytes");
  }

  static MHD_Result send(MHD_Connection* connection, const Exchange& exchange,
                         const Answer& answer) {
    // MUST_COPY lets the library keep its own copy of the body, and destroying the response after
    // queueing leaves the queued one in place.
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    if (!answer.body.empty()) MHD_add_response_header(response, "Content-Type", "application/json");
    MHD_add_response_header(response, "Cache-Control", "no-store");
    // Allowed origins are echoed back with Vary: Origin; other origins get no CORS header.
    if (is_allowed_origin(exchange.origin)) {
      MHD_add_response_header(response, "Access-Control-Allow-Origin", exchange.origin.c_str());
      MHD_add_response_header(response, "Vary", "Origin");
    }
    for (const auto& [name, value] : answer.headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  // Runs on a worker: the call, then the connection goes on.
  static void serve_call(GatewayServer& self, MHD_Connection* connection, Exchange& exchange,
                         ToolCall call) {
    // Any exception from the call becomes a 500 answer, so the exchange always gets an answer
    // before it is resumed.
    try {
      exchange.answer = call_answer(self.node_.tools().call(call));
    } catch (const std::exception& error) {
      std::cerr << "[devnode] request failed: " << error.what() << '\n';
      exchange.answer =
          error_answer(500, std::string("Internal error of the development node: ") + error.what());
    }
    // The flag is stored before the resume, so the on_request call that follows the resume sees
    // the answer.
    exchange.made.store(true, std::memory_order_release);
    MHD_resume_connection(connection);
  }

  static MHD_Result on_request(void* server, MHD_Connection* connection, const char* url,
                               const char* method, const char*, const char* upload_data,
                               std::size_t* upload_data_size, void** request) {
    auto& self = *static_cast<GatewayServer*>(server);
    // The pointer is null only on the first call for a request.
    auto* exchange = static_cast<Exchange*>(*request);
    if (exchange == nullptr) {
      exchange = new Exchange;
      exchange->method = method;
      exchange->path = url;
      exchange->origin = header(connection, "Origin");
      exchange->watch = watch_of(connection);
      *request = exchange;
      {
        std::lock_guard lock(self.mutex_);
        // Every exchange is counted, including ones answered 503, and on_completed lowers the
        // count again.
        ++self.exchanges_;
        if (self.closing_) exchange->answer = error_answer(503, "The node is stopping");
      }
      // A 503 answer for a stopping node skips the head checks.
      if (!exchange->answer) exchange->answer = examine_head(self, connection, *exchange);
      // A body too large even to drop is not read at all: answer and close.
      const std::string length = header(connection, "Content-Length");
      // An early answer with a declared length over kMaxDiscardedBodyBytes is sent now, without
      // reading the body; otherwise the body is read and dropped first.
      if (exchange->answer && !length.empty() &&
          std::strtoull(length.c_str(), nullptr, 10) > kMaxDiscardedBodyBytes) {
        return send(connection, *exchange, *exchange->answer);
      }
      return MHD_YES;
    }
    // Body bytes over the discard limit close the connection. Only a call with no answer keeps
    // them, and passing kMaxBodyBytes turns that into a 413 while later bytes are dropped. Setting
    // *upload_data_size to 0 tells the library every byte was taken.
    if (*upload_data_size > 0) {
      exchange->body_bytes += *upload_data_size;
      if (exchange->body_bytes > kMaxDiscardedBodyBytes) return MHD_NO;  // closes
      if (exchange->route == Route::Call && !exchange->answer) {
        if (exchange->body_bytes > kMaxBodyBytes) {
          exchange->answer = body_too_large();
        } else {
          exchange->body.append(upload_data, *upload_data_size);
        }
      }
      *upload_data_size = 0;
      return MHD_YES;
    }
    // The whole request is in.
    self.deadlines_.received(exchange->watch);
    // Reached once the body is complete, and again after a worker resumes the connection. In that
    // second pass made is true and the answer is set.
    if (exchange->made.load(std::memory_order_acquire) || exchange->answer) {
      return send(connection, *exchange, *exchange->answer);
    }
    auto call = parse_tool_call(exchange->body);
    if (!call) return send(connection, *exchange, error_answer(400, call.error()));
    // Suspending before the submit ensures the worker's resume cannot come before the suspension.
    MHD_suspend_connection(connection);
    // The raw Exchange pointer stays valid because only on_completed deletes it, and the
    // connection stays suspended until the worker resumes it.
    self.workers_.submit([&self, connection, exchange, parsed = std::move(*call)]() mutable {
      serve_call(self, connection, *exchange, std::move(parsed));
    });
    return MHD_YES;
  }

  // Logs the request when verbose, releases its deadline, frees the Exchange and wakes serve,
  // which may be waiting for the count to reach zero.
  static void on_completed(void* server, MHD_Connection* connection, void** request,
                           MHD_RequestTerminationCode) {
    auto& self = *static_cast<GatewayServer*>(server);
    auto* exchange = static_cast<Exchange*>(*request);
    if (exchange == nullptr) return;
    if (self.node_.options().verbose) {
      // Method, path and status only: headers carry the token.
      std::cerr << "[devnode] " << exchange->method << ' ' << exchange->path << ' '
                << (exchange->answer ? std::to_string(exchange->answer->status) : "-") << '\n';
    }
    self.deadlines_.answered(watch_of(connection));
    delete exchange;
    *request = nullptr;
    {
      std::lock_guard lock(self.mutex_);
      --self.exchanges_;
    }
    self.changed_.notify_all();
  }
};

GatewayServer::GatewayServer(Node& node)
    : node_(node), workers_(node.options().workers), deadlines_(node.options().request_deadline) {}

GatewayServer::~GatewayServer() {
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

Result<int> GatewayServer::bind(const std::string& address, int port) {
  // Only "localhost" is translated; any other name fails below because host names are not
  // resolved.
  const std::string host = address == "localhost" ? "127.0.0.1" : address;
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    return fail("cannot listen on " + address + ": not an IP address");
  }
  // errno is copied before close can change it; the socket is closed and marked -1 so the
  // destructor does not close it again.
  const auto refuse = [&](const char* what) -> Result<int> {
    const std::string message = std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return fail("cannot listen on " + address + ":" + std::to_string(port) + " (" + what + ": " +
                message + "; is another node running there?)");
  };
  listen_fd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return refuse("socket");
  // SO_REUSEADDR only: SO_REUSEPORT would let a second node share the port and take
  // part of the traffic; a node in use must make the second one fail.
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The setsockopt result is ignored; only bind and listen failures refuse the address.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), length) != 0) return refuse("bind");
  if (::listen(listen_fd_, 128) != 0) return refuse("listen");
  // Reads back the bound address, so a request for port 0 returns the port the system chose.
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return refuse("getsockname");
  }
  return static_cast<int>(ntohs(storage.ss_family == AF_INET ? v4->sin_port : v6->sin6_port));
}

// Blocks the calling thread until stop; it returns at once when stop was already requested or bind
// has not succeeded.
void GatewayServer::serve() {
  {
    std::lock_guard lock(mutex_);
    if (stop_requested_ || listen_fd_ < 0) return;
  }
  // The connection memory must exceed the largest head the edge accepts.
  static_assert(kConnectionMemoryBytes > kMaxHeaderBytes);
  // The logger comes first so that every message of the library goes through it.
  daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr,
      nullptr, &GatewayEdge::on_request, this, MHD_OPTION_EXTERNAL_LOGGER, &log_library_message,
      const_cast<bool*>(&node_.options().verbose), MHD_OPTION_LISTEN_SOCKET, listen_fd_,
      MHD_OPTION_THREAD_POOL_SIZE, 2u, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes,
      MHD_OPTION_CONNECTION_LIMIT, kMaxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      kMaxConnectionsPerClient, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_STRICT_FOR_CLIENT, 1, MHD_OPTION_NOTIFY_CONNECTION, &GatewayEdge::on_connection,
      this, MHD_OPTION_NOTIFY_COMPLETED, &GatewayEdge::on_completed, this, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    std::cerr << "[devnode] the HTTP layer did not start\n";
    return;
  }
  std::unique_lock lock(mutex_);
  // After the wait, closing_ makes on_request answer every new request 503.
  changed_.wait(lock, [this] { return stop_requested_; });
  // Finishing: no new connection, new requests answered 503, the ones in flight done.
  closing_ = true;
  lock.unlock();
  // Quiescing hands back the listening socket without closing it, so it is closed here, and
  // listen_fd_ is cleared so the destructor does not close it again.
  const int listener = MHD_quiesce_daemon(daemon_);
  if (listener >= 0) ::close(listener);
  listen_fd_ = -1;
  lock.lock();
  // Waits at most 5 seconds; exchanges still open after that are not waited for further.
  changed_.wait_for(lock, std::chrono::seconds(5), [this] { return exchanges_ == 0; });
  lock.unlock();
  // Workers finish their calls before the daemon stops, since they resume connections the daemon
  // owns.
  workers_.wait_idle();
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

// Can be called from another thread; called before serve, it makes serve return immediately.
void GatewayServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_requested_ = true;
  }
  changed_.notify_all();
}

}  // namespace devnode
