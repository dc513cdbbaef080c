// The tavix-devnode program itself: start-up, what it prints, shutdown on a signal,
// refusal of exposed addresses, and the sign command.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <regex>
#include <thread>

#include "node_fixture.h"
#include "package_archive.h"

// Declared here so that posix_spawn hands the child the test's own environment unchanged.
extern char** environ;

namespace devnode::testing {
namespace {

/// The program running with its output read through pipes.
class NodeProcess {
 public:
  // Starts the binary with `arguments` after its own path, wiring the child's standard output and
  // error to the write ends of two pipes; the parent keeps only the read ends, so reading either
  // pipe reaches end of file once the child and everything it spawned have closed them.
  explicit NodeProcess(const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the child from inheriting spare copies of the pipe ends, which would
    // otherwise hold the write ends open and stop the parent's reads from ever seeing end of file.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptors made by dup2 do not carry close-on-exec, so only standard output and
    // standard error reach the program.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // argv[0] is the binary's path, followed by the caller's arguments in order.
    std::vector<std::string> all{TAVIX_DEVNODE_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The char pointers point into `all`, which stays alive until posix_spawn has copied them.
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TAVIX_DEVNODE_BINARY, &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  // If wait() was never called, the child is still ours: it is killed and reaped so no process
  // outlives the test; wait() sets pid_ to -1 to skip this.
  ~NodeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }

  /// Reads standard output until a line matches `pattern` or the program ends.
  std::smatch wait_for_line(const std::regex& pattern) {
    // Each pass tests every complete line not yet scanned; a trailing partial line stays in the
    // buffer until a later read completes it.
    for (;;) {
      std::smatch match;
      for (std::size_t end; (end = out_buffer_.find('\n', scanned_)) != std::string::npos;) {
        const std::string line = out_buffer_.substr(scanned_, end - scanned_);
        // Lines that do not match are consumed too, so a later call starts after the last line
        // this one looked at.
        scanned_ = end + 1;
        // A std::smatch refers into the string it searched, and `line` dies on return; the search
        // is therefore redone on a copy kept in lines_, whose list nodes never move, so the
        // returned groups stay valid as long as this object.
        if (std::regex_search(line, match, pattern)) {
          lines_.push_back(line);
          std::smatch result;
          std::regex_search(lines_.back(), result, pattern);
          return result;
        }
      }
      // A blocking read; end of file or a read error ends the wait with an empty match, which
      // callers check before using a group.
      if (!read_some(out_, out_buffer_)) return {};
    }
  }

  /// Waits for the program to end; answers its exit status (or 128 + signal).
  int wait() {
    // Reaps the child first, then drains both pipes to end of file, so out() and err() hold
    // everything the program wrote.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the child as reaped so the destructor no longer kills or waits for it.
    pid_ = -1;
    while (read_some(out_, out_buffer_)) {
    }
    while (read_some(err_, err_buffer_)) {
    }
    // A normal exit gives its code; death by a signal gives 128 plus the number, so SIGKILL yields
    // 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void signal(int number) { ::kill(pid_, number); }
  const std::string& out() const { return out_buffer_; }
  const std::string& err() const { return err_buffer_; }

 private:
  // One read of up to 4096 bytes appended to `buffer`; false on end of file (0) or any error (-1).
  static bool read_some(int fd, std::string& buffer) {
    char block[4096];
    const ssize_t read = ::read(fd, block, sizeof block);
    if (read <= 0) return false;
    buffer.append(block, static_cast<std::size_t>(read));
    return true;
  }

  // -1 means there is no live child for the destructor to kill.
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_buffer_;
  std::string err_buffer_;
  // Offset in out_buffer_ of the first byte not yet split into lines by wait_for_line.
  std::size_t scanned_ = 0;
  // A list, not a vector, so earlier matched lines keep their addresses while later ones are
  // added.
  std::list<std::string> lines_;
};

// Port 0 lets the node pick a free port, which the test learns from group 1 of the "listening on"
// line.
TEST(Process, ServesUntilSigtermAndNeverPrintsTheTokenIntoAPipe) {
  TempDir dir;
  NodeProcess node({"--data-dir", dir.path().string(), "--port", "0", "--verbose"});
  const auto listening =
      node.wait_for_line(std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"));
  ASSERT_FALSE(listening.empty()) << node.out();
  const int port = std::stoi(listening[1].str());
  std::string token;
  // The node writes its access token into the data directory; 64 characters are expected.
  std::getline(std::ifstream(dir.path() / "token"), token);
  ASSERT_EQ(token.size(), 64u);

  GatewayClient client(port, token);
  EXPECT_EQ(client.ok("node_status", json::object(), false).at("network"), "tavix-devnet");
  client.ok("forum_post_create", {{"title", "before stop"}, {"body", "kept"}});

  // SIGTERM must end the node with status 0 after it reports "stopped" on standard error.
  node.signal(SIGTERM);
  EXPECT_EQ(node.wait(), 0);
  EXPECT_NE(node.err().find("stopped"), std::string::npos) << node.err();
  // With standard output a pipe, the node says the token is not printed, and neither stream may
  // contain it, not even the --verbose request log, which must still show the gateway call
  // answered 200.
  EXPECT_NE(node.out().find("not printed"), std::string::npos) << node.out();
  EXPECT_EQ(node.out().find(token), std::string::npos);
  EXPECT_EQ(node.err().find(token), std::string::npos) << "the request log holds the token";
  EXPECT_NE(node.err().find("POST /api/gateway/tools/call 200"), std::string::npos) << node.err();

  // The database was closed cleanly: a new node reads what the old one wrote.
  NodeProcess again({"--data-dir", dir.path().string(), "--port", "0"});
  const auto relisten =
      again.wait_for_line(std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"));
  ASSERT_FALSE(relisten.empty());
  // The second node reuses the token file the first one wrote, so the old token still works.
  GatewayClient second(std::stoi(relisten[1].str()), token);
  EXPECT_EQ(second.ok("forum_posts_list", json::object(), false).at("posts").at(0).at("title"),
            "before stop");
  // SIGINT must shut down just as cleanly as SIGTERM.
  again.signal(SIGINT);
  EXPECT_EQ(again.wait(), 0);
}

// The node killed outright, mid-upload and then while finishing: a new node on the same
// data directory takes the upload up where it was and stores the object whole.
TEST(Process, AnUploadResumesAfterTheNodeIsKilledMidUploadAndMidFinish) {
  TempDir dir;
  const std::regex listening(R"(listening on http://127\.0\.0\.1:(\d+))");
  // Starts a node on the shared data directory and returns it with its port, throwing with its
  // standard error if it never printed the listening line.
  const auto start = [&] {
    auto node = std::make_unique<NodeProcess>(
        std::vector<std::string>{"--data-dir", dir.path().string(), "--port", "0"});
    const auto port = node->wait_for_line(listening);
    if (port.empty()) throw std::runtime_error("the node did not start: " + node->err());
    return std::pair{std::move(node), std::stoi(port[1].str())};
  };
  // 64 × 16384 + 100 = 1,048,676 bytes: 64 full chunks at positions 0 to 63 and a 100-byte last
  // chunk at position 64.
  const std::string content = random_content(64 * 16384 + 100);
  const std::string id = "killed";
  const auto chunk = [&](GatewayClient& client, std::size_t position) {
    // substr clamps at the end, so position 64 sends just the last 100 bytes.
    const std::string data = content.substr(position * 16384, 16384);
    client.ok("nrs_object_chunk_put", {{"params",
                                        {{"upload", id},
                                         {"position", position},
                                         {"digest", sha256_text(data)},
                                         {"data_base64", base64_encode(data)}}}});
  };
  auto [first, first_port] = start();
  std::string token;
  std::getline(std::ifstream(dir.path() / "token"), token);
  {
    GatewayClient client(first_port, token);
    client.ok("nrs_object_begin", {{"params",
                                    {{"upload", id},
                                     {"size", content.size()},
                                     {"digest", sha256_text(content)},
                                     {"ttl", 3600}}}});
    // Only the first 30 chunks, positions 0 to 29, are sent before the kill.
    for (std::size_t position = 0; position < 30; ++position) chunk(client, position);
  }
  // SIGKILL allows no shutdown work, so only what was already stored survives; the exit status is
  // ignored.
  first->signal(SIGKILL);
  first->wait();

  auto [second, second_port] = start();
  {
    GatewayClient client(second_port, token);
    // The new node must report exactly the 30 chunks the killed one accepted.
    EXPECT_EQ(
        client.ok("nrs_upload_status", {{"params", {{"upload", id}}}}, false).at("received_chunks"),
        30);
    // Sends the remaining 35 chunks, positions 30 to 64 inclusive.
    for (std::size_t position = 30; position <= 64; ++position) chunk(client, position);
    // The finish is sent and the node killed at once: before, during or after its work.
    // Its key may be left taken by the dead node; the next one frees it.
    client.http().set_read_timeout(5);
    // The finish runs on its own thread so the kill can land while it is in flight; its answer, if
    // any, is ignored.
    std::thread finishing([&] {
      client.post_call(json{
          {"name", "nrs_object_finish"},
          {"arguments", {{"params", {{"upload", id}}}}},
          {"confirm", true},
          {"idempotency_key",
           id + "-finish"}}.dump());
    });
    second->signal(SIGKILL);
    second->wait();
    // Joined only after the node is reaped, since the thread's call ends only when the connection
    // fails or times out.
    finishing.join();
  }

  auto [third, third_port] = start();
  GatewayClient client(third_port, token);
  // Retried with the same idempotency key: the third node must give a receipt whose digests match
  // the whole content.
  const json receipt =
      client.ok("nrs_object_finish", {{"params", {{"upload", id}}}}, true, id + "-finish");
  EXPECT_EQ(receipt.at("digest"), sha256_text(content));
  EXPECT_EQ(download(client, "nrs", receipt.at("manifest_digest")), content);
}

TEST(Process, RefusesANonLoopbackAddressWithoutAllowRemote) {
  TempDir dir;
  NodeProcess node({"--data-dir", dir.path().string(), "--listen", "0.0.0.0", "--port", "0"});
  EXPECT_EQ(node.wait(), 2);
  EXPECT_NE(node.err().find("--allow-remote"), std::string::npos) << node.err();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "token"))
      << "nothing is made before the refusal";
}

TEST(Process, RefusesAPortInUse) {
  TempDir dir;
  NodeProcess first({"--data-dir", dir.path().string(), "--port", "0"});
  const auto listening =
      first.wait_for_line(std::regex(R"(listening on http://127\.0\.0\.1:(\d+))"));
  ASSERT_FALSE(listening.empty());
  // The first node still holds this port, so the second must fail with status 1 and "cannot
  // listen"; the destructor then kills the first.
  NodeProcess second({"--data-dir", dir.path().string(), "--port", listening[1].str()});
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("cannot listen"), std::string::npos) << second.err();
}

// Signs a one-file program: the key is created at `key`, its public part is trusted in the data
// directory, and the archive is written to `archive`.
TEST(Process, SignMakesAKeyAndASignedArchiveThatVerifies) {
  TempDir dir;
  std::ofstream(dir.path() / "kavren8") << "program";
  const auto key = dir.path() / "dev.key";
  const auto archive = dir.path() / "kavren8.zip";
  NodeProcess sign({"sign", "--key", key.string(), "--id", "kavren8", "--version", "1.0.0", "--out",
                    archive.string(), "--trust", "--data-dir", (dir.path() / "data").string(),
                    (dir.path() / "kavren8").string()});
  ASSERT_EQ(sign.wait(), 0) << sign.err();
  struct stat key_file {};
  ASSERT_EQ(::stat(key.c_str(), &key_file), 0);
  // The private key file must be readable and writable by its owner only.
  EXPECT_EQ(key_file.st_mode & 0777, 0600);

  auto trusted = read_trusted_authorities(dir.path() / "data" / "trusted-authorities");
  ASSERT_TRUE(trusted.ok());
  ASSERT_EQ(trusted->size(), 1u);
  // The ".pub" file beside the key holds the same single authority as the trusted list.
  EXPECT_EQ(*read_trusted_authorities(key.string() + ".pub"), *trusted);
  auto verified = verify_package_archive(archive, *trusted);
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_EQ(verified->id, "kavren8");
  EXPECT_EQ(verified->version, "1.0.0");

  // A second signature with the same key reuses it and trusts it once.
  NodeProcess again({"sign", "--key", key.string(), "--id", "kavren8", "--version", "1.0.1",
                     "--out", archive.string(), "--trust", "--data-dir",
                     (dir.path() / "data").string(), (dir.path() / "kavren8").string()});
  // Signing again with the existing key overwrites the archive; the trusted list keeps one entry,
  // and the old trusted set verifies the new version, so the same key was used.
  ASSERT_EQ(again.wait(), 0) << again.err();
  EXPECT_EQ(read_trusted_authorities(dir.path() / "data" / "trusted-authorities")->size(), 1u);
  EXPECT_EQ(verify_package_archive(archive, *trusted)->version, "1.0.1");
}

}  // namespace
}  // namespace devnode::testing
