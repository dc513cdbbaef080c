// The tool catalogue and the call pipeline: listing, schemas, confirmation, idempotency.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <latch>
#include <set>

#include "node_fixture.h"

namespace devnode::testing {
namespace {

// Each test gets its own data directory, manual clock, running node and client; members start in
// declaration order, so node_ needs dir_ and clock_ above it, and client_ needs node_ above it.
class ToolsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ManualClock clock_;
  RunningNode node_{dir_.path(), clock_};
  GatewayClient client_{node_.port(), node_.token()};

  // Fetches the tool catalogue, expects a 200 answer typed as JSON, and returns the parsed body.
  json listing() {
    auto answer = client_.get("/api/gateway/tools");
    EXPECT_TRUE(answer && answer->status == 200);
    EXPECT_NE(answer->get_header_value("Content-Type").find("application/json"), std::string::npos);
    return json::parse(answer->body);
  }

  // Counts forum posts through a read-only tool called without confirmation.
  std::size_t forum_posts() {
    return client_.ok("forum_posts_list", json::object(), false).at("count").get<std::size_t>();
  }
};

// True when any of `parts` occurs anywhere in `name`; an empty list gives false.
bool contains(const std::string& name, std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    if (name.find(part) != std::string::npos) return true;
  }
  return false;
}
// True when `name` begins with any of `prefixes`; an empty list gives false.
bool starts(const std::string& name, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

TEST_F(ToolsTest, ListingDescribesEveryToolWithSchemaAndDestructiveHint) {
  const json tools = listing();
  ASSERT_TRUE(tools.at("tools").is_array());
  // "count" must equal the array length, so the listing cannot leave tools out of its count.
  EXPECT_EQ(tools.at("count"), tools.at("tools").size());
  std::set<std::string> names;
  for (const auto& tool : tools["tools"]) {
    const auto name = tool.at("name").get<std::string>();
    // A failed insert into the set means a name appears twice.
    EXPECT_TRUE(names.insert(name).second) << "two tools named " << name;
    EXPECT_FALSE(tool.at("description").get<std::string>().empty()) << name;
    EXPECT_EQ(tool.at("inputSchema").at("type"), "object") << name;
    EXPECT_TRUE(tool.at("annotations").at("destructiveHint").is_boolean()) << name;
  }
  // The writes, and only they, ask for confirmation.
  for (const auto& tool : tools["tools"]) {
    const auto name = tool["name"].get<std::string>();
    // Names containing any of these write markers must have destructiveHint true, and every other
    // name false; an equality check in both directions.
    const bool writes = contains(name, {"_begin", "_chunk_put", "_finish", "_release",
                                        "build_references", "stage_native", "_create"});
    EXPECT_EQ(tool["annotations"]["destructiveHint"], writes) << name;
  }
}

TEST_F(ToolsTest, EveryToolTabFindsToolsThatWork) {
  // The tabs' filters, with a read-only tool of each called from the listing.
  struct Tab {
    const char* tab;
    std::function<bool(const std::string&)> shows;
    const char* tool;
  };
  const Tab tabs[] = {
      {"home",
       [](const std::string& n) {
         return contains(n, {"status", "components", "stats"});
       },
       "node_stats"},
      {"forum",
       [](const std::string& n) {
         return contains(n, {"forum", "cbb", "wiki"});
       },
       "forum_posts_list"},
      {"files",
       [](const std::string& n) {
         return starts(n, {"cofrex_", "nrs_"});
       },
       "nrs_object_list"},
      {"apps",
       [](const std::string& n) { return starts(n, {"pakro_"}) || contains(n, {"package_"}); },
       "pakro_package_list"},
      {"network",
       [](const std::string& n) {
         return starts(n, {"kavren8_", "hxp_"});
       },
       "hxp_peer_reachability"},
      {"identity",
       [](const std::string& n) {
         return contains(n, {"registration", "identity", "zkn", "zkc", "recovery"});
       },
       "node_identity_document"},
      {"devtools",
       [](const std::string& n) {
         return starts(n, {"ostrel_", "vex_", "kqm_", "rq12_", "tavix_"});
       },
       "tavix_tools_describe"},
  };
  const json tools = listing();
  for (const auto& tab : tabs) {
    bool listed = false;
    // True when any listed tool has exactly the tab's tool name.
    for (const auto& tool : tools["tools"]) listed |= tool["name"] == tab.tool;
    // The chosen tool must be in the listing and also pass that tab's own filter.
    EXPECT_TRUE(listed && tab.shows(tab.tool)) << tab.tab << " does not show " << tab.tool;
    // Called with empty arguments and no confirmation; it must succeed with structured content and
    // a first content item of type "text".
    const json result = client_.call(tab.tool, json::object(), false);
    EXPECT_FALSE(result.at("isError").get<bool>()) << tab.tab << ": " << result.dump();
    EXPECT_TRUE(result.at("structuredContent").is_object()) << tab.tab;
    EXPECT_EQ(result.at("content").at(0).at("type"), "text") << tab.tab;
  }
}

TEST_F(ToolsTest, ArgumentsAreCheckedAgainstTheSchemaNamingTheField) {
  const std::string digest = sha256_text("x");
  struct Case {
    const char* what;
    json arguments;
    const char* message;
  };
  // Each case is sent to cofrex_object_begin and must be refused with an error containing
  // `message`, which names the offending field.
  const Case cases[] = {
      {"not a record", json::array(), "arguments must be an object"},
      {"no params", json::object(), "params is required"},
      {"a field missing",
       {{"params", {{"upload", "u1"}, {"size", 1}, {"ttl", 60}}}},
       "params.digest is required"},
      {"a string for a number",
       {{"params", {{"upload", "u1"}, {"size", "1"}, {"digest", digest}, {"ttl", 60}}}},
       "params.size must be an integer"},
      {"over 64 MiB",
       {{"params", {{"upload", "u1"}, {"size", 67108865}, {"digest", digest}, {"ttl", 60}}}},
       "params.size must be at most 67108864"},
      {"digest not in digest form",
       {{"params", {{"upload", "u1"}, {"size", 1}, {"digest", "SHA256:AB"}, {"ttl", 60}}}},
       "params.digest must match"},
      {"an unknown field",
       {{"params", {{"upload", "u1"}, {"size", 1}, {"digest", digest}, {"ttl", 60}, {"mode", 1}}}},
       "params.mode is not a known field"},
      {"a zero lease",
       {{"params", {{"upload", "u1"}, {"size", 1}, {"digest", digest}, {"ttl", 0}}}},
       "params.ttl must be at least 1"},
      {"an upload id with a path in it",
       {{"params", {{"upload", "../x"}, {"size", 1}, {"digest", digest}, {"ttl", 60}}}},
       "params.upload must match"},
  };
  // Each case is tested independently against the error text; none may create anything.
  for (const auto& c : cases) {
    const std::string message = client_.error("cofrex_object_begin", c.arguments);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
  // After every refusal, the object list must still be empty.
  EXPECT_EQ(client_.ok("cofrex_object_list", json::object(), false).at("count"), 0);
}

TEST_F(ToolsTest, AWriteWithoutConfirmationFailsAndChangesNothing) {
  const json post{{"title", "<b>hello</b>"}, {"body", "first"}};
  // The write sent without confirmation must fail with a message about confirming, and no post may
  // appear.
  const std::string message = client_.error("forum_post_create", post, false);
  EXPECT_NE(message.find("confirm"), std::string::npos) << message;
  EXPECT_EQ(forum_posts(), 0u);

  const json created = client_.ok("forum_post_create", post, true);
  // The title is stored as given, markup and all, and the author is the node's own DID.
  EXPECT_EQ(created.at("title"), "<b>hello</b>");
  EXPECT_EQ(created.at("author"), node_.node().secrets().did);
  EXPECT_EQ(forum_posts(), 1u);
  // A read does not need confirmation, and ignores it when given.
  EXPECT_EQ(client_.ok("forum_posts_list", json::object(), true).at("posts").at(0).at("body"),
            "first");
}

TEST_F(ToolsTest, AKeySeenBeforeAnswersTheFirstResultOrRefusesAnotherRequest) {
  const json post{{"title", "once"}, {"body", "only once"}};
  // The same key with the same request twice must return identical results while creating one
  // post.
  const json first = client_.call("forum_post_create", post, true, "key-1");
  const json again = client_.call("forum_post_create", post, true, "key-1");
  EXPECT_EQ(first, again);
  EXPECT_EQ(forum_posts(), 1u);

  // Reusing key-1 with different arguments must be refused with 409, the error must name the key,
  // and no post may be added.
  auto other = client_.post_call(json{
      {"name", "forum_post_create"},
      {"arguments", {{"title", "other"}, {"body", "other"}}},
      {"confirm", true},
      {"idempotency_key", "key-1"}}.dump());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 409);
  EXPECT_NE(json::parse(other->body).at("error").get<std::string>().find("key-1"),
            std::string::npos);
  EXPECT_EQ(forum_posts(), 1u);

  // A call refused for want of confirmation did nothing, so its key stays free.
  client_.error("forum_post_create", post, false, "key-2");
  client_.ok("forum_post_create", post, true, "key-2");
  EXPECT_EQ(forum_posts(), 2u);
  // Without a key, each call is its own operation.
  client_.ok("forum_post_create", post);
  client_.ok("forum_post_create", post);
  EXPECT_EQ(forum_posts(), 4u);
}

// Regression: duplicates sent together ran the write twice, and the second run
// answered HTTP 500 (UNIQUE constraint failed) or 409; each must get the first answer.
TEST_F(ToolsTest, ConcurrentDuplicatesOfAWriteRunItOnceAndAllGetItsAnswer) {
  // Each of 20 rounds sends 4 identical chunk puts with a fresh shared key "shared-N".
  constexpr int kDuplicates = 4;
  // 16384 bytes make the whole object a single chunk at position 0.
  const std::string content = random_content(16384);
  client_.ok("nrs_object_begin", {{"params",
                                   {{"upload", "together"},
                                    {"size", content.size()},
                                    {"digest", sha256_text(content)},
                                    {"ttl", 3600}}}});
  for (int round = 0; round < 20; ++round) {
    const std::string body = json{{"name", "nrs_object_chunk_put"},
                                  {"arguments",
                                   {{"params",
                                     {{"upload", "together"},
                                      {"position", 0},
                                      {"digest", sha256_text(content)},
                                      {"data_base64", base64_encode(content)}}}}},
                                  {"confirm", true},
                                  {"idempotency_key", "shared-" + std::to_string(round)}}
                                 .dump();
    // Slot i is written only by sender i, so the threads need no lock.
    std::vector<std::pair<int, std::string>> answers(kDuplicates);
    std::vector<std::unique_ptr<GatewayClient>> clients;
    for (int i = 0; i < kDuplicates; ++i) {
      clients.push_back(std::make_unique<GatewayClient>(node_.port(), node_.token()));
      // Keep-alive plus a status request opens each connection ahead of time, so connecting is not
      // part of the race and the four requests arrive as close together as possible.
      clients.back()->http().set_keep_alive(true);
      clients.back()->get("/api/gateway/status", {});  // connected before the start
    }
    // Every sender waits at the latch until all 4 have arrived, then all post at once.
    std::latch start(kDuplicates);
    std::vector<std::thread> senders;
    for (int i = 0; i < kDuplicates; ++i) {
      senders.emplace_back([&, i] {
        start.arrive_and_wait();
        auto answer = clients[i]->post_call(body);
        // A missing answer is recorded as status 0, which then fails the 200 check.
        answers[i] = answer ? std::pair{answer->status, answer->body} : std::pair{0, std::string()};
      });
    }
    for (auto& sender : senders) sender.join();
    for (const auto& [status, answer] : answers) {
      // Every duplicate must get status 200 and a body byte for byte equal to the first sender's.
      ASSERT_EQ(status, 200) << "round " << round << ": " << answer;
      ASSERT_EQ(answer, answers[0].second) << "round " << round;
    }
  }
  const json status =
      client_.ok("nrs_upload_status", {{"params", {{"upload", "together"}}}}, false);
  // All 20 rounds wrote position 0, so only one chunk is received.
  EXPECT_EQ(status.at("received_chunks"), 1);
}

TEST_F(ToolsTest, EchoAndIntrospectionAnswerWhatTheyAreAsked) {
  // Echo returns its arguments unchanged, "<script>" as plain text.
  const json echoed = client_.ok("tavix_echo", {{"a", 1}, {"b", "<script>"}}, false);
  EXPECT_EQ(echoed.at("echo"), (json{{"a", 1}, {"b", "<script>"}}));
  const json described =
      client_.ok("tavix_tools_describe", {{"name", "cofrex_object_begin"}}, false);
  EXPECT_EQ(described.at("annotations").at("destructiveHint"), true);
  // Describing an unknown tool must fail with an error naming it.
  EXPECT_NE(client_.error("tavix_tools_describe", {{"name", "nope"}}, false).find("nope"),
            std::string::npos);
}

// Regression: 12,000 levels of nesting fit in 24 KiB, and echoing them pretty-printed
// took 13 s and 288 MB.
TEST_F(ToolsTest, DeepNestingIsRefusedAtParseAndAnswersAreCompact) {
  // Builds a call body nested `depth` levels in all: the outer object and the arguments object
  // count 2, so depth − 2 arrays follow; for depth 64 that is 62 pairs of brackets.
  const auto nested = [](int depth) {
    // {"name":"tavix_echo","arguments":{"v":[[...]]}}: the body itself is 2 levels deep.
    return R"({"name":"tavix_echo","arguments":{"v":)" + std::string(depth - 2, '[') +
           std::string(depth - 2, ']') + "}}";
  };
  // A body exactly at the limit must be accepted, and its echo must stay under 1000 bytes, which
  // indentation would exceed, since it grows with the square of the depth.
  auto deepest_allowed = client_.post_call(nested(kMaxJsonDepth));
  ASSERT_TRUE(deepest_allowed);
  EXPECT_EQ(deepest_allowed->status, 200) << deepest_allowed->body;
  EXPECT_LT(deepest_allowed->body.size(), 1000u) << "compact JSON, not indented";

  // One level past the limit, and 12,000 levels, must both be refused with 400 and a message
  // citing 64 levels.
  for (const int depth : {kMaxJsonDepth + 1, 12000}) {
    auto refused = client_.post_call(nested(depth));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << depth;
    EXPECT_NE(json::parse(refused->body).at("error").get<std::string>().find("deeper than 64"),
              std::string::npos);
  }
  // Brackets inside strings are text, not nesting.
  const json text_brackets = client_.ok("tavix_echo", {{"v", std::string(500, '[')}}, false);
  EXPECT_EQ(text_brackets.at("echo").at("v").get<std::string>().size(), 500u);
}

// A listening socket on loopback, and a port where nothing listens.
struct LoopbackPorts {
  // A socket listening on loopback; closed by the destructor.
  int listener = -1;
  // Port of `listener`, where connections are accepted.
  int open_port = 0;
  // A port that was bound and then released without listening, so connecting to it is refused.
  int closed_port = 0;
  LoopbackPorts() {
    // Binds `fd` to loopback on port 0 and reads back the port the kernel picked.
    const auto bound = [](int fd) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      socklen_t length = sizeof address;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      return ntohs(address.sin_port);
    };
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    open_port = bound(listener);
    ::listen(listener, 8);
    const int closed = ::socket(AF_INET, SOCK_STREAM, 0);
    closed_port = bound(closed);  // bound, never listening: connections are refused
    ::close(closed);
  }
  ~LoopbackPorts() { ::close(listener); }
};

