// A URL record and the basic URL parser of the WHATWG URL Standard.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {

/// A host as the URL Standard defines it: a domain, an IP address, an opaque host or
/// the empty host.
struct Host {
  enum class Kind { domain, ipv4, ipv6, opaque, empty };

  Kind kind = Kind::empty;
  std::string name;                     // domain or opaque host (ASCII)
  std::uint32_t ipv4 = 0;               // host byte order
  std::array<std::uint16_t, 8> ipv6{};  // pieces, most significant first

  /// The host serializer: dotted IPv4, bracketed compressed IPv6, otherwise the text.
  [[nodiscard]] std::string serialize() const;
};

/// A URL record. Every component holds ASCII text (already percent-encoded).
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;
  bool has_opaque_path = false;
  std::string opaque_path;        // used when has_opaque_path
  std::vector<std::string> path;  // used otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  [[nodiscard]] bool is_special() const;
  [[nodiscard]] bool includes_credentials() const;

  /// The URL serializer.
  [[nodiscard]] std::string href(bool exclude_fragment = false) const;
  /// The serialization of the URL's origin ("null" for an opaque origin).
  [[nodiscard]] std::string origin() const;

  // The getters of the standard's URL class.
  [[nodiscard]] std::string protocol() const;
  [[nodiscard]] std::string host_text() const;
  [[nodiscard]] std::string hostname() const;
  [[nodiscard]] std::string port_text() const;
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] std::string search() const;
  [[nodiscard]] std::string hash() const;
};

/// The basic URL parser on UTF-8 `input` (ill-formed bytes read as U+FFFD), optionally
/// against `base`. Returns nothing where the standard returns failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

/// The standard's percent-decode of a byte sequence: each "%" followed by two hex digits
/// becomes that byte; any other "%" stays as it is. The result is bytes, not yet UTF-8.
std::string percent_decode(std::string_view input);

/// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace tavix
