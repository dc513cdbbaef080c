// Who may talk to the node: requests must name a loopback host (against DNS
// rebinding), come from the client's own origin or a loopback page if they come from a
// page at all, and, except for the status document, carry the node's token twice.
#pragma once

#include <optional>
#include <string>

namespace devnode {

struct Refusal {
  int status;
  std::string message;
};

/// Whether the Host header names a loopback host ("localhost", 127.0.0.0/8, [::1]),
/// with or without a port. With `allow_remote` every host is accepted.
std::optional<Refusal> check_host(const std::string& host, bool allow_remote);

/// Whether a page of `origin` may call the node: the client's own "tavix://app", or an
/// http(s) page on a loopback host (the client in a browser).
bool is_allowed_origin(const std::string& origin);
/// No Origin (not a page) or an allowed one.
std::optional<Refusal> check_origin(const std::string& origin);

/// Both headers must carry the token ("Bearer <token>" and "<token>"): 401 when either
/// is missing, 403 when they disagree or the token is wrong. Compared in constant time.
std::optional<Refusal> check_credentials(const std::string& authorization,
                                         const std::string& tavix_auth, const std::string& token);

}  // namespace devnode
