/*
 * Answers the page's requests from a key-sorted catalogue of Brotli-compressed files. serve turns
 * a request path into candidate keys, decompresses the first entry found, and sets its
 * Content-Type by extension and content sniffing. Every answer also carries the content policy
 * built from the shell's and the entry's script hashes, plus the window's origin as the allowed
 * origin. find is a binary search, so it relies on the entries being sorted by key.
 */
#include "asset_catalog.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <memory>

#include "url.h"
#include "utf8.h"

namespace tavix {
namespace {

// A dot before the last slash belongs to a directory: "/a.b/c" yields empty, and "/i18n/en.json"
// yields ".json", dot included.
std::string_view extension_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

// True only when the body begins with the full eight-byte PNG signature.
bool is_png(std::string_view body) {
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  return body.starts_with(kSignature);
}

/// The HTML patterns of the MIME Sniffing Standard: after leading white space, one
/// of these tags (case-insensitive) followed by a space or '>'.
bool looks_like_html(std::string_view body) {
  static constexpr std::array<std::string_view, 17> kPatterns = {"<!doctype html",
                                                                 "<html",
                                                                 "<head",
                                                                 "<script",
                                                                 "<iframe",
                                                                 "<h1",
                                                                 "<div",
                                                                 "<font",
                                                                 "<table",
                                                                 "<a",
                                                                 "<style",
                                                                 "<title",
                                                                 "<b",
                                                                 "<body",
                                                                 "<br",
                                                                 "<p",
                                                                 "<!--"};
  std::size_t at = 0;
  while (at < body.size() && (body[at] == ' ' || body[at] == '\t' || body[at] == '\n' ||
                              body[at] == '\r' || body[at] == '\f')) {
    ++at;
  }
  for (const std::string_view pattern : kPatterns) {
    // At least one byte must follow the pattern for the space-or-'>' check. Since at never exceeds
    // the size, the subtraction cannot wrap. A body that is just "<p" is therefore no match.
    if (body.size() - at <= pattern.size()) continue;
    const bool matches =
        std::equal(pattern.begin(), pattern.end(), body.begin() + at, [](char p, char b) {
          return p == static_cast<char>(std::tolower(static_cast<unsigned char>(b)));
        });
    if (!matches) continue;
    if (pattern == "<!--") return true;
    const char next = body[at + pattern.size()];
    // The terminator keeps "<b" from matching "<body", which is tried on its own later in the
    // list.
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

std::string content_type_for(std::string_view path, std::string_view body) {
  const std::string_view extension = extension_of(path);
  // SVG is decided by extension before sniffing, since an SVG file opening with a comment would
  // otherwise sniff as HTML.
  if (extension == ".svg") return "image/svg+xml";
  if (is_png(body)) return "image/png";
  // Sniffing outranks the remaining extensions: a .json or .js body that starts with "<html>" is
  // served as text/html.
  if (looks_like_html(body)) return "text/html";
  if (extension == ".html") return "text/html";
  if (extension == ".js") return "text/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".json") return "application/json";
  if (extension == ".png") return "image/png";
  if (extension == ".sh" || extension == ".bat") return "text/plain";
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::string_view compressed) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return fail("cannot create a Brotli decoder");

  std::string out;
  // Output goes into a 64 KiB chunk that is then appended: a 150 KiB file takes three passes, of
  // 64, 64 and 22 KiB.
  std::array<std::uint8_t, 64 * 1024> chunk{};
  auto available_in = compressed.size();
  auto next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const auto state = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                     &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    // All input is given at once, so a request for more input means truncated data and, like a
    // decoder error, ends in failure.
    if (state == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (state == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return fail("corrupt catalogue entry");
  }
}

}  // namespace

// Linear, case-sensitive, first match; null when the header is absent.
const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

AssetCatalog::AssetCatalog(const CatalogData& data, ContentPolicy policy, std::string origin)
    : data_(data), policy_(std::move(policy)), origin_(std::move(origin)) {}

const CatalogEntry* AssetCatalog::find(std::string_view key) const {
  const auto it =
      std::lower_bound(data_.entries.begin(), data_.entries.end(), key,
                       [](const CatalogEntry& entry, std::string_view k) { return entry.key < k; });
  // lower_bound finds the first key not below the one sought; the equality check tells a hit from
  // an insertion point.
  return it != data_.entries.end() && it->key == key ? &*it : nullptr;
}

Result<AssetResponse> AssetCatalog::serve(std::string_view request_path) const {
  // One trailing slash is dropped: "/docs/" becomes "docs" after decoding and losing its leading
  // slash. It is then tried as /docs, /docs.html, /docs/index.html, and finally /index.html.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = utf8::to_valid(percent_decode(request_path));
  // An empty path, from "/" or "", asks for index.html.
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const CatalogEntry* entry = nullptr;
  for (const std::string& candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if ((entry = find(candidate)) != nullptr) break;
  }
  if (entry == nullptr) return fail("the catalogue has no /index.html");

  auto body = brotli_decompress(entry->compressed);
  if (!body) return fail(body.error());

  AssetResponse response;
  response.served_key = std::string(entry->key);
  response.body = std::move(body).value();
  // The type is sniffed from the served entry's key and decompressed body, not from the request
  // path.
  response.headers.emplace_back("Content-Type", content_type_for(entry->key, response.body));
  // Every answer, not only pages: an image or a file that WebKit shows as a document
  // (an SVG, or a text sniffed as HTML) must not run scripts the page could not.
  response.headers.emplace_back(
      "Content-Security-Policy",
      policy_.for_document(data_.shell_script_hashes, entry->script_hashes));
  response.headers.emplace_back("Access-Control-Allow-Origin", origin_);
  return response;
}

}  // namespace tavix
