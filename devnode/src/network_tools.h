// Reachability of the configured kavren8 and hxp peers (network tab). The development
// node speaks neither protocol: it only tries a TCP connection to each peer.
#pragma once

#include <functional>
#include <vector>

#include "node_options.h"
#include "tool_registry.h"

namespace devnode {

/// The peers to check, read afresh for each call.
using PeerSource = std::function<Result<std::vector<PeerAddress>>()>;

void add_network_tools(ToolRegistry& registry, PeerSource peers, std::string where_configured);

/// Lines "NETWORK=HOST:PORT" (as --peer takes); blank lines and "#" lines are skipped.
/// A missing file lists no peer.
Result<std::vector<PeerAddress>> read_peers_file(const std::filesystem::path& file);

}  // namespace devnode
