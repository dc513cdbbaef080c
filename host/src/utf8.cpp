/*
 * Converts between UTF-8 bytes and code points. decode_lossy runs a byte-at-a-time state machine
 * that turns each ill-formed stretch into one U+FFFD. append and encode write code points back as
 * one to four bytes. to_valid chains the two, so any byte string comes back as well-formed UTF-8.
 */
#include "utf8.h"

#include <cstdint>

namespace tavix::utf8 {

std::u32string decode_lossy(std::string_view bytes) {
  // The Encoding Standard's UTF-8 decoder, byte by byte; its boundaries make the
  // replacement cover exactly the maximal subpart, as every conforming decoder does.
  std::u32string out;
  // Each input byte yields at most one code point, so the output never outgrows this reservation.
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int bytes_needed = 0;
  int bytes_seen = 0;
  // These bounds limit the next continuation byte. They narrow only for the first continuation
  // after E0, ED, F0 or F4, which rejects overlong forms, surrogates and values above U+10FFFF.
  // For example, in ED A0 the byte A0 exceeds 9F.
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (bytes_needed == 0) {
      if (byte <= 0x7F) {
        out.push_back(byte);
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        bytes_needed = 1;
        code_point = byte & 0x1F;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        bytes_needed = 2;
        code_point = byte & 0xF;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        bytes_needed = 3;
        code_point = byte & 0x7;
      } else {
        out.push_back(U'\uFFFD');
      }
      continue;
    }
    // The pending sequence becomes one U+FFFD and this byte is read again as a possible lead byte.
    // For example, E4 B8 'x' gives U+FFFD and then 'x'.
    if (byte < lower || byte > upper) {
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(U'\uFFFD');
      --i;  // the byte starts afresh
      continue;
    }
    // Only the first continuation byte has narrowed bounds; later ones accept the full range 80 to
    // BF.
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (byte & 0x3F);
    if (++bytes_seen == bytes_needed) {
      out.push_back(code_point);
      code_point = 0;
      bytes_needed = 0;
      bytes_seen = 0;
    }
  }
  // Input that ends mid-sequence gives one replacement for the incomplete tail.
  if (bytes_needed != 0) out.push_back(U'\uFFFD');
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append(out, cp);
  return out;
}

std::string to_valid(std::string_view bytes) { return encode(decode_lossy(bytes)); }

}  // namespace tavix::utf8
