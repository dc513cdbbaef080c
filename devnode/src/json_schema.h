// Validation of tool arguments against the JSON Schema subset the node's tools use:
// type, properties, required, additionalProperties, enum, minimum, maximum,
// minLength, maxLength, pattern, items, minItems, maxItems, minProperties,
// maxProperties, propertyNames.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace devnode {

/// The first violation as a sentence naming the field ("params.position must be an
/// integer"), or nothing when `value` satisfies `schema`.
std::optional<std::string> schema_violation(const nlohmann::json& schema,
                                            const nlohmann::json& value,
                                            const std::string& root = "arguments");

}  // namespace devnode
