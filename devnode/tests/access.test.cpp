// Who may reach the node: credentials, Host names and page origins, and what a
// stranger can make it spend.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "node_fixture.h"

namespace devnode::testing {
namespace {

class AccessTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ManualClock clock_;
  RunningNode node_{dir_.path(), clock_};
  GatewayClient client_{node_.port(), node_.token()};
};

TEST_F(AccessTest, StatusNeedsNoCredentialsAndNamesIdentityAndNetwork) {
  auto answer = client_.get("/api/gateway/status", {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const json status = json::parse(answer->body);
  EXPECT_TRUE(std::regex_match(status.at("identity").get<std::string>(),
                               std::regex("did:tavix:devnet:[0-9a-f]{32}")));
  EXPECT_EQ(status.at("network"), "tavix-devnet");
  EXPECT_FALSE(status.at("version").get<std::string>().empty());
}

TEST_F(AccessTest, TokenIsRequiredInBothHeadersAndMustAgree) {
  const std::string token = node_.token();
  const std::string other(token.size(), 'a');
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const Case cases[] = {
      {"no credentials", {}, 401},
      {"only Authorization", {{"Authorization", "Bearer " + token}}, 401},
      {"only X-Tavix-Auth", {{"X-Tavix-Auth", token}}, 401},
      {"Authorization without the Bearer scheme",
       {{"Authorization", token}, {"X-Tavix-Auth", token}},
       401},
      {"both right", {{"Authorization", "Bearer " + token}, {"X-Tavix-Auth", token}}, 200},
      {"scheme in lower case",
       {{"Authorization", "bearer " + token}, {"X-Tavix-Auth", token}},
       200},
      {"both wrong, agreeing",
       {{"Authorization", "Bearer " + other}, {"X-Tavix-Auth", other}},
       403},
      {"Authorization right, X-Tavix-Auth wrong",
       {{"Authorization", "Bearer " + token}, {"X-Tavix-Auth", other}},
       403},
      {"X-Tavix-Auth right, Authorization wrong",
       {{"Authorization", "Bearer " + other}, {"X-Tavix-Auth", token}},
       403},
      {"a prefix of the token",
       {{"Authorization", "Bearer " + token.substr(0, 10)}, {"X-Tavix-Auth", token.substr(0, 10)}},
       403},
  };
  for (const auto& c : cases) {
    for (const bool call : {false, true}) {
      auto answer =
          call ? client_.http().Post("/api/gateway/tools/call", c.headers,
                                     R"({"name":"node_status","arguments":{}})", "application/json")
               : client_.get("/api/gateway/tools", c.headers);
      ASSERT_TRUE(answer) << c.what;
      EXPECT_EQ(answer->status, c.status) << c.what << (call ? " (call)" : " (listing)");
      if (c.status != 200) {
        EXPECT_FALSE(json::parse(answer->body).at("error").get<std::string>().empty()) << c.what;
        EXPECT_EQ(answer->body.find(token), std::string::npos) << "the token is never echoed";
      }
    }
  }
}

TEST_F(AccessTest, OnlyLoopbackHostNamesAreServed) {
  const std::string port = std::to_string(node_.port());
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LOCALHOST", 200},
      {"[::1]:" + port, 200},
      {"127.1.2.3", 200},
      {"evil.example", 403},  // a rebound DNS name
      {"evil.example:" + port, 403},
      {"127.0.0.1.evil.example", 403},
      {"localhost.evil.example:" + port, 403},
      {"[::2]:" + port, 403},
      {"127.0.0.1:notaport", 403},
  };
  for (const auto& c : cases) {
    httplib::Headers headers = client_.credentials();
    headers.emplace("Host", c.host);
    auto status = client_.get("/api/gateway/status", {{"Host", c.host}});
    auto tools = client_.get("/api/gateway/tools", headers);
    ASSERT_TRUE(status && tools) << c.host;
    EXPECT_EQ(status->status, c.status) << c.host;
    EXPECT_EQ(tools->status, c.status) << c.host;
  }
}

TEST_F(AccessTest, PagesOfOtherOriginsAreRefusedEvenWithTheToken) {
  struct Case {
    const char* origin;
    bool allowed;
  };
  const Case cases[] = {
      {"tavix://app", true},            // the client in its own window
      {"http://127.0.0.1:8190", true},  // the client in a browser, from its launcher
      {"http://localhost:8190", true},
      {"http://[::1]:8190", true},
      {"https://evil.example", false},
      {"http://127.0.0.1.evil.example", false},
      {"http://localhost.evil.example:8190", false},
      {"null", false},  // a sandboxed frame of any site
      {"tavix://app.evil", false},
  };
  for (const auto& c : cases) {
    httplib::Headers headers = client_.credentials();
    headers.emplace("Origin", c.origin);
    auto answer = client_.get("/api/gateway/tools", headers);
    ASSERT_TRUE(answer) << c.origin;
    EXPECT_EQ(answer->status, c.allowed ? 200 : 403) << c.origin;
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), c.allowed ? c.origin : "")
        << c.origin;

    // The preflight a browser sends first answers the same way, without credentials.
    auto preflight = client_.http().Options(
        "/api/gateway/tools/call",
        {{"Origin", c.origin},
         {"Access-Control-Request-Method", "POST"},
         {"Access-Control-Request-Headers", "authorization,x-tavix-auth,content-type"}});
    ASSERT_TRUE(preflight) << c.origin;
    EXPECT_EQ(preflight->status, c.allowed ? 204 : 403) << c.origin;
    if (c.allowed) {
      EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), c.origin);
      const auto allowed_headers = preflight->get_header_value("Access-Control-Allow-Headers");
      EXPECT_NE(allowed_headers.find("X-Tavix-Auth"), std::string::npos);
      EXPECT_NE(allowed_headers.find("Authorization"), std::string::npos);
    }
  }
}

