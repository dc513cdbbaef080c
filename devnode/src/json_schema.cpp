/*
 * Checks a JSON value against a schema by walking both together and returns the first violation as
 * a sentence, or nothing. check applies the keywords in a fixed order: type, enum, numeric bounds,
 * string length and pattern, array size then items, object size, required, then each member
 * through propertyNames and properties or additionalProperties. It recurses with a path extended
 * by child_path or an index. The root name is passed down unchanged, so members directly under the
 * root print as their bare key. Regex patterns are compiled once per thread and cached.
 */
#include "json_schema.h"

#include <cmath>
#include <map>
#include <regex>

namespace devnode {

namespace {

using nlohmann::json;

std::string child_path(const std::string& path, const std::string& key, const std::string& root) {
  // With root "arguments", key "mode" directly under the root prints as "mode", while key
  // "position" under path "params" prints as "params.position".
  return path == root ? key : path + "." + key;
}

std::size_t code_points(const std::string& text) {
  std::size_t count = 0;
  // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "é", two bytes, counts as
  // one character.
  for (unsigned char c : text) count += (c & 0xc0) != 0x80;
  return count;
}

bool is_integer(const json& value) {
  if (value.is_number_integer()) return true;
  if (!value.is_number_float()) return false;
  const double number = value.get<double>();
  // A float with no fractional part counts as an integer, so 3.0 passes type integer while 3.5,
  // NaN and infinities fail.
  return std::isfinite(number) && std::floor(number) == number;
}

bool has_type(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "integer") return is_integer(value);
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  // An unrecognised type name fails every value.
  return false;
}

std::string article(const std::string& type) {
  return (type == "object" || type == "array" || type == "integer") ? "an " + type : "a " + type;
}

std::string number_text(const json& number) { return number.dump(); }

// Patterns are few and fixed by the tools, so each thread compiles each one once.
const std::regex& compiled(const std::string& pattern) {
  // The cache is per thread, so it needs no lock; it holds every distinct pattern seen and is
  // never trimmed.
  thread_local std::map<std::string, std::regex> cache;
  auto found = cache.find(pattern);
  if (found == cache.end()) found = cache.emplace(pattern, std::regex(pattern)).first;
  return found->second;
}

// The path printed for a field: the root itself when nothing is below it.
std::optional<std::string> check(const json& schema, const json& value, const std::string& path,
                                 const std::string& root) {
  // A schema that is not an object, such as additionalProperties true, accepts any value.
  if (!schema.is_object()) return std::nullopt;
  if (const auto type = schema.find("type"); type != schema.end()) {
    // A type that is not a string is ignored rather than checked.
    if (type->is_string() && !has_type(value, type->get<std::string>())) {
      return path + " must be " + article(type->get<std::string>());
    }
  }
  if (const auto allowed = schema.find("enum"); allowed != schema.end()) {
    if (std::find(allowed->begin(), allowed->end(), value) == allowed->end()) {
      return path + " must be one of " + allowed->dump();
    }
  }
  if (value.is_number()) {
    const double number = value.get<double>();
    if (const auto low = schema.find("minimum");
        low != schema.end() && number < low->get<double>()) {
      return path + " must be at least " + number_text(*low);
    }
    if (const auto high = schema.find("maximum");
        high != schema.end() && number > high->get<double>()) {
      return path + " must be at most " + number_text(*high);
    }
  }
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    const std::size_t length = code_points(text);
    if (const auto low = schema.find("minLength");
        low != schema.end() && length < low->get<std::size_t>()) {
      // A minLength of 1 gets a plainer message: an empty name then reads "name must not be
      // empty".
      return low->get<std::size_t>() == 1
                 ? path + " must not be empty"
                 : path + " must be at least " + low->dump() + " characters long";
    }
    if (const auto high = schema.find("maxLength");
        high != schema.end() && length > high->get<std::size_t>()) {
      return path + " must be at most " + high->dump() + " characters long";
    }
    if (const auto pattern = schema.find("pattern"); pattern != schema.end()) {
      // regex_search matches anywhere in the text, so only a pattern with its own ^ and $ anchors
      // constrains the whole string.
      if (!std::regex_search(text, compiled(pattern->get<std::string>()))) {
        return path + " must match " + pattern->get<std::string>();
      }
    }
  }
  if (value.is_array()) {
    if (const auto low = schema.find("minItems");
        low != schema.end() && value.size() < low->get<std::size_t>()) {
      return path + " must hold at least " + low->dump() + " items";
    }
    if (const auto high = schema.find("maxItems");
        high != schema.end() && value.size() > high->get<std::size_t>()) {
      return path + " must hold at most " + high->dump() + " items";
    }
    if (const auto items = schema.find("items"); items != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Items are checked in order and the first failure stops the walk, with its index in the
        // path, e.g. "tags[2] must be a string".
        if (auto problem = check(*items, value[i], path + "[" + std::to_string(i) + "]", root)) {
          return problem;
        }
      }
    }
  }
  if (value.is_object()) {
    if (const auto low = schema.find("minProperties");
        low != schema.end() && value.size() < low->get<std::size_t>()) {
      return path + " must hold at least " + low->dump() + " fields";
    }
    if (const auto high = schema.find("maxProperties");
        high != schema.end() && value.size() > high->get<std::size_t>()) {
      return path + " must hold at most " + high->dump() + " fields";
    }
    // required is checked before any member, so a missing field is reported even when another
    // member is also wrong.
    if (const auto required = schema.find("required"); required != schema.end()) {
      for (const auto& name : *required) {
        if (!value.contains(name.get<std::string>())) {
          return child_path(path, name.get<std::string>(), root) + " is required";
        }
      }
    }
    const auto properties = schema.find("properties");
    const auto additional = schema.find("additionalProperties");
    const auto names = schema.find("propertyNames");
    for (const auto& [key, member] : value.items()) {
      const std::string member_path = child_path(path, key, root);
      if (names != schema.end()) {
        // Each key is checked as a JSON string, and " (as a name)" in its path tells it apart from
        // a fault in the value.
        if (auto problem = check(*names, json(key), member_path + " (as a name)", root)) {
          return problem;
        }
      }
      // A member listed in properties is checked only against that schema. additionalProperties
      // covers the rest, and with neither keyword present an unlisted member passes unchecked.
      if (properties != schema.end() && properties->contains(key)) {
        if (auto problem = check((*properties)[key], member, member_path, root)) return problem;
      } else if (additional != schema.end()) {
        if (additional->is_boolean() && !additional->get<bool>()) {
          return member_path + " is not a known field";
        }
        if (auto problem = check(*additional, member, member_path, root)) return problem;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> schema_violation(const json& schema, const json& value,
                                            const std::string& root) {
  // The path starts equal to root, so a wrong top-level value prints as the root name, e.g.
  // "arguments must be an object".
  return check(schema, value, root, root);
}

}  // namespace devnode
