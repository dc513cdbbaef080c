// The interface files compiled into the host, and how a request is answered from them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content_policy.h"
#include "result.h"

namespace tavix {

/// One interface file: its key ("/i18n/en.json"), its Brotli-compressed bytes and,
/// for an HTML file, the policy hashes of its inline scripts.
struct CatalogEntry {
  std::string_view key;
  std::string_view compressed;
  std::span<const std::string_view> script_hashes;
};

/// What the build generates: entries sorted by key, plus the scripts the bridge
/// injects into every page (their text and their policy hashes).
struct CatalogData {
  std::span<const CatalogEntry> entries;
  std::span<const std::string_view> shell_scripts;
  std::span<const std::string_view> shell_script_hashes;
};

/// The catalogue generated from dist/ at build time.
const CatalogData& embedded_catalog();

struct AssetResponse {
  int status = 200;
  std::string served_key;
  std::string body;
  /// In sending order; Content-Type first.
  std::vector<std::pair<std::string, std::string>> headers;

  [[nodiscard]] const std::string* header(std::string_view name) const;
};

class AssetCatalog {
 public:
  /// `origin` is the window's own origin, sent as Access-Control-Allow-Origin.
  AssetCatalog(const CatalogData& data, ContentPolicy policy, std::string origin);

  [[nodiscard]] const CatalogEntry* find(std::string_view key) const;

  /// Answers a request of the page for `request_path` (the URL's path, still
  /// percent-encoded). Every path yields a document: one without an entry yields
  /// index.html. Every answer carries the content policy, with the shell's and the
  /// entry's own script hashes. Fails only when an entry cannot be decompressed.
  [[nodiscard]] Result<AssetResponse> serve(std::string_view request_path) const;

  [[nodiscard]] const CatalogData& data() const { return data_; }

 private:
  const CatalogData& data_;
  ContentPolicy policy_;
  std::string origin_;
};

}  // namespace tavix
