/*
 * Normalises UTF-32 text to NFC through the Windows NormalizeString call, converting UTF-32 to
 * UTF-16 and back by hand. Surrogate code points, values above 0x10FFFF, or unpaired surrogates in
 * the result give nullopt.
 */
#include "unicode_nfc.h"

#include <windows.h>

namespace tavix::unicode {
namespace {

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::optional<std::wstring> to_utf16(std::u32string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (!is_scalar_value(c)) return std::nullopt;
    if (c < 0x10000) {
      out.push_back(static_cast<wchar_t>(c));
    } else {
      // For example, U+1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D and its
      // low ten bits 0x200 give 0xDE00.
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::optional<std::u32string> to_utf32(std::wstring_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::nullopt;
    } else {
      out.push_back(unit);
    }
  }
  return out;
}

}  // namespace

std::optional<std::u32string> to_nfc(std::u32string_view text) {
  const auto utf16 = to_utf16(text);
  if (!utf16) return std::nullopt;
  // Empty input returns here, because a zero from the sizing call would end the loop below and
  // give nullopt.
  if (utf16->empty()) return std::u32string();
  const int source_length = static_cast<int>(utf16->size());
  // The first call gives an estimate; a too-small buffer says so and gives a new one.
  int capacity = ::NormalizeString(NormalizationC, utf16->data(), source_length, nullptr, 0);
  for (int attempt = 0; attempt < 4 && capacity > 0; ++attempt) {
    std::wstring out(static_cast<std::size_t>(capacity), L'\0');
    const int length =
        ::NormalizeString(NormalizationC, utf16->data(), source_length, out.data(), capacity);
    if (length > 0) {
      out.resize(static_cast<std::size_t>(length));
      return to_utf32(out);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    // With a buffer that is too small, the call returns the negated estimate of the size needed,
    // so its negation is the next capacity; there are at most four attempts.
    capacity = -length;
  }
  return std::nullopt;
}

}  // namespace tavix::unicode
