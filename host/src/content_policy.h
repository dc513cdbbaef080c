// The content security policy of the page, and its per-document form.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavix {

/// The three hosted origins, each an https origin such as "https://gateway.example".
struct HostedOrigins {
  std::string gateway;
  std::string mcp;
  std::string web_app;
};

class ContentPolicy {
 public:
  struct Directive {
    std::string name;
    std::vector<std::string> sources;
  };

  /// The configured policy: the page may reach its own origin, the bridge's channel,
  /// the local gateway and the hosted origins, and run only its own scripts; it loads
  /// no plug-ins, sets no base address and submits no forms.
  static ContentPolicy configured(const HostedOrigins& origins);

  /// "name source source; name source ..." in directive order.
  [[nodiscard]] std::string text() const;

  /// The policy of one served document: `script-src` additionally admits the
  /// shell's injected scripts and the document's own inline scripts, by hash.
  [[nodiscard]] std::string for_document(
      std::span<const std::string_view> shell_script_hashes,
      std::span<const std::string_view> document_script_hashes) const;

  [[nodiscard]] const std::vector<Directive>& directives() const { return directives_; }

 private:
  explicit ContentPolicy(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  std::vector<Directive> directives_;
};

}  // namespace tavix
