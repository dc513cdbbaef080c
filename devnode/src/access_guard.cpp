/*
 * Checks whether a request may reach the node. Host and Origin values are reduced to a bare host
 * by host_of, lowercased, and passed to is_loopback_address. The credential check compares the
 * Bearer token with X-Tavix-Auth and then with the node's token, using secrets_equal. Each check
 * returns a Refusal with an HTTP status and a message, or nullopt when the request passes.
 */
#include "access_guard.h"

#include <algorithm>
#include <cctype>

#include "crypto.h"
#include "node_options.h"

namespace devnode {

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Only one to five digits are checked, so "99999" counts as a port even though it is above 65535.
bool is_port(std::string_view text) {
  return !text.empty() && text.size() <= 5 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The host of "host", "host:port", "[v6]" or "[v6]:port"; empty when malformed.
std::string host_of(const std::string& authority) {
  // "[::1]:8080" gives "::1"; "[::1]x" and "[::1" give an empty host.
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string::npos) return {};
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty() && !(rest[0] == ':' && is_port(std::string_view(rest).substr(1)))) return {};
    return authority.substr(1, close - 1);
  }
  // The first colon splits host from port, so a bare "::1" yields the port text ":1" and is
  // rejected as empty.
  const auto colon = authority.find(':');
  if (colon == std::string::npos) return authority;
  if (!is_port(std::string_view(authority).substr(colon + 1))) return {};
  return authority.substr(0, colon);
}

bool is_loopback_host(const std::string& host) {
  return !host.empty() && is_loopback_address(lower(host));
}

}  // namespace

std::optional<Refusal> check_host(const std::string& host, bool allow_remote) {
  if (allow_remote) return std::nullopt;
  // "evil.example:80" reduces to "evil.example", which is not loopback, so the answer is 403.
  if (!is_loopback_host(host_of(host))) {
    return Refusal{403, "Host '" + host +
                            "' is not a loopback name; this node answers only "
                            "requests addressed to 127.0.0.1, localhost or [::1]"};
  }
  return std::nullopt;
}

bool is_allowed_origin(const std::string& origin) {
  if (origin == "tavix://app") return true;
  for (const std::string scheme : {"http://", "https://"}) {
    if (origin.starts_with(scheme)) return is_loopback_host(host_of(origin.substr(scheme.size())));
  }
  return false;
}

std::optional<Refusal> check_origin(const std::string& origin) {
  if (origin.empty() || is_allowed_origin(origin)) return std::nullopt;
  return Refusal{403, "Origin '" + origin + "' may not call this node"};
}

std::optional<Refusal> check_credentials(const std::string& authorization,
                                         const std::string& tavix_auth, const std::string& token) {
  constexpr std::string_view kBearer = "bearer ";
  // The prefix match ignores case, and the header must be longer than "bearer ", so "Bearer " with
  // nothing after it is a 401.
  const bool bearer = authorization.size() > kBearer.size() &&
                      lower(authorization.substr(0, kBearer.size())) == kBearer;
  if (!bearer || tavix_auth.empty()) {
    return Refusal{401,
                   "Authentication required: send the node's token as Authorization: "
                   "Bearer <token> and as X-Tavix-Auth: <token>"};
  }
  const std::string presented = authorization.substr(kBearer.size());
  // The two headers are compared with each other before either is compared with the node's token,
  // so a mismatch is a 403 whatever the token.
  if (!secrets_equal(presented, tavix_auth)) {
    return Refusal{403, "Authorization and X-Tavix-Auth carry different tokens"};
  }
  if (!secrets_equal(presented, token)) return Refusal{403, "The token is not this node's token"};
  return std::nullopt;
}

}  // namespace devnode