// Two kavren8 peers, one open and one closed, plus one hxp peer on the open port; each tool
// reports only its own peers, in configured order.
TEST(NetworkTools, ReachabilityReportsWhichConfiguredPeersAnswer) {
  LoopbackPorts ports;
  TempDir dir;
  ManualClock clock;
  NodeOptions options;
  options.peers = {{"kavren8", "127.0.0.1", ports.open_port},
                   {"kavren8", "127.0.0.1", ports.closed_port},
                   {"hxp", "127.0.0.1", ports.open_port}};
  RunningNode node(dir.path(), clock, options);
  GatewayClient client(node.port(), node.token());
  const json kavren8 = client.ok("kavren8_peer_reachability", json::object(), false);
  ASSERT_EQ(kavren8.at("peers").size(), 2u);
  EXPECT_EQ(kavren8["peers"][0]["reachable"], true);
  EXPECT_EQ(kavren8["peers"][1]["reachable"], false);
  // An unreachable peer carries a non-empty error text.
  EXPECT_FALSE(kavren8["peers"][1]["error"].get<std::string>().empty());
  // The hxp tool checks only its single configured peer.
  EXPECT_EQ(client.ok("hxp_peer_reachability", json::object(), false).at("checked"), 1);
}

// With no peers configured, the tool checks none and its note shows the --peer hxp= option.
TEST(NetworkTools, WithoutPeersTheToolSaysHowToConfigureThem) {
  TempDir dir;
  ManualClock clock;
  RunningNode node(dir.path(), clock);
  GatewayClient client(node.port(), node.token());
  const json answer = client.ok("hxp_peer_reachability", json::object(), false);
  EXPECT_EQ(answer.at("checked"), 0);
  EXPECT_NE(answer.at("note").get<std::string>().find("--peer hxp="), std::string::npos);
}

}  // namespace
}  // namespace devnode::testing
