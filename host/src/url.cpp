#include "url.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>

#include "idna.h"
#include "utf8.h"

namespace tavix {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
bool is_ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool is_ascii_alphanumeric(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
char32_t ascii_lower(char32_t c) { return (c >= U'A' && c <= U'Z') ? c + 0x20 : c; }
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - U'0');
  return static_cast<int>(ascii_lower(c) - U'a') + 10;
}

// -- Percent-encode sets ------------------------------------------------------

bool in_c0_control_set(char32_t c) { return c <= 0x1F || c > 0x7E; }
bool in_fragment_set(char32_t c) {
  return in_c0_control_set(c) || c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
}
bool in_query_set(char32_t c) {
  return in_c0_control_set(c) || c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
}
bool in_special_query_set(char32_t c) { return in_query_set(c) || c == U'\''; }
bool in_path_set(char32_t c) {
  return in_query_set(c) || c == U'?' || c == U'^' || c == U'`' || c == U'{' || c == U'}';
}
bool in_userinfo_set(char32_t c) {
  return in_path_set(c) || c == U'/' || c == U':' || c == U';' || c == U'=' || c == U'@' ||
         (c >= U'[' && c <= U'^') || c == U'|';
}

using EncodeSet = bool (*)(char32_t);

void percent_encode_byte(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 0xF]);
}

// UTF-8 percent-encode a code point: each byte of its encoding is judged on its own.
void utf8_percent_encode(std::string& out, char32_t c, EncodeSet in_set) {
  std::string bytes;
  utf8::append(bytes, c);
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (in_set(byte)) {
      percent_encode_byte(out, byte);
    } else {
      out.push_back(static_cast<char>(byte));
    }
  }
}

// -- Hosts -----------------------------------------------------------------------

bool is_forbidden_host_code_point(char32_t c) {
  // U+0000, TAB, LF, CR, SPACE, #, /, :, <, >, ?, @, [, \, ], ^ and |.
  static constexpr std::u32string_view kForbidden(U"\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(c) != std::u32string_view::npos;
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == U'%' || c == 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

struct Ipv4Number {
  std::uint64_t value;  // saturates above 2^32
  bool validation_error;
};

// The IPv4 number parser.
std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  // If input is the empty string, then return failure.
  if (input.empty()) return std::nullopt;
  bool validation_error = false;
  int radix = 10;
  // If input contains at least two code points and the first two code points are either
  // "0X" or "0x", then: set validationError to true, remove the first two code points
  // from input, set R to 16.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    validation_error = true;
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    // Otherwise, if input contains at least two code points and the first code point is
    // U+0030 (0), then: set validationError to true, remove the first code point, set R to 8.
    validation_error = true;
    input.remove_prefix(1);
    radix = 8;
  }
  // If input is the empty string, then return (0, true).
  if (input.empty()) return Ipv4Number{0, true};
  // If input contains a code point that is not a radix-R digit, then return failure.
  std::uint64_t output = 0;
  for (char c : input) {
    int digit = 0;
    if (radix == 16) {
      if (!is_ascii_hex_digit(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (c < '0' || c >= '0' + radix) return std::nullopt;
      digit = c - '0';
    }
    // Let output be the mathematical integer value that is represented by input in radix-R
    // notation. Anything above 2^32 fails the same way, so saturate there.
    output = std::min<std::uint64_t>(output * radix + digit, std::uint64_t{1} << 33);
  }
  return Ipv4Number{output, validation_error};
}

// The ends-in-a-number checker.
bool ends_in_a_number(std::string_view input) {
  // Let parts be the result of strictly splitting input on U+002E (.).
  auto parts = split_on_dots(input);
  // If the last item in parts is the empty string, then: if parts's size is 1, return
  // false; remove the last item from parts.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  // Let last be the last item in parts.
  const std::string_view last = parts.back();
  // If last is non-empty and contains only ASCII digits, then return true.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_digit(static_cast<unsigned char>(c));
      })) {
    return true;
  }
  // If parsing last as an IPv4 number does not return failure, then return true.
  return parse_ipv4_number(last).has_value();
}

