// Forum posts kept in the node's database (forum tab).
#pragma once

#include <string>

#include "clock.h"
#include "database.h"
#include "tool_registry.h"

namespace devnode {

void add_forum_tools(ToolRegistry& registry, Database& database, Clock clock, std::string author);

}  // namespace devnode
