/*
 * Builds the page's content security policy as an ordered list of directives and renders it as
 * header text. `configured` fills the fixed list from the hosted origins. `text` joins that list
 * as it stands. `for_document` joins a copy whose `script-src` also lists the given hashes, so the
 * stored policy is the same before and after each document.
 */
#include "content_policy.h"

#include <string_view>

#include "build_config.h"

namespace tavix {
namespace {

/// "https://host[:port]" → "wss://host[:port]": the same host over secure WebSocket.
std::string secure_websocket_origin(std::string_view https_origin) {
  constexpr std::string_view kHttps = "https://";
  if (https_origin.starts_with(kHttps)) https_origin.remove_prefix(kHttps.size());
  return "wss://" + std::string(https_origin);
}

// Directives are separated by "; ", and each source follows its name after one space. For example,
// default-src ['self'] and img-src ['self', data:] give "default-src 'self'; img-src 'self'
// data:". A directive with no sources is written as its bare name.
std::string join(const std::vector<ContentPolicy::Directive>& directives) {
  std::string text;
  for (const auto& directive : directives) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) {
      text += ' ';
      text += source;
    }
  }
  return text;
}

}  // namespace

ContentPolicy ContentPolicy::configured(const HostedOrigins& origins) {
  return ContentPolicy({
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "data:", "blob:"}},
      {"media-src", {"'self'", "blob:"}},
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", origins.gateway,
        secure_websocket_origin(origins.gateway), build_config::kLocalGatewayOrigin, origins.mcp,
        origins.web_app}},
      // No plug-ins, no <base> that re-points relative addresses, no form that submits
      // anywhere: the page needs none of them.
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
  });
}

std::string ContentPolicy::text() const { return join(directives_); }

std::string ContentPolicy::for_document(
    std::span<const std::string_view> shell_script_hashes,
    std::span<const std::string_view> document_script_hashes) const {
  // The work is done on a copy, so hashes from one document never carry over into the next. Shell
  // hashes come first, then the document's hashes, and duplicates are not removed.
  auto directives = directives_;
  for (auto& directive : directives) {
    if (directive.name != "script-src") continue;
    directive.sources.insert(directive.sources.end(), shell_script_hashes.begin(),
                             shell_script_hashes.end());
    directive.sources.insert(directive.sources.end(), document_script_hashes.begin(),
                             document_script_hashes.end());
  }
  return join(directives);
}

}  // namespace tavix
