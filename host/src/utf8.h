// UTF-8 helpers shared by the URL parser and the command code.
#pragma once

#include <string>
#include <string_view>

namespace tavix::utf8 {

/// Decodes `bytes` as the Encoding Standard's "UTF-8 decode without BOM": every maximal
/// ill-formed subsequence becomes one U+FFFD, so any byte string yields text.
std::u32string decode_lossy(std::string_view bytes);

/// Appends the UTF-8 encoding of `code_point` (a scalar value) to `out`.
void append(std::string& out, char32_t code_point);

/// Encodes a sequence of scalar values as UTF-8.
std::string encode(std::u32string_view text);

/// `bytes` with ill-formed sequences replaced by U+FFFD, as UTF-8.
std::string to_valid(std::string_view bytes);

}  // namespace tavix::utf8
