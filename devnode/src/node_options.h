// The node's command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace devnode {

inline constexpr int kDefaultPort = 8185;

struct PeerAddress {
  std::string network;  // "kavren8" or "hxp"
  std::string host;
  int port = 0;
};

struct NodeOptions {
  std::string listen = "127.0.0.1";
  int port = kDefaultPort;
  std::filesystem::path data_dir;  // empty: the default under $XDG_DATA_HOME
  bool allow_remote = false;
  std::size_t workers = 16;
  /// How long a request may take to arrive whole (not on the command line).
  std::chrono::milliseconds request_deadline{10000};
  /// Files of trusted package authorities besides the data directory's own.
  std::vector<std::filesystem::path> trusted_authority_files;
  std::vector<PeerAddress> peers;
  bool verbose = false;
};

/// The text shown by --help.
std::string node_usage();

/// Parses the arguments after the program's name. A request for help comes back as
/// the failure "help".
Result<NodeOptions> parse_node_options(const std::vector<std::string>& arguments);

/// Whether `address` is a loopback address (127.0.0.0/8, ::1) or "localhost".
bool is_loopback_address(const std::string& address);

/// "NETWORK=HOST:PORT" with NETWORK kavren8 or hxp.
Result<PeerAddress> parse_peer(const std::string& text);

}  // namespace devnode
