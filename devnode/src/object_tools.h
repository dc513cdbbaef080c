// The object tools of each store: <store>_object_begin, _object_chunk_put,
// _object_finish, _object_reference, _object_chunk_get, and for the operator
// _object_list, _upload_status and _upload_release.
#pragma once

#include "object_store.h"
#include "tool_registry.h"

namespace devnode {

inline constexpr const char* kStores[] = {"cofrex", "pakro", "nrs"};

void add_object_tools(ToolRegistry& registry, ObjectStore& objects);

/// The schema of digest text, shared by every tool that takes a digest.
nlohmann::json digest_schema(const std::string& description);

}  // namespace devnode
