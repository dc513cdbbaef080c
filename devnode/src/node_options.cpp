/*
 * Turns the command line into NodeOptions. Each argument is matched by name, options that take a
 * value consume the next argument, and numbers go through a range-checked parser. --peer values
 * are split into network, host and port. After every argument is read, the listen address must be
 * loopback unless --allow-remote was given. Errors come back as messages for the operator, and a
 * request for help comes back as the failure text "help".
 */
#include "node_options.h"

#include <arpa/inet.h>

#include <charconv>

namespace devnode {

namespace {

// from_chars must consume the whole text, and the value must lie in low to high. "80x", " 80" and
// "+80" all fail, as does a value beyond the range of long; "70000" fails for a port.
Result<long> parse_number(const std::string& text, long low, long high, const std::string& what) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return fail(what + " must be a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

}  // namespace

std::string node_usage() {
  return R"(Usage: tavix-devnode [OPTIONS]
       tavix-devnode sign --key KEYFILE --id ID --version VERSION --out ZIP [FILE...]

A development gateway for the Tavix client, on loopback by default.

Options:
  --listen ADDRESS            address to listen on (default 127.0.0.1)
  --port N                    port to listen on (default 8185; 0 picks a free one)
  --data-dir DIR              where the token, identity, records and objects are kept
                              (default $XDG_DATA_HOME/tavix-devnode)
  --allow-remote              allow a non-loopback --listen address and any Host name
  --workers N                 tool calls run at once (default 16); slow clients hold none
  --trusted-authorities FILE  also trust the package authorities listed in FILE
  --peer NETWORK=HOST:PORT    a kavren8 or hxp peer whose reachability the network tools check
  --verbose                   log each request (method, path, status; never credentials)
  --help                      show this text
)";
}

bool is_loopback_address(const std::string& address) {
  if (address == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6) != 0;
  }
  return false;
}

Result<PeerAddress> parse_peer(const std::string& text) {
  const auto equals = text.find('=');
  // The last colon separates the port, so a bracketed IPv6 host works: "hxp=[::1]:4000" gives host
  // "[::1]", which becomes "::1" once the brackets are stripped, and port 4000. A last colon that
  // comes before the first '=' is rejected.
  const auto colon = text.rfind(':');
  if (equals == std::string::npos || colon == std::string::npos || colon < equals) {
    return fail("--peer takes NETWORK=HOST:PORT, not '" + text + "'");
  }
  PeerAddress peer;
  peer.network = text.substr(0, equals);
  if (peer.network != "kavren8" && peer.network != "hxp") {
    return fail("--peer network must be kavren8 or hxp, not '" + peer.network + "'");
  }
  peer.host = text.substr(equals + 1, colon - equals - 1);
  // Brackets are removed only when they enclose the whole host, so "[" alone or "[x" is kept as
  // written.
  if (peer.host.size() >= 2 && peer.host.front() == '[' && peer.host.back() == ']') {
    peer.host = peer.host.substr(1, peer.host.size() - 2);
  }
  if (peer.host.empty()) return fail("--peer needs a host in '" + text + "'");
  // Peer ports start at 1, while --port also accepts 0.
  auto port = parse_number(text.substr(colon + 1), 1, 65535, "--peer port");
  if (!port) return fail(port.error());
  peer.port = static_cast<int>(*port);
  return peer;
}

Result<NodeOptions> parse_node_options(const std::vector<std::string>& arguments) {
  NodeOptions options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // Takes the next argument by advancing i, so the loop skips over it; an option that needs a
    // value and comes last fails with "needs a value".
    const auto value = [&]() -> Result<std::string> {
      if (i + 1 >= arguments.size()) return fail(name + " needs a value");
      return arguments[++i];
    };
    // Help is honoured wherever it appears, but an error in an earlier argument is returned before
    // it is reached.
    if (name == "--help" || name == "-h") return fail("help");
    if (name == "--allow-remote") {
      options.allow_remote = true;
    } else if (name == "--verbose") {
      options.verbose = true;
    } else if (name == "--listen" || name == "--port" || name == "--data-dir" ||
               name == "--workers" || name == "--trusted-authorities" || name == "--peer") {
      auto text = value();
      if (!text) return fail(text.error());
      if (name == "--listen") {
        // The single-valued options keep their last occurrence: "--listen a --listen b" listens on
        // b.
        options.listen = *text;
      } else if (name == "--port") {
        auto port = parse_number(*text, 0, 65535, "--port");
        if (!port) return fail(port.error());
        options.port = static_cast<int>(*port);
      } else if (name == "--data-dir") {
        options.data_dir = *text;
      } else if (name == "--workers") {
        auto workers = parse_number(*text, 1, 256, "--workers");
        if (!workers) return fail(workers.error());
        options.workers = static_cast<std::size_t>(*workers);
      } else if (name == "--trusted-authorities") {
        // --trusted-authorities and --peer accumulate across occurrences, in the order given.
        options.trusted_authority_files.emplace_back(*text);
      } else {
        auto peer = parse_peer(*text);
        if (!peer) return fail(peer.error());
        options.peers.push_back(*peer);
      }
    } else {
      return fail("unknown option '" + name + "' (see --help)");
    }
  }
  if (!options.allow_remote && !is_loopback_address(options.listen)) {
    return fail("refusing to listen on " + options.listen +
                ", which is not a loopback address; add --allow-remote to expose the node");
  }
  return options;
}

}  // namespace devnode
