// Unicode IDNA Compatibility Processing (UTS #46): the domain-to-ASCII step of the URL
// parser, with tables generated from a maintained data package instead of the system
// ICU's older ones. The system's Unicode library serves only for normalisation
// (unicode_nfc.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavix::idna {

/// The Unicode version of the mapping and property tables.
std::string_view unicode_version();

/// UTS #46 ToASCII with the URL Standard's options for beStrict false: CheckHyphens,
/// UseSTD3ASCIIRules and VerifyDnsLength false, CheckBidi and CheckJoiners true,
/// Transitional_Processing and IgnoreInvalidPunycode false. Nothing on any error.
std::optional<std::string> to_ascii(std::u32string_view domain);

/// RFC 3492 Punycode of one label's code points (no "xn--" prefix); nothing on overflow.
std::optional<std::string> punycode_encode(std::u32string_view label);

/// The code points of a Punycode text (no "xn--" prefix); nothing when it is not valid.
std::optional<std::u32string> punycode_decode(std::string_view text);

}  // namespace tavix::idna
