// The package tools: pakro_package_build_references makes a version-2 reference package
// record from objects in the pakro store; pakro_package_stage_native stages a package
// once its native archive's signature verifies against a trusted authority; and
// pakro_package_list shows what was built and staged.
#pragma once

#include <functional>

#include "clock.h"
#include "database.h"
#include "object_store.h"
#include "package_archive.h"
#include "tool_registry.h"

namespace devnode {

struct PackageToolsContext {
  Database& database;
  ObjectStore& objects;
  Clock clock;
  /// The node's DID: the publisher of the packages it builds.
  std::string publisher;
  /// The authorities trusted now (read afresh for each staging).
  std::function<Result<std::vector<TrustedAuthority>>()> trusted_authorities;
  /// Where the operator adds an authority, named in the refusal when there is none.
  std::filesystem::path trusted_authorities_file;
};

void add_package_tools(ToolRegistry& registry, PackageToolsContext context);

}  // namespace devnode
