// Tools about the node itself: status, statistics and components (home tab), its
// identity document (identity tab), and the developer's echo and catalogue
// introspection (developer tab).
#pragma once

#include <string>

#include "clock.h"
#include "object_store.h"
#include "tool_registry.h"

namespace devnode {

inline constexpr const char* kNetworkName = "tavix-devnet";

struct NodeFacts {
  std::string did;
  std::string public_key;  // the identity's raw Ed25519 key
  std::string version;
  std::int64_t started_at = 0;
  Clock clock;
};

/// The status document of GET /api/gateway/status.
nlohmann::json status_document(const NodeFacts& facts);

void add_node_tools(ToolRegistry& registry, const NodeFacts& facts, ObjectStore& objects,
                    Database& database);

}  // namespace devnode