TEST_F(AccessTest, FailuresCarryAJsonError) {
  auto unknown_path = client_.get("/api/gateway/nothing");
  ASSERT_TRUE(unknown_path);
  EXPECT_EQ(unknown_path->status, 404);
  EXPECT_NE(
      json::parse(unknown_path->body).at("error").get<std::string>().find("/api/gateway/nothing"),
      std::string::npos);

  auto not_json = client_.post_call("{not json");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->status, 400);
  EXPECT_TRUE(json::parse(not_json->body).contains("error"));

  auto unknown_tool = client_.post_call(R"({"name":"no_such_tool","arguments":{}})");
  ASSERT_TRUE(unknown_tool);
  EXPECT_EQ(unknown_tool->status, 404);
  EXPECT_EQ(json::parse(unknown_tool->body).at("error"), "Unknown tool: no_such_tool");
}

TEST_F(AccessTest, BodiesOverTheLimitGet413AndTheConnectionStaysUsable) {
  const std::string oversized(kMaxBodyBytes + 1, ' ');
  auto answer = client_.post_call(oversized);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);
  EXPECT_NE(json::parse(answer->body).at("error").get<std::string>().find("too large"),
            std::string::npos);
  auto after = client_.get("/api/gateway/status", {});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(AccessTest, TokenIs256RandomBitsKeptOwnerOnly) {
  EXPECT_TRUE(std::regex_match(node_.token(), std::regex("[0-9a-f]{64}")));
  struct stat token_file {};
  ASSERT_EQ(::stat((dir_.path() / "token").c_str(), &token_file), 0);
  EXPECT_EQ(token_file.st_mode & 0777, 0600);
  struct stat key_file {};
  ASSERT_EQ(::stat((dir_.path() / "identity.key").c_str(), &key_file), 0);
  EXPECT_EQ(key_file.st_mode & 0777, 0600);

  // Another data directory has another token and identity.
  TempDir other_dir;
  ManualClock other_clock;
  RunningNode other(other_dir.path(), other_clock);
  EXPECT_NE(other.token(), node_.token());
  EXPECT_NE(other.node().secrets().did, node_.node().secrets().did);
}

