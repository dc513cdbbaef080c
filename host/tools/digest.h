// SHA-256 digests in the forms the content policy uses.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavix {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view data);

/// Standard Base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

/// The policy source that admits exactly this script text: 'sha256-<Base64>'.
std::string script_hash_source(std::string_view script_text);

}  // namespace tavix
