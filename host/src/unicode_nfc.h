// Unicode Normalization Form C, from the system's Unicode library: ICU on Linux, the
// Windows API's NormalizeString on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavix::unicode {

/// `text` in NFC; nothing when it holds no valid text (a surrogate, a value past
/// U+10FFFF) or the library fails.
std::optional<std::u32string> to_nfc(std::u32string_view text);

}  // namespace tavix::unicode