// The IPv4 parser.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  // Let parts be the result of strictly splitting input on U+002E (.).
  auto parts = split_on_dots(input);
  // If the last item in parts is the empty string, then: if parts's size is greater
  // than 1, then remove the last item from parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // If parts's size is greater than 4, return failure.
  if (parts.size() > 4) return std::nullopt;
  // For each part of parts: let result be the result of parsing part; if result is
  // failure, return failure; append result[0] to numbers.
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto result = parse_ipv4_number(part);
    if (!result) return std::nullopt;
    numbers.push_back(result->value);
  }
  // If any but the last item in numbers is greater than 255, then return failure.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // If the last item in numbers is greater than or equal to 256^(5 − numbers's size),
  // then return failure.
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - numbers.size(); ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  // Let ipv4 be the last item in numbers; remove it; for each n of numbers, increment ipv4
  // by n × 256^(3 − counter).
  std::uint64_t ipv4 = numbers.back();
  numbers.pop_back();
  for (std::size_t counter = 0; counter < numbers.size(); ++counter) {
    ipv4 += numbers[counter] << (8 * (3 - counter));
  }
  return static_cast<std::uint32_t>(ipv4);
}

// The IPv6 parser.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t pointer = 0;
  auto c = [&](std::size_t at) { return at < input.size() ? input[at] : kEof; };

  // If c is U+003A (:), then: if remaining does not start with U+003A (:), return failure;
  // increase pointer by 2; increase pieceIndex by 1 and then set compress to pieceIndex.
  if (c(pointer) == U':') {
    if (c(pointer + 1) != U':') return std::nullopt;
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  // While c is not the EOF code point:
  while (c(pointer) != kEof) {
    // If pieceIndex is 8, return failure.
    if (piece_index == 8) return std::nullopt;
    // If c is U+003A (:), then: if compress is non-null, return failure; increase pointer
    // and pieceIndex by 1, set compress to pieceIndex, and then continue.
    if (c(pointer) == U':') {
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    // Let value and length be 0. While length is less than 4 and c is an ASCII hex digit,
    // set value to value × 0x10 + c, and increase pointer and length by 1.
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(c(pointer))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(c(pointer)));
      ++pointer;
      ++length;
    }
    // If c is U+002E (.), then:
    if (c(pointer) == U'.') {
      // If length is 0, return failure. Decrease pointer by length.
      if (length == 0) return std::nullopt;
      pointer -= length;
      // If pieceIndex is greater than 6, return failure.
      if (piece_index > 6) return std::nullopt;
      // Let numbersSeen be 0. While c is not the EOF code point:
      int numbers_seen = 0;
      while (c(pointer) != kEof) {
        std::optional<unsigned> ipv4_piece;
        // If numbersSeen is greater than 0, then: if c is a U+002E (.) and numbersSeen is
        // less than 4, then increase pointer by 1; otherwise, return failure.
        if (numbers_seen > 0) {
          if (c(pointer) == U'.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        // If c is not an ASCII digit, return failure.
        if (!is_ascii_digit(c(pointer))) return std::nullopt;
        // While c is an ASCII digit: if ipv4Piece is null, set it to number; otherwise, if
        // ipv4Piece is 0, return failure; otherwise set it to ipv4Piece × 10 + number. If
        // ipv4Piece is greater than 255, return failure. Increase pointer by 1.
        while (is_ascii_digit(c(pointer))) {
          const unsigned number = c(pointer) - U'0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        // Increase numbersSeen by 1. If numbersSeen is 2 or 4, increase pieceIndex by 1.
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      // If numbersSeen is not 4, return failure. Break.
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // Otherwise, if c is U+003A (:): increase pointer by 1; if c is the EOF code point,
    // return failure.
    if (c(pointer) == U':') {
      ++pointer;
      if (c(pointer) == kEof) return std::nullopt;
    } else if (c(pointer) != kEof) {
      // Otherwise, if c is not the EOF code point, return failure.
      return std::nullopt;
    }
    // Set address[pieceIndex] to value. Increase pieceIndex by 1.
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // If compress is non-null, then: let swaps be pieceIndex − compress; set pieceIndex to 7;
  // while pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex] with
  // address[compress + swaps − 1], and then decrease both pieceIndex and swaps by 1.
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Otherwise, if compress is null and pieceIndex is not 8, return failure.
    return std::nullopt;
  }
  return address;
}

// The domain to ASCII algorithm with beStrict false.
std::optional<std::string> domain_to_ascii(const std::u32string& domain) {
  std::string result;
  if (std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; })) {
    // An ASCII domain is only ASCII-lowercased, "xn--" labels included: the conformance
    // suite expects http://a.b.c.xn--pokxncvks and https://xn--/ to parse, which rules out
    // running Punycode validation on ASCII input.
    for (char32_t c : domain) result.push_back(static_cast<char>(ascii_lower(c)));
  } else {
    // Let result be the result of running Unicode ToASCII with domain_name set to domain,
    // CheckHyphens set to beStrict, CheckBidi set to true, CheckJoiners set to true,
    // UseSTD3ASCIIRules set to beStrict, Transitional_Processing set to false,
    // VerifyDnsLength set to beStrict, and IgnoreInvalidPunycode set to false.
    auto converted = idna::to_ascii(domain);
    // If result is a failure value, domain-to-ASCII validation error, return failure.
    if (!converted) return std::nullopt;
    result = std::move(*converted);
  }
  // If result is the empty string, domain-to-ASCII validation error, return failure.
  if (result.empty()) return std::nullopt;
  // If result contains a forbidden domain code point, domain-invalid-code-point
  // validation error, return failure.
  for (char ch : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  return result;
}

// The opaque-host parser.
std::optional<Host> parse_opaque_host(std::u32string_view input) {
  // If input contains a forbidden host code point, host-invalid-code-point validation
  // error, return failure.
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  // Return the result of running UTF-8 percent-encode on input using the C0 control
  // percent-encode set.
  Host host;
  host.kind = input.empty() ? Host::Kind::empty : Host::Kind::opaque;
  for (char32_t c : input) utf8_percent_encode(host.name, c, in_c0_control_set);
  return host;
}

// The host parser.
std::optional<Host> parse_host(std::u32string_view input, bool is_opaque) {
  // If input starts with U+005B ([), then: if input does not end with U+005D (]),
  // IPv6-unclosed validation error, return failure; return the result of IPv6 parsing
  // input with its leading U+005B ([) and trailing U+005D (]) removed.
  if (!input.empty() && input.front() == U'[') {
    if (input.back() != U']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    Host host;
    host.kind = Host::Kind::ipv6;
    host.ipv6 = *address;
    return host;
  }
  // If isOpaque is true, then return the result of opaque-host parsing input.
  if (is_opaque) return parse_opaque_host(input);
  // Let domain be the result of running UTF-8 decode without BOM on the
  // percent-decoding of input.
  const std::u32string domain = utf8::decode_lossy(percent_decode(utf8::encode(input)));
  // Let asciiDomain be the result of running domain to ASCII with domain and false.
  // If asciiDomain is failure, then return failure.
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  // If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return std::nullopt;
    Host host;
    host.kind = Host::Kind::ipv4;
    host.ipv4 = *address;
    return host;
  }
  // Return asciiDomain.
  Host host;
  host.kind = Host::Kind::domain;
  host.name = std::move(*ascii_domain);
  return host;
}

// -- Paths -----------------------------------------------------------------------

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == U':' || s[1] == U'|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::u32string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == U'/' || s[2] == U'\\' || s[2] == U'?' || s[2] == U'#');
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(static_cast<unsigned char>(x)) ==
                  ascii_lower(static_cast<unsigned char>(y));
         });
}
bool is_single_dot_segment(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

// Shorten a URL's path.
void shorten_path(Url& url) {
  // If url's scheme is "file", path's size is 1, and path[0] is a normalized Windows drive
  // letter, then return.
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  // Remove path's last item, if any.
  if (!url.path.empty()) url.path.pop_back();
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

// -- The basic URL parser ---------------------------------------------------------

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,  // the URL class's setters are not offered, so "hostname state" never occurs
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

class BasicUrlParser {
 public:
  BasicUrlParser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run();

 private:
  char32_t at(std::ptrdiff_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < input_.size() ? input_[index] : kEof;
  }
  std::u32string_view remaining() const {
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next < input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
  }
  std::u32string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here < input_.size() ? std::u32string_view(input_).substr(here) : std::u32string_view();
  }
  bool remaining_starts_with(char32_t c) const {
    auto rest = remaining();
    return !rest.empty() && rest.front() == c;
  }

  std::u32string input_;
  const Url* base_;
  Url url_;
  std::u32string buffer_;
  std::ptrdiff_t pointer_ = 0;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::optional<Url> BasicUrlParser::run() {
  State state = State::scheme_start;
  for (pointer_ = 0;; ++pointer_) {
    const char32_t c = at(pointer_);
    switch (state) {
      case State::scheme_start:
        // If c is an ASCII alpha, append c, lowercased, to buffer, and set state to scheme
        // state.
        if (is_ascii_alpha(c)) {
          buffer_.push_back(ascii_lower(c));
          state = State::scheme;
        } else {
          // Otherwise, if state override is not given, set state to no scheme state and
          // decrease pointer by 1.
          state = State::no_scheme;
          --pointer_;
        }
        break;

      case State::scheme:
        // If c is an ASCII alphanumeric, U+002B (+), U+002D (-), or U+002E (.), append c,
        // lowercased, to buffer.
        if (is_ascii_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.') {
          buffer_.push_back(ascii_lower(c));
        } else if (c == U':') {
          // Otherwise, if c is U+003A (:), then: set url's scheme to buffer; set buffer to
          // the empty string.
          url_.scheme = utf8::encode(buffer_);
          buffer_.clear();
          if (url_.scheme == "file") {
            // If url's scheme is "file", then set state to file state.
            state = State::file;
          } else if (url_.is_special() && base_ != nullptr && base_->scheme == url_.scheme) {
            // Otherwise, if url is special, base is non-null, and base's scheme is url's
            // scheme: set state to special relative or authority state.
            state = State::special_relative_or_authority;
          } else if (url_.is_special()) {
            // Otherwise, if url is special, set state to special authority slashes state.
            state = State::special_authority_slashes;
          } else if (remaining_starts_with(U'/')) {
            // Otherwise, if remaining starts with an U+002F (/), set state to path or
            // authority state and increase pointer by 1.
            state = State::path_or_authority;
            ++pointer_;
          } else {
            // Otherwise, set url's path to the empty string and set state to opaque path
            // state.
            url_.has_opaque_path = true;
            url_.opaque_path.clear();
            state = State::opaque_path;
          }
        } else {
          // Otherwise, if state override is not given, set buffer to the empty string,
          // state to no scheme state, and start over (from the first code point in input).
          buffer_.clear();
          state = State::no_scheme;
          pointer_ = -1;
        }
        break;

      case State::no_scheme:
        // If base is null, or base has an opaque path and c is not U+0023 (#),
        // missing-scheme-non-relative-URL validation error, return failure.
        if (base_ == nullptr || (base_->has_opaque_path && c != U'#')) return std::nullopt;
        if (base_->has_opaque_path && c == U'#') {
          // Otherwise, if base has an opaque path and c is U+0023 (#), set url's scheme to
          // base's scheme, url's path to base's path, url's query to base's query, url's
          // fragment to the empty string, and set state to fragment state.
          url_.scheme = base_->scheme;
          url_.has_opaque_path = true;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment = std::string();
          state = State::fragment;
        } else if (base_->scheme != "file") {
          // Otherwise, if base's scheme is not "file", set state to relative state and
          // decrease pointer by 1.
          state = State::relative;
          --pointer_;
        } else {
          // Otherwise, set state to file state and decrease pointer by 1.
          state = State::file;
          --pointer_;
        }
        break;

      case State::special_relative_or_authority:
        // If c is U+002F (/) and remaining starts with U+002F (/), then set state to
        // special authority ignore slashes state and increase pointer by 1.
        if (c == U'/' && remaining_starts_with(U'/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          // Otherwise, special-scheme-missing-following-solidus validation error, set state
          // to relative state and decrease pointer by 1.
          state = State::relative;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        // If c is U+002F (/), then set state to authority state.
        if (c == U'/') {
          state = State::authority;
        } else {
          // Otherwise, set state to path state, and decrease pointer by 1.
          state = State::path;
          --pointer_;
        }
        break;

      case State::relative:
        // Assert: base's scheme is not "file". Set url's scheme to base's scheme.
        url_.scheme = base_->scheme;
        if (c == U'/') {
          // If c is U+002F (/), then set state to relative slash state.
          state = State::relative_slash;
        } else if (url_.is_special() && c == U'\\') {
          // Otherwise, if url is special and c is U+005C (\), invalid-reverse-solidus
          // validation error, set state to relative slash state.
          state = State::relative_slash;
        } else {
          // Otherwise: set url's username to base's username, url's password to base's
          // password, url's host to base's host, url's port to base's port, url's path to a
          // clone of base's path, and url's query to base's query.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == U'?') {
            // If c is U+003F (?), then set url's query to the empty string, and state to
            // query state.
            url_.query = std::string();
            state = State::query;
          } else if (c == U'#') {
            // Otherwise, if c is U+0023 (#), set url's fragment to the empty string and
            // state to fragment state.
            url_.fragment = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            // Otherwise, if c is not the EOF code point: set url's query to null, shorten
            // url's path, set state to path state and decrease pointer by 1.
            url_.query.reset();
            shorten_path(url_);
            state = State::path;
            --pointer_;
          }
        }
        break;

      case State::relative_slash:
        // If url is special and c is U+002F (/) or U+005C (\), then: set state to special
        // authority ignore slashes state.
        if (url_.is_special() && (c == U'/' || c == U'\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == U'/') {
          // Otherwise, if c is U+002F (/), then set state to authority state.
          state = State::authority;
        } else {
          // Otherwise, set url's username to base's username, url's password to base's
          // password, url's host to base's host, url's port to base's port, state to path
          // state, and then, decrease pointer by 1.
          url_.username = base_->username;
          url_.password = base_->password;
          url_.host = base_->host;
          url_.port = base_->port;
          state = State::path;
          --pointer_;
        }
        break;

      case State::special_authority_slashes:
        // If c is U+002F (/) and remaining starts with U+002F (/), then set state to
        // special authority ignore slashes state and increase pointer by 1.
        if (c == U'/' && remaining_starts_with(U'/')) {
          state = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          // Otherwise, special-scheme-missing-following-solidus validation error, set state
          // to special authority ignore slashes state and decrease pointer by 1.
          state = State::special_authority_ignore_slashes;
          --pointer_;
        }
        break;

      case State::special_authority_ignore_slashes:
        // If c is neither U+002F (/) nor U+005C (\), then set state to authority state and
        // decrease pointer by 1.
        if (c != U'/' && c != U'\\') {
          state = State::authority;
          --pointer_;
        }
        // Otherwise, special-scheme-missing-following-solidus validation error.
        break;

      case State::authority:
        if (c == U'@') {
          // If c is U+0040 (@), then: if atSignSeen is true, then prepend "%40" to buffer;
          // set atSignSeen to true.
          if (at_sign_seen_) buffer_.insert(0, U"%40");
          at_sign_seen_ = true;
          // For each codePoint in buffer: if codePoint is U+003A (:) and passwordTokenSeen
          // is false, then set passwordTokenSeen to true and continue; UTF-8
          // percent-encode codePoint using the userinfo percent-encode set and append the
          // result to url's password if passwordTokenSeen is true, otherwise to url's
          // username.
          for (char32_t code_point : buffer_) {
            if (code_point == U':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            utf8_percent_encode(password_token_seen_ ? url_.password : url_.username, code_point,
                                in_userinfo_set);
          }
          // Set buffer to the empty string.
          buffer_.clear();
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                   (url_.is_special() && c == U'\\')) {
          // Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          // U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then:
          // If atSignSeen is true and buffer is the empty string, host-missing validation
          // error, return failure.
          if (at_sign_seen_ && buffer_.empty()) return std::nullopt;
          // Decrease pointer by buffer's code point length + 1, set buffer to the empty
          // string, and set state to host state.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::host;
        } else {
          // Otherwise, append c to buffer.
          buffer_.push_back(c);
        }
        break;

      case State::host:
        if (c == U':' && !inside_brackets_) {
          // Otherwise, if c is U+003A (:) and insideBrackets is false, then: if buffer is
          // the empty string, host-missing validation error, return failure.
          if (buffer_.empty()) return std::nullopt;
          // Let host be the result of host parsing buffer with url is not special. If host
          // is failure, then return failure.
          auto host = parse_host(buffer_, !url_.is_special());
          if (!host) return std::nullopt;
          // Set url's host to host, buffer to the empty string, and state to port state.
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::port;
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                   (url_.is_special() && c == U'\\')) {
          // Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          // U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then decrease
          // pointer by 1, and then:
          --pointer_;
          // If url is special and buffer is the empty string, host-missing validation
          // error, return failure.
          if (url_.is_special() && buffer_.empty()) return std::nullopt;
          // Let host be the result of host parsing buffer with url is not special. If host
          // is failure, then return failure.
          auto host = parse_host(buffer_, !url_.is_special());
          if (!host) return std::nullopt;
          // Set url's host to host, buffer to the empty string, and state to path start
          // state.
          url_.host = std::move(*host);
          buffer_.clear();
          state = State::path_start;
        } else {
          // Otherwise: if c is U+005B ([), then set insideBrackets to true; if c is U+005D
          // (]), then set insideBrackets to false; append c to buffer.
          if (c == U'[') inside_brackets_ = true;
          if (c == U']') inside_brackets_ = false;
          buffer_.push_back(c);
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          // If c is an ASCII digit, append c to buffer.
          buffer_.push_back(c);
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' ||
                   (url_.is_special() && c == U'\\')) {
          // Otherwise, if one of the following is true: c is the EOF code point, U+002F (/),
          // U+003F (?), or U+0023 (#); url is special and c is U+005C (\); then:
          if (!buffer_.empty()) {
            // If buffer is not the empty string: let port be the mathematical integer value
            // that is represented by buffer in radix-10; if port is greater than 2^16 − 1,
            // port-out-of-range validation error, return failure.
            std::uint32_t port = 0;
            for (char32_t digit : buffer_) {
              port = port * 10 + (digit - U'0');
              if (port > 0xFFFF) return std::nullopt;
            }
            // Set url's port to null, if port is url's scheme's default port; otherwise to
            // port. Set buffer to the empty string.
            if (default_port(url_.scheme) == port) {
              url_.port.reset();
            } else {
              url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          // Set state to path start state and decrease pointer by 1.
          state = State::path_start;
          --pointer_;
        } else {
          // Otherwise, port-invalid validation error, return failure.
          return std::nullopt;
        }
        break;

      case State::file:
        // Set url's scheme to "file". Set url's host to the empty string.
        url_.scheme = "file";
        url_.host = Host{};
        if (c == U'/' || c == U'\\') {
          // If c is U+002F (/) or U+005C (\), then: set state to file slash state.
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          // Otherwise, if base is non-null and base's scheme is "file": set url's host to
          // base's host, url's path to a clone of base's path, and url's query to base's
          // query.
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == U'?') {
            // If c is U+003F (?), then set url's query to the empty string and state to
            // query state.
            url_.query = std::string();
            state = State::query;
          } else if (c == U'#') {
            // Otherwise, if c is U+0023 (#), set url's fragment to the empty string and
            // state to fragment state.
            url_.fragment = std::string();
            state = State::fragment;
          } else if (c != kEof) {
            // Otherwise, if c is not the EOF code point: set url's query to null.
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              // If the code point substring from pointer to the end of input does not start
              // with a Windows drive letter, then shorten url's path.
              shorten_path(url_);
            } else {
              // Otherwise: file-invalid-Windows-drive-letter validation error; set url's
              // path to « ».
              url_.path.clear();
            }
            // Set state to path state and decrease pointer by 1.
            state = State::path;
            --pointer_;
          }
        } else {
          // Otherwise, set state to path state, and decrease pointer by 1.
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (c == U'/' || c == U'\\') {
          // If c is U+002F (/) or U+005C (\), then: set state to file host state.
          state = State::file_host;
        } else {
          // Otherwise: if base is non-null and base's scheme is "file", then:
          if (base_ != nullptr && base_->scheme == "file") {
            // Set url's host to base's host.
            url_.host = base_->host;
            // If the code point substring from pointer to the end of input does not start
            // with a Windows drive letter and base's path[0] is a normalized Windows drive
            // letter, then append base's path[0] to url's path.
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          // Set state to path state, and decrease pointer by 1.
          state = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        // If c is the EOF code point, U+002F (/), U+005C (\), U+003F (?), or U+0023 (#),
        // then decrease pointer by 1 and then:
        if (c == kEof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // If state override is not given and buffer is a Windows drive letter,
            // file-invalid-Windows-drive-letter-host validation error, set state to path
            // state. (buffer is not reset here and instead used in the path state.)
            state = State::path;
          } else if (buffer_.empty()) {
            // Otherwise, if buffer is the empty string, then: set url's host to the empty
            // string; set state to path start state.
            url_.host = Host{};
            state = State::path_start;
          } else {
            // Otherwise: let host be the result of host parsing buffer with url is not
            // special; if host is failure, then return failure.
            auto host = parse_host(buffer_, !url_.is_special());
            if (!host) return std::nullopt;
            // If host is "localhost", then set host to the empty string.
            if (host->kind == Host::Kind::domain && host->name == "localhost") host = Host{};
            // Set url's host to host. Set buffer to the empty string and state to path
            // start state.
            url_.host = std::move(*host);
            buffer_.clear();
            state = State::path_start;
          }
        } else {
          // Otherwise, append c to buffer.
          buffer_.push_back(c);
        }
        break;

      case State::path_start:
        if (url_.is_special()) {
          // If url is special, then: set state to path state; if c is neither U+002F (/)
          // nor U+005C (\), then decrease pointer by 1.
          state = State::path;
          if (c != U'/' && c != U'\\') --pointer_;
        } else if (c == U'?') {
          // Otherwise, if state override is not given and c is U+003F (?), set url's query
          // to the empty string and state to query state.
          url_.query = std::string();
          state = State::query;
        } else if (c == U'#') {
          // Otherwise, if state override is not given and c is U+0023 (#), set url's
          // fragment to the empty string and state to fragment state.
          url_.fragment = std::string();
          state = State::fragment;
        } else if (c != kEof) {
          // Otherwise, if c is not the EOF code point: set state to path state; if c is
          // not U+002F (/), then decrease pointer by 1.
          state = State::path;
          if (c != U'/') --pointer_;
        }
        break;

      case State::path: {
        // If one of the following is true: c is the EOF code point or U+002F (/); url is
        // special and c is U+005C (\); state override is not given and c is U+003F (?) or
        // U+0023 (#); then:
        const bool slash = c == U'/' || (url_.is_special() && c == U'\\');
        if (c == kEof || slash || c == U'?' || c == U'#') {
          // The buffer holds only ASCII: every code point went in percent-encoded.
          std::string segment = utf8::encode(buffer_);
          if (is_double_dot_segment(segment)) {
            // If buffer is a double-dot URL path segment, then: shorten url's path; if
            // neither c is U+002F (/), nor url is special and c is U+005C (\), append the
            // empty string to url's path.
            shorten_path(url_);
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot_segment(segment) && !slash) {
            // Otherwise, if buffer is a single-dot URL path segment and if neither c is
            // U+002F (/), nor url is special and c is U+005C (\), append the empty string to
            // url's path.
            url_.path.emplace_back();
          } else if (!is_single_dot_segment(segment)) {
            // Otherwise, if buffer is not a single-dot URL path segment, then: if url's
            // scheme is "file", url's path is empty, and buffer is a Windows drive letter,
            // then replace the second code point in buffer with U+003A (:).
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
              segment[1] = ':';
            }
            // Append buffer to url's path.
            url_.path.push_back(std::move(segment));
          }
          // Set buffer to the empty string.
          buffer_.clear();
          if (c == U'?') {
            // If c is U+003F (?), then set url's query to the empty string and state to
            // query state.
            url_.query = std::string();
            state = State::query;
          }
          if (c == U'#') {
            // If c is U+0023 (#), then set url's fragment to the empty string and state to
            // fragment state.
            url_.fragment = std::string();
            state = State::fragment;
          }
        } else {
          // Otherwise, run these steps: UTF-8 percent-encode c using the path percent-encode
          // set and append the result to buffer.
          std::string encoded;
          utf8_percent_encode(encoded, c, in_path_set);
          for (char ch : encoded) buffer_.push_back(static_cast<unsigned char>(ch));
        }
        break;
      }

      case State::opaque_path:
        if (c == U'?') {
          // If c is U+003F (?), then set url's query to the empty string and state to query
          // state.
          url_.query = std::string();
          state = State::query;
        } else if (c == U'#') {
          // Otherwise, if c is U+0023 (#), then set url's fragment to the empty string and
          // state to fragment state.
          url_.fragment = std::string();
          state = State::fragment;
        } else if (c == U' ') {
          // Otherwise, if c is U+0020 SPACE: if remaining starts with U+003F (?) or U+0023
          // (#), then append "%20" to url's path; otherwise, append U+0020 SPACE to url's
          // path.
          if (remaining_starts_with(U'?') || remaining_starts_with(U'#')) {
            url_.opaque_path += "%20";
          } else {
            url_.opaque_path.push_back(' ');
          }
        } else if (c != kEof) {
          // Otherwise, if c is not the EOF code point: UTF-8 percent-encode c using the C0
          // control percent-encode set and append the result to url's path.
          utf8_percent_encode(url_.opaque_path, c, in_c0_control_set);
        }
        break;

      case State::query:
        // If one of the following is true: state override is not given and c is U+0023
        // (#); c is the EOF code point; then:
        if (c == U'#' || c == kEof) {
          // Let queryPercentEncodeSet be the special-query percent-encode set if url is
          // special; otherwise the query percent-encode set. Percent-encode after encoding,
          // with encoding, buffer, and queryPercentEncodeSet, and append the result to
          // url's query.
          const EncodeSet set = url_.is_special() ? in_special_query_set : in_query_set;
          for (char32_t code_point : buffer_) utf8_percent_encode(*url_.query, code_point, set);
          // Set buffer to the empty string.
          buffer_.clear();
          // If c is U+0023 (#), then set url's fragment to the empty string and state to
          // fragment state.
          if (c == U'#') {
            url_.fragment = std::string();
            state = State::fragment;
          }
        } else {
          // Otherwise, if c is not the EOF code point: append c to buffer.
          buffer_.push_back(c);
        }
        break;

      case State::fragment:
        // If c is not the EOF code point: UTF-8 percent-encode c using the fragment
        // percent-encode set and append the result to url's fragment.
        if (c != kEof) utf8_percent_encode(*url_.fragment, c, in_fragment_set);
        break;
    }
    // If after a run pointer points to the EOF code point, go to the next step.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
  }
  return std::move(url_);
}

bool is_c0_control_or_space(char32_t c) { return c <= 0x20; }
bool is_ascii_tab_or_newline(char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // Let compress be an index to the first IPv6 piece in the first longest sequences of
  // address's IPv6 pieces that are 0; if there is no sequence of at least two, null.
  int compress = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  std::string output;
  bool ignore0 = false;
  for (int piece_index = 0; piece_index < 8; ++piece_index) {
    if (ignore0 && address[piece_index] == 0) continue;
    ignore0 = false;
    if (compress == piece_index) {
      output += piece_index == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", address[piece_index]);
    output += piece;
    if (piece_index != 7) output.push_back(':');
  }
  return output;
}

}  // namespace

// The percent-decode algorithm on a byte sequence.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
        is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

std::string Host::serialize() const {
  switch (kind) {
    case Kind::ipv4: {
      char text[16];
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF,
                    (ipv4 >> 8) & 0xFF, ipv4 & 0xFF);
      return text;
    }
    case Kind::ipv6:
      return "[" + serialize_ipv6(ipv6) + "]";
    case Kind::domain:
    case Kind::opaque:
    case Kind::empty:
      break;
  }
  return name;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

bool Url::includes_credentials() const { return !username.empty() || !password.empty(); }

std::string Url::href(bool exclude_fragment) const {
  // Let output be url's scheme and U+003A (:) concatenated.
  std::string output = scheme + ":";
  if (host) {
    // If url's host is non-null: append "//"; if url includes credentials, append url's
    // username, then U+003A (:) and url's password if that is not the empty string, then
    // U+0040 (@); append url's host, serialized; if url's port is non-null, append U+003A (:)
    // followed by url's port, serialized.
    output += "//";
    if (includes_credentials()) {
      output += username;
      if (!password.empty()) output += ":" + password;
      output += "@";
    }
    output += host->serialize();
    if (port) output += ":" + std::to_string(*port);
  }
  // If url's host is null, url does not have an opaque path, url's path's size is greater
  // than 1, and url's path[0] is the empty string, then append U+002F (/) followed by
  // U+002E (.) to output.
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) output += "/.";
  // Append the result of URL path serializing url to output.
  output += pathname();
  // If url's query is non-null, append U+003F (?), followed by url's query, to output.
  if (query) output += "?" + *query;
  // If exclude fragment is false and url's fragment is non-null, then append U+0023 (#),
  // followed by url's fragment, to output.
  if (!exclude_fragment && fragment) output += "#" + *fragment;
  return output;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // Let pathURL be the result of parsing the result of URL path serializing url. If it is
    // failure, return a new opaque origin; if its scheme is "http" or "https", return its
    // origin; otherwise, return a new opaque origin.
    auto path_url = parse_url(pathname());
    if (path_url && (path_url->scheme == "http" || path_url->scheme == "https")) {
      return path_url->origin();
    }
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" ||
      scheme == "wss") {
    // Return the tuple origin (url's scheme, url's host, url's port, null), serialized.
    std::string output = scheme + "://" + host->serialize();
    if (port) output += ":" + std::to_string(*port);
    return output;
  }
  // "file" is left to the implementation; it and every other scheme get an opaque origin.
  return "null";
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_text() const {
  if (!host) return "";
  if (!port) return host->serialize();
  return host->serialize() + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host ? host->serialize() : ""; }

std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const {
  // The URL path serializer: an opaque path as is, otherwise U+002F (/) before each segment.
  if (has_opaque_path) return opaque_path;
  std::string output;
  for (const auto& segment : path) output += "/" + segment;
  return output;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  std::u32string text = utf8::decode_lossy(input);
  // Remove any leading and trailing C0 control or space from input.
  const auto first = std::find_if_not(text.begin(), text.end(), is_c0_control_or_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_c0_control_or_space);
  text = first < last.base() ? std::u32string(first, last.base()) : std::u32string();
  // Remove all ASCII tab or newline from input.
  std::erase_if(text, is_ascii_tab_or_newline);
  return BasicUrlParser(std::move(text), base).run();
}

}  // namespace tavix
