// What strangers cost the node: GET /api/gateway/status latency and the node's memory,
// first with nothing else going on (the floor), then while 64 slow clients dribble
// header lines (one every 2 s each, reconnecting when cut) and 4 clients flood header
// lines as fast as loopback takes them. The node is the built tavix-devnode program,
// so its memory is its own. Printed side by side with the machine's load average.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kSlowClients = 64;
constexpr int kFloodClients = 4;
constexpr auto kAttack = 16s;  // long enough to see slow clients cut at the 10 s deadline
constexpr const char* kStatusHead = "GET /api/gateway/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";

// The node program on a fresh data directory, stopped with SIGTERM at the end.
class NodeProgram {
 public:
  NodeProgram() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "devnode-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> arguments{TAVIX_DEVNODE_BINARY, "--port", "0", "--data-dir",
                                       (dir_ / "data").string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TAVIX_DEVNODE_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start " + std::string(TAVIX_DEVNODE_BINARY));
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    std::smatch match;
    const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
    char block[512];
    while (!std::regex_search(output, match, listening)) {
      const ssize_t got = ::read(out[0], block, sizeof block);
      if (got <= 0) throw std::runtime_error("the node ended before listening: " + output);
      output.append(block, static_cast<std::size_t>(got));
    }
    port_ = std::stoi(match[1].str());
    out_ = out[0];
  }
  ~NodeProgram() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  [[nodiscard]] int port() const { return port_; }

  // Resident memory in KiB ("VmRSS"), or its peak ("VmHWM").
  [[nodiscard]] long memory_kib(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  int out_ = -1;
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in node{};
  node.sin_family = AF_INET;
  node.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &node.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&node), sizeof node) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One status request on a new connection: milliseconds to the whole answer, or -1
// when none came within 5 s.
double status_latency(int port) {
  const auto start = Clock::now();
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  std::string answer;
  bool ok = send_all(fd, std::string(kStatusHead) + "Connection: close\r\n\r\n");
  char block[4096];
  while (ok) {
    pollfd ready{fd, POLLIN, 0};
    const auto left =
        5000ms - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (left <= 0ms || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t got = ::recv(fd, block, sizeof block, 0);
    if (got <= 0) break;
    answer.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!answer.starts_with("HTTP/1.1 200")) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Sample {
  std::vector<double> latencies;
  int failures = 0;
  long peak_rss_kib = 0;
};

// Status every 50 ms and the node's memory beside it, for `span`.
Sample measure(const NodeProgram& node, std::chrono::milliseconds span) {
  Sample sample;
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    const double latency = status_latency(node.port());
    if (latency < 0) {
      ++sample.failures;
    } else {
      sample.latencies.push_back(latency);
    }
    sample.peak_rss_kib = std::max(sample.peak_rss_kib, node.memory_kib("VmRSS"));
    std::this_thread::sleep_for(50ms);  // the pace of the probe, not a synchronisation
  }
  std::sort(sample.latencies.begin(), sample.latencies.end());
  return sample;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return -1;
  return sorted[std::min(sorted.size() - 1,
                         static_cast<std::size_t>(p * static_cast<double>(sorted.size())))];
}

// 64 clients that each send a header line every 2 s and reconnect when cut off.
void slow_clients(int port, const std::atomic<bool>& running, std::atomic<long>& reconnects) {
  struct Slow {
    int fd = -1;
    Clock::time_point next;
    int lines = 0;
  };
  std::vector<Slow> clients(kSlowClients);
  while (running) {
    const auto now = Clock::now();
    for (auto& client : clients) {
      if (client.fd >= 0 && now < client.next) continue;
      const bool fresh = client.fd < 0;
      if (fresh) {
        client.fd = connect_to(port);
        if (client.fd < 0) continue;
        ++reconnects;
      }
      const std::string line =
          fresh ? std::string(kStatusHead) : "X-Slow-" + std::to_string(client.lines++) + ": 1\r\n";
      if (!send_all(client.fd, line)) {
        ::close(client.fd);
        client.fd = -1;
        continue;
      }
      client.next = now + 2s;
    }
    std::this_thread::sleep_for(20ms);
  }
  for (auto& client : clients) {
    if (client.fd >= 0) ::close(client.fd);
  }
}

// Header lines as fast as the node takes them, reconnecting when refused.
void flood_client(int port, const std::atomic<bool>& running, std::atomic<long>& bytes,
                  std::atomic<long>& connections) {
  const std::string lines = [] {
    std::string block;
    while (block.size() < 64 * 1024) block += "X-Flood: " + std::string(1000, 'a') + "\r\n";
    return block;
  }();
  while (running) {
    const int fd = connect_to(port);
    if (fd < 0) continue;
    ++connections;
    if (send_all(fd, kStatusHead)) {
      while (running && send_all(fd, lines)) bytes += static_cast<long>(lines.size());
    }
    ::close(fd);
  }
}

std::string load_average() {
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void print_row(const char* label, const Sample& sample, long rss_before_kib) {
  std::printf(
      "%-34s %4zu ok %3d failed  p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  peak RSS %6.1f MiB "
      "(+%.1f)\n",
      label, sample.latencies.size(), sample.failures, percentile(sample.latencies, 0.5),
      percentile(sample.latencies, 0.99), sample.latencies.empty() ? -1.0 : sample.latencies.back(),
      static_cast<double>(sample.peak_rss_kib) / 1024,
      static_cast<double>(sample.peak_rss_kib - rss_before_kib) / 1024);
}

}  // namespace

int main() {
  ::signal(SIGPIPE, SIG_IGN);
  NodeProgram node;
  std::printf("tavix-devnode under hostile clients (load average %s)\n", load_average().c_str());
  // A few requests first, so the floor is not the first request's cost.
  for (int i = 0; i < 20; ++i) status_latency(node.port());
  const long rss_before = node.memory_kib("VmRSS");
  const Sample idle = measure(node, 3s);

  std::atomic<bool> running{true};
  std::atomic<long> reconnects{0};
  std::atomic<long> flooded{0};
  std::atomic<long> flood_connections{0};
  std::vector<std::thread> attackers;
  attackers.emplace_back([&] { slow_clients(node.port(), running, reconnects); });
  for (int i = 0; i < kFloodClients; ++i) {
    attackers.emplace_back([&] { flood_client(node.port(), running, flooded, flood_connections); });
  }
  const Sample attacked = measure(node, kAttack);
  running = false;
  for (auto& attacker : attackers) attacker.join();

  print_row("status alone (floor)", idle, rss_before);
  print_row("status, 64 slow clients + flood", attacked, rss_before);
  // Most flood bytes only reach the kernel's socket buffers: the node reads at most its
  // per-connection budget, answers 431 and closes.
  std::printf(
      "flood: %ld connections offered %.0f MiB of header lines; slow clients connected %ld times\n",
      flood_connections.load(), static_cast<double>(flooded) / (1 << 20), reconnects.load());
  const double p99 = percentile(attacked.latencies, 0.99);
  const double ratio = p99 / std::max(0.001, percentile(idle.latencies, 0.99));
  const double growth_mib = static_cast<double>(attacked.peak_rss_kib - rss_before) / 1024;
  std::printf("p99 under attack / floor: %.1fx; node peak RSS over the run (VmHWM) %.1f MiB\n",
              ratio, static_cast<double>(node.memory_kib("VmHWM")) / 1024);
  std::printf("goal status p99 < 100 ms and none failed: %s; goal RSS growth < 32 MiB: %s\n",
              p99 >= 0 && p99 < 100 && attacked.failures == 0 ? "met" : "NOT met",
              growth_mib < 32 ? "met" : "NOT met");
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}
