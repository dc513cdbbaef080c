// Test support: a node served over HTTP on loopback in this process, on a clock the
// test moves, and a client that speaks the gateway's contract.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "crypto.h"
#include "gateway_server.h"
#include "node.h"

namespace devnode::testing {

using nlohmann::json;

/// A private temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "devnode-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// Time that passes only when the test says so.
class ManualClock {
 public:
  Clock clock() {
    return [this] { return now_.load(); };
  }
  void advance_seconds(std::int64_t seconds) { now_ += seconds * 1000; }

 private:
  std::atomic<std::int64_t> now_{1'700'000'000'000};
};

/// A node on 127.0.0.1 with a kernel-chosen port, served until destroyed.
class RunningNode {
 public:
  RunningNode(const std::filesystem::path& data_dir, ManualClock& clock, NodeOptions options = {}) {
    options.data_dir = data_dir;
    options.port = 0;
    auto opened = Node::open(std::move(options), clock.clock());
    if (!opened) throw std::runtime_error(opened.error());
    node_ = std::move(*opened);
    server_ = std::make_unique<GatewayServer>(*node_);
    auto port = server_->bind("127.0.0.1", 0);
    if (!port) throw std::runtime_error(port.error());
    port_ = *port;
    serving_ = std::thread([this] { server_->serve(); });
  }
  ~RunningNode() {
    server_->stop();
    serving_.join();
  }
  RunningNode(const RunningNode&) = delete;
  RunningNode& operator=(const RunningNode&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& token() const { return node_->secrets().token; }
  Node& node() { return *node_; }

 private:
  std::unique_ptr<Node> node_;
  std::unique_ptr<GatewayServer> server_;
  int port_ = 0;
  std::thread serving_;
};

/// A client with the node's credentials.
class GatewayClient {
 public:
  GatewayClient(int port, std::string token) : http_("127.0.0.1", port), token_(std::move(token)) {
    http_.set_read_timeout(60);
  }

  [[nodiscard]] httplib::Headers credentials() const {
    return {{"Authorization", "Bearer " + token_}, {"X-Tavix-Auth", token_}};
  }

  httplib::Result get(const std::string& path, const httplib::Headers& headers) {
    return http_.Get(path, headers);
  }
  httplib::Result get(const std::string& path) { return http_.Get(path, credentials()); }

  httplib::Result post_call(const std::string& body) {
    return http_.Post("/api/gateway/tools/call", credentials(), body, "application/json");
  }

  /// The ToolResult of a call; fails the test when the answer is not 200 JSON.
  json call(const std::string& name, const json& arguments, bool confirm = true,
            const std::string& key = "") {
    json body{{"name", name}, {"arguments", arguments}, {"confirm", confirm}};
    if (!key.empty()) body["idempotency_key"] = key;
    auto answer = post_call(body.dump());
    if (!answer) throw std::runtime_error("no answer to " + name);
    if (answer->status != 200) {
      throw std::runtime_error(name + " answered HTTP " + std::to_string(answer->status) + ": " +
                               answer->body);
    }
    return json::parse(answer->body);
  }

  /// The structured result of a call that must succeed.
  json ok(const std::string& name, const json& arguments, bool confirm = true,
          const std::string& key = "") {
    json result = call(name, arguments, confirm, key);
    EXPECT_FALSE(result.value("isError", true)) << name << ": " << result.dump();
    return result.value("structuredContent", json::object());
  }

  /// The message of a call that must fail as a tool.
  std::string error(const std::string& name, const json& arguments, bool confirm = true,
                    const std::string& key = "") {
    json result = call(name, arguments, confirm, key);
    EXPECT_TRUE(result.value("isError", false)) << name << " succeeded: " << result.dump();
    return result["content"][0].value("text", "");
  }

  httplib::Client& http() { return http_; }

 private:
  httplib::Client http_;
  std::string token_;
};

/// `count` bytes that differ from one test run to the next.
inline std::string random_content(std::size_t count) { return random_bytes(count); }

inline std::string upload_id() { return "upload-" + hex_encode(random_bytes(8)); }

/// Uploads `content` to `store` chunk by chunk, as the client does; answers the receipt.
inline json upload(GatewayClient& client, const std::string& store, const std::string& content,
                   const std::string& id = upload_id()) {
  client.ok(store + "_object_begin",
            {{"params",
              {{"upload", id},
               {"size", content.size()},
               {"digest", sha256_text(content)},
               {"ttl", 3600}}}},
            true, id + "-begin");
  for (std::size_t position = 0; position * 16384 < content.size(); ++position) {
    const std::string chunk = content.substr(position * 16384, 16384);
    client.ok(store + "_object_chunk_put",
              {{"params",
                {{"upload", id},
                 {"position", position},
                 {"digest", sha256_text(chunk)},
                 {"data_base64", base64_encode(chunk)}}}},
              true, id + "-chunk-" + std::to_string(position));
  }
  return client.ok(store + "_object_finish", {{"params", {{"upload", id}}}}, true, id + "-finish");
}

/// Downloads an object chunk by chunk, checking each chunk's digest.
inline std::string download(GatewayClient& client, const std::string& store,
                            const std::string& object) {
  const json reference =
      client.ok(store + "_object_reference", {{"params", {{"object", object}}}}, false);
  std::string content;
  const auto length = reference.at("length").get<std::size_t>();
  for (std::size_t position = 0; position * 16384 < length; ++position) {
    const json chunk = client.ok(store + "_object_chunk_get",
                                 {{"params", {{"object", object}, {"position", position}}}}, false);
    auto data = base64_decode(chunk.at("data_base64").get<std::string>());
    EXPECT_TRUE(data.ok());
    EXPECT_EQ(sha256_text(*data), chunk.at("digest"));
    content += *data;
  }
  EXPECT_EQ(sha256_text(content), reference.at("digest"));
  return content;
}

}  // namespace devnode::testing
