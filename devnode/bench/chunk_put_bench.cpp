// Calls per second of cofrex_object_chunk_put with 16 KiB chunks over HTTP on loopback,
// from one sequential client and from 8 concurrent clients, with p50 and p99 latency.
// The node runs in this process on a temporary data directory, or elsewhere with
// --port PORT --token TOKEN.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "crypto.h"
#include "gateway_server.h"
#include "node.h"

namespace {

using namespace devnode;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Target {
  int port = 0;
  std::string token;
};

struct ClientRun {
  std::vector<double> latencies;
  Clock::time_point start;
  Clock::time_point end;
};

// One client's upload: begin, then `chunks` chunk calls timed one by one, then finish.
ClientRun run_client(const Target& target, int chunks, int client_number, std::latch& ready) {
  httplib::Client http("127.0.0.1", target.port);
  http.set_read_timeout(60);
  // The token goes in both headers because check_credentials needs a "Bearer" Authorization and
  // X-Tavix-Auth that match each other and the node's token.
  const httplib::Headers headers{{"Authorization", "Bearer " + target.token},
                                 {"X-Tavix-Auth", target.token}};
  // One random buffer per client is cut into 16384-byte chunks; 2048 chunks give 32 MiB.
  const std::string content = random_bytes(static_cast<std::size_t>(chunks) * 16384);
  // Six random bytes give a 12-hex-digit suffix, so upload ids stay distinct across clients and
  // across repeated runs against the same node.
  const std::string id =
      "bench-" + std::to_string(client_number) + "-" + hex_encode(random_bytes(6));
  // Used for the untimed begin and finish calls. A missing answer, a status other than 200, or an
  // isError that is true or absent all throw.
  const auto call = [&](const std::string& name, const json& params, const std::string& key) {
    const std::string body = json{
        {"name", name},
        {"arguments", {{"params", params}}},
        {"confirm", true},
        {"idempotency_key", key}}.dump();
    auto answer = http.Post("/api/gateway/tools/call", headers, body, "application/json");
    if (!answer || answer->status != 200 || json::parse(answer->body).value("isError", true)) {
      throw std::runtime_error(name + " failed: " + (answer ? answer->body : "no answer"));
    }
  };
  // Begin declares the total size and the digest of the whole content before any chunk is sent.
  call("cofrex_object_begin",
       {{"upload", id}, {"size", content.size()}, {"digest", sha256_text(content)}, {"ttl", 3600}},
       id + "-begin");
  // Bodies are made before timing: the client's own digest and Base64 work is not the node's.
  std::vector<std::string> bodies;
  for (int position = 0; position < chunks; ++position) {
    const std::string chunk = content.substr(static_cast<std::size_t>(position) * 16384, 16384);
    // Each position gets its own idempotency key, so every chunk is a separate call rather than a
    // repeat.
    bodies.push_back(json{{"name", "cofrex_object_chunk_put"},
                          {"arguments",
                           {{"params",
                             {{"upload", id},
                              {"position", position},
                              {"digest", sha256_text(chunk)},
                              {"data_base64", base64_encode(chunk)}}}}},
                          {"confirm", true},
                          {"idempotency_key", id + "-chunk-" + std::to_string(position)}}
                         .dump());
  }
  ClientRun run;
  auto& latencies = run.latencies;
  // With 8 clients, none starts timing until all 8 have built their bodies and reached the latch.
  ready.arrive_and_wait();  // every client starts its chunk calls together
  run.start = Clock::now();
  for (const auto& body : bodies) {
    const auto start = Clock::now();
    auto answer = http.Post("/api/gateway/tools/call", headers, body, "application/json");
    // Latency is recorded before the answer is checked, so a failed call still adds its time, but
    // the exception then leaves this client and its whole run is lost.
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // A substring search instead of a JSON parse keeps the check cheap inside the timed loop; it
    // passes only when the body holds exactly "isError":false with no space around the colon.
    if (!answer || answer->status != 200 ||
        answer->body.find("\"isError\":false") == std::string::npos) {
      throw std::runtime_error("chunk put failed: " + (answer ? answer->body : "no answer"));
    }
  }
  run.end = Clock::now();
  // Finish runs after `run.end` is taken, so it is not counted in the throughput.
  call("cofrex_object_finish", {{"upload", id}}, id + "-finish");
  return run;
}

// Runs `clients` threads, each uploading `chunks_each` chunks, then merges their latencies into
// one sorted list for the percentiles and the rate.
void report(const char* label, int clients, int chunks_each, const Target& target) {
  std::vector<ClientRun> results(static_cast<std::size_t>(clients));
  std::vector<std::thread> threads;
  std::latch ready(clients);
  for (int i = 0; i < clients; ++i) {
    // Each thread writes only its own slot of `results`. An exception from run_client escapes the
    // thread function, which ends the whole program through std::terminate.
    threads.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] = run_client(target, chunks_each, i, ready);
    });
  }
  for (auto& thread : threads) thread.join();
  // The chunk phase: from the first chunk call's start to the last one's end.
  auto start = results[0].start;
  auto end = results[0].end;
  std::vector<double> all;
  for (const auto& run : results) {
    start = std::min(start, run.start);
    end = std::max(end, run.end);
    all.insert(all.end(), run.latencies.begin(), run.latencies.end());
  }
  const double seconds = std::chrono::duration<double>(end - start).count();
  std::sort(all.begin(), all.end());
  // Index is floor(p × n), clamped to n − 1; with 2048 latencies, p50 reads index 1024 and p99
  // reads index 2027.
  const auto percentile = [&](double p) {
    return all[std::min(all.size() - 1,
                        static_cast<std::size_t>(p * static_cast<double>(all.size())))];
  };
  // MiB/s counts only chunk payload (calls × 16384 bytes ÷ 1048576), not the Base64 and JSON
  // around it.
  std::printf("%-22s %5zu calls  %8.0f calls/s  p50 %6.3f ms  p99 %6.3f ms  (%.1f MiB/s)\n", label,
              all.size(), static_cast<double>(all.size()) / seconds, percentile(0.50),
              percentile(0.99), static_cast<double>(all.size()) * 16384 / seconds / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  Target target;
  int sequential_chunks = 2048;
  // Options are read as name/value pairs; unknown names are ignored, and a trailing name with no
  // value is skipped.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--port") target.port = std::stoi(argv[i + 1]);
    if (name == "--token") target.token = argv[i + 1];
    if (name == "--chunks") sequential_chunks = std::stoi(argv[i + 1]);
  }
  std::unique_ptr<Node> node;
  std::unique_ptr<GatewayServer> server;
  std::thread serving;
  std::filesystem::path data_dir;
  // With no --port given, a node starts in this process on a fresh temporary directory, and its
  // own port and token are used.
  if (target.port == 0) {
    data_dir =
        std::filesystem::temp_directory_path() / ("devnode-bench-" + hex_encode(random_bytes(6)));
    NodeOptions options;
    options.data_dir = data_dir;
    auto opened = Node::open(options);
    if (!opened) {
      std::cerr << opened.error() << '\n';
      return 1;
    }
    node = std::move(*opened);
    server = std::make_unique<GatewayServer>(*node);
    // Binding port 0 lets the system choose a free port; the returned value is the port actually
    // bound.
    target.port = *server->bind("127.0.0.1", 0);
    target.token = node->secrets().token;
    // The server runs on its own thread so that the report calls below can act as its clients.
    serving = std::thread([&] { server->serve(); });
  }
  std::printf("cofrex_object_chunk_put, 16384-byte chunks, HTTP on loopback\n");
  report("1 sequential client", 1, sequential_chunks, target);
  // Each of the 8 clients sends sequential_chunks / 8 × 2 chunks, so the total is twice the
  // sequential run: 2048 gives 512 each and 4096 in all.
  report("8 concurrent clients", 8, sequential_chunks / 8 * 2, target);
  // Teardown order matters: the server is stopped and its thread joined before the node is
  // destroyed, and the data directory is removed only after the node is gone.
  if (server) {
    server->stop();
    serving.join();
    node.reset();
    std::filesystem::remove_all(data_dir);
  }
  return 0;
}