TEST(AccessFiles, ATokenFileReadableByOthersIsTightened) {
  TempDir dir;
  { std::ofstream(dir.path() / "token") << std::string(64, 'b') << "\n"; }
  ::chmod((dir.path() / "token").c_str(), 0644);
  ManualClock clock;
  RunningNode node(dir.path(), clock);
  EXPECT_EQ(node.token(), std::string(64, 'b'));
  struct stat token_file {};
  ASSERT_EQ(::stat((dir.path() / "token").c_str(), &token_file), 0);
  EXPECT_EQ(token_file.st_mode & 0777, 0600);
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Regression: the database and its write-ahead log were made 0644.
TEST(AccessFiles, ANewDataDirectoryAndItsDatabaseAreOwnerOnly) {
  TempDir root;
  const auto dir = root.path() / "new" / "devnode";
  ManualClock clock;
  {
    RunningNode node(dir, clock);
    GatewayClient client(node.port(), node.token());
    client.ok("forum_post_create", {{"title", "t"}, {"body", "b"}});
    EXPECT_EQ(mode_of(dir), 0700u);
    for (const char* file : {"devnode.sqlite3", "devnode.sqlite3-wal", "devnode.sqlite3-shm"}) {
      EXPECT_EQ(mode_of(dir / file), 0600u) << file;
    }
  }
  // A database file left open to others by an earlier node is tightened.
  ::chmod((dir / "devnode.sqlite3").c_str(), 0644);
  RunningNode again(dir, clock);
  EXPECT_EQ(mode_of(dir / "devnode.sqlite3"), 0600u);
}

// Regression: an existing data directory open to others was used as it was.
TEST(AccessFiles, ADataDirectoryOpenToOthersIsRefusedWithTheFix) {
  for (const unsigned mode : {0755u, 0750u, 0701u}) {
    TempDir root;
    const auto dir = root.path() / "devnode";
    ASSERT_EQ(::mkdir(dir.c_str(), mode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    NodeOptions options;
    options.data_dir = dir;
    auto opened = Node::open(options);
    ASSERT_FALSE(opened.ok()) << std::oct << mode;
    EXPECT_NE(opened.error().find("chmod 700 " + dir.string()), std::string::npos)
        << opened.error();
    EXPECT_FALSE(std::filesystem::exists(dir / "token")) << "nothing is written there";
  }
}

// A client speaking raw bytes, as a hostile one would.
class RawConnection {
 public:
  explicit RawConnection(int port, const char* from = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in node{};
    node.sin_family = AF_INET;
    node.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &node.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&node), sizeof node) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }
  /// True once the node has closed this connection: it can be read and holds no more
  /// bytes.
  [[nodiscard]] bool closed_by_node() const {
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
  [[nodiscard]] int fd() const { return fd_; }
  /// Sends what it can; false once the node no longer takes bytes.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  /// Everything the node sends until it closes the connection.
  std::string read_to_end() {
    std::string all;
    char block[4096];
    for (ssize_t got; (got = ::recv(fd_, block, sizeof block, 0)) > 0;) {
      all.append(block, static_cast<std::size_t>(got));
    }
    return all;
  }
  /// The first line of the node's answer; empty when it closes without one.
  std::string read_status_line() {
    std::string all;
    char block[512];
    for (ssize_t got; all.find("\r\n") == std::string::npos &&
                      (got = ::recv(fd_, block, sizeof block, 0)) > 0;) {
      all.append(block, static_cast<std::size_t>(got));
    }
    return all.substr(0, all.find("\r\n"));
  }
  /// Whether the node has closed the connection, waiting at most `wait`.
  bool closed_by_node(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) return false;
    char byte;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

constexpr std::string_view kStatusHead = "GET /api/gateway/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";

// Regression: header lines were not counted, and a head that never ended was read
// for as long as it came (600 MiB of header lines took the node to 923 MiB).
TEST_F(AccessTest, ARequestHeadIsBoundedInLinesAndBytes) {
  std::string many_lines(kStatusHead);
  for (std::size_t i = 0; i <= kMaxHeaders; ++i)
    many_lines += "X-Line-" + std::to_string(i) + ": 1\r\n";
  RawConnection counted(node_.port());
  ASSERT_TRUE(counted.send(many_lines + "\r\n"));
  const std::string refused = counted.read_to_end();
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 431")) << refused.substr(0, 200);
  EXPECT_NE(refused.find("Connection: close"), std::string::npos) << "the connection ends";
  EXPECT_NE(refused.find("at most 64 header lines"), std::string::npos);

  // A head that never ends is answered once it outgrows the connection's budget.
  RawConnection endless(node_.port());
  ASSERT_TRUE(endless.send(kStatusHead));
  const std::string line = "X-Flood: " + std::string(1000, 'a') + "\r\n";
  for (std::size_t sent = 0; sent < 1024 * 1024 && endless.send(line);) sent += line.size();
  EXPECT_EQ(endless.read_status_line().substr(0, 12), "HTTP/1.1 431");

  // The same head within the limits is served.
  RawConnection fine(node_.port());
  ASSERT_TRUE(fine.send(std::string(kStatusHead) + "Connection: close\r\n\r\n"));
  EXPECT_TRUE(fine.read_to_end().starts_with("HTTP/1.1 200"));
}

// Regression: 16 connections that send a header line now and then held every worker,
// and the status request waited behind them.
TEST(AccessLimits, SlowClientsHoldNoWorker) {
  TempDir dir;
  ManualClock clock;
  NodeOptions options;
  options.workers = 2;
  RunningNode node(dir.path(), clock, options);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 8; ++i) {
    slow.push_back(std::make_unique<RawConnection>(node.port()));
    ASSERT_TRUE(slow.back()->send(kStatusHead));
  }
  GatewayClient client(node.port(), node.token());
  auto status = client.get("/api/gateway/status", {});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(client.ok("node_status", json::object(), false).at("network"), "tavix-devnet");
  // Answered while every slow client is still connected, not after they were dropped.
  for (auto& connection : slow) EXPECT_FALSE(connection->closed_by_node());
}

// A request must arrive whole within the deadline, however busily it dribbles in.
TEST(AccessLimits, AHeadThatDribblesInIsCutAtTheDeadline) {
  TempDir dir;
  ManualClock clock;
  NodeOptions options;
  options.request_deadline = std::chrono::milliseconds(300);
  RunningNode node(dir.path(), clock, options);
  RawConnection slow(node.port());
  ASSERT_TRUE(slow.send(kStatusHead));
  bool cut = false;
  for (int line = 0; line < 400 && !cut; ++line) {
    // A line every 50 ms keeps the connection busy, never idle.
    cut = !slow.send("X-Slow: " + std::to_string(line) + "\r\n") ||
          slow.closed_by_node(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(cut) << "a head 20 s long was still being read";

  // An idle connection after its answer is closed too; a prompt request is served.
  RawConnection prompt(node.port());
  ASSERT_TRUE(prompt.send(std::string(kStatusHead) + "\r\n"));
  EXPECT_TRUE(prompt.read_to_end().starts_with("HTTP/1.1 200"));
}

// One address may hold a bounded number of connections; others are still served.
TEST(AccessLimits, ConnectionsPerClientAreBounded) {
  TempDir dir;
  ManualClock clock;
  RunningNode node(dir.path(), clock);
  // One connection more than a client may hold, all open at once, each with half a
  // request head. Which one the node turns away depends on the order its event
  // threads take them in, so the test waits for the node to close one of them
  // (well before the idle limit would close any) and then counts.
  std::vector<std::unique_ptr<RawConnection>> opened;
  for (unsigned i = 0; i <= kMaxConnectionsPerClient; ++i) {
    opened.push_back(std::make_unique<RawConnection>(node.port()));
    ASSERT_TRUE(opened.back()->connected());
    opened.back()->send(kStatusHead);
  }
  std::vector<pollfd> watched;
  for (const auto& connection : opened) watched.push_back({connection->fd(), POLLIN, 0});
  ASSERT_GT(::poll(watched.data(), watched.size(), (kIdleSeconds * 1000) / 2), 0)
      << "the node turned no connection away";
  const auto refused = std::count_if(opened.begin(), opened.end(), [](const auto& connection) {
    return connection->closed_by_node();
  });
  EXPECT_EQ(refused, 1);

  // Another address is served while this one is at its limit.
  RawConnection elsewhere(node.port(), "127.0.0.2");
  ASSERT_TRUE(elsewhere.send(std::string(kStatusHead) + "Connection: close\r\n\r\n"));
  EXPECT_TRUE(elsewhere.read_to_end().starts_with("HTTP/1.1 200"));
}

}  // namespace
}  // namespace devnode::testing
