// tavix-devnode: serves the gateway until SIGINT or SIGTERM, or runs `sign`.
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <thread>

#include "gateway_server.h"
#include "node.h"
#include "node_options.h"
#include "sign_command.h"

namespace {

using namespace devnode;

// The token is shown only on a terminal: standard output sent to a file or a journal
// would keep it in a log.
void announce(const Node& node, int port) {
  const auto& options = node.options();
  const bool v6 = options.listen.find(':') != std::string::npos;
  std::cout << "tavix-devnode " << TAVIX_DEVNODE_VERSION << " listening on http://"
            << (v6 ? "[" + options.listen + "]" : options.listen) << ':' << port << '\n'
            << "identity " << node.secrets().did << " on network " << kNetworkName << '\n'
            << "data     " << options.data_dir.string() << '\n';
  if (::isatty(STDOUT_FILENO)) {
    std::cout << "token    " << node.secrets().token << '\n'
              << "Paste the token into the client: the tool panel's \"Node administrator token\" "
                 "field, or a remote node's token in Settings.\n";
  } else {
    std::cout << "token    kept in " << (options.data_dir / "token").string()
              << " (not printed: standard output is not a terminal)\n";
  }
  std::cout.flush();
}

int serve(const std::vector<std::string>& arguments) {
  auto options = parse_node_options(arguments);
  if (!options) {
    if (options.error() == "help") {
      std::cout << node_usage();
      return 0;
    }
    std::cerr << "tavix-devnode: " << options.error() << '\n';
    return 2;
  }
  // Signals are taken by one thread with sigwait, so they are blocked before any other
  // thread exists and every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto node = Node::open(std::move(*options));
  if (!node) {
    std::cerr << "tavix-devnode: " << node.error() << '\n';
    return 1;
  }
  GatewayServer server(**node);
  auto port = server.bind((*node)->options().listen, (*node)->options().port);
  if (!port) {
    std::cerr << "tavix-devnode: " << port.error() << '\n';
    return 1;
  }
  (*node)->start_housekeeping(std::chrono::seconds(30));
  announce(**node, *port);

  std::thread signal_waiter([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    std::cerr << "[devnode] " << (received == SIGINT ? "SIGINT" : "SIGTERM")
              << ": finishing requests in flight\n";
    server.stop();
  });
  server.serve();
  // serve() also ends if the listening socket fails; let the waiter go in that case.
  pthread_kill(signal_waiter.native_handle(), SIGTERM);
  signal_waiter.join();
  node->reset();  // closes the database cleanly
  std::cerr << "[devnode] stopped\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && arguments.front() == "sign") {
    return devnode::run_sign_command({arguments.begin() + 1, arguments.end()});
  }
  return serve(arguments);
}
