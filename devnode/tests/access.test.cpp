// Who may reach the node: credentials, Host names and page origins.
#include <sys/stat.h>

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

}  // namespace
}  // namespace devnode::testing
