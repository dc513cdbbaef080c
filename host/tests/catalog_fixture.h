// A small catalogue built in memory, for tests that must not depend on the real interface.
#pragma once

#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "asset_catalog.h"

namespace tavix::testing {

// The entries in data() point into the fixture's own storage, so the fixture must outlive any
// catalogue built from it.
class CatalogFixture {
 public:
  struct File {
    std::string key;
    std::string content;
    std::vector<std::string> script_hashes = {};
  };

  explicit CatalogFixture(std::vector<File> files, std::vector<std::string> shell_hashes = {}) {
    // This puts entries_ in key order, whatever order the caller listed the files in.
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.key < b.key; });
    for (auto& file : files) {
      // A deque keeps existing elements in place on emplace_back. The keys, compressed bodies and
      // hash views taken for earlier entries therefore stay valid while later files are added.
      auto& stored = files_.emplace_back(std::move(file));
      auto& hashes =
          hash_views_.emplace_back(stored.script_hashes.begin(), stored.script_hashes.end());
      entries_.push_back({stored.key, compressed_.emplace_back(compress(stored.content)), hashes});
    }
    shell_hashes_ = std::move(shell_hashes);
    // The views are taken after the move, so they refer to the member's own strings.
    shell_hash_views_.assign(shell_hashes_.begin(), shell_hashes_.end());
    data_ = CatalogData{entries_, {}, shell_hash_views_};
  }

  [[nodiscard]] const CatalogData& data() const { return data_; }

  static std::string compress(const std::string& text) {
    // The buffer is Brotli's own size bound plus a margin. size goes in as the capacity, comes
    // back as the bytes written, and resize trims the buffer to it.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
  }

 private:
  std::deque<File> files_;
  std::deque<std::string> compressed_;
  std::deque<std::vector<std::string_view>> hash_views_;
  std::vector<CatalogEntry> entries_;
  std::vector<std::string> shell_hashes_;
  std::vector<std::string_view> shell_hash_views_;
  CatalogData data_;
};

}  // namespace tavix::testing
