#include "asset_catalog.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "content_policy.h"
#include "utf8.h"

namespace tavix {
namespace {

using testing::CatalogFixture;

constexpr char kPage[] = "<!DOCTYPE html><html><body><script>boot()</script></body></html>";
constexpr char kPng[] = "\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR";

const ContentPolicy kPolicy = ContentPolicy::configured(
    {"https://gateway.test.example", "https://mcp.test.example", "https://app.test.example"});

class ServeTest : public ::testing::Test {
 protected:
  CatalogFixture fixture_{
      {
          {"/index.html", kPage, {"'sha256-page'"}},
          {"/about.html", "<!doctype html><p>about</p>", {}},
          {"/guide/index.html", "<html><p>guide</p></html>", {}},
          {"/style.css", "body{}"},
          {"/app.js", "'use strict';"},
          {"/i18n/en.json", "{\"app\":{}}"},
          {"/icons/icon.svg", "<!-- drawn by hand --><svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
          {"/icons/icon-192.png", std::string(kPng, sizeof kPng - 1)},
          {"/misnamed.js", "<html><p>really a page</p></html>"},
          {"/picture.json", std::string(kPng, sizeof kPng - 1)},
          {"/中文.json", "{}"},
          {"/bad-\xEF\xBF\xBD.json", "{}"},
          {"/tavix-launcher.sh", "#!/bin/sh\n"},
      },
      {"'sha256-shell'"}};
  AssetCatalog catalog_{fixture_.data(), kPolicy, "tavix://app"};
};

TEST_F(ServeTest, EveryPathYieldsTheExpectedDocument) {
  struct Case {
    const char* path;
    const char* served_key;
    const char* content_type;
  };
  const Case cases[] = {
      {"", "/index.html", "text/html"},  // the bare origin
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},  // a route, not a file
      {"/i18n/en", "/index.html", "text/html"},   // fallbacks add .html and /index.html only
      {"/i18n/en.json", "/i18n/en.json", "application/json"},
      {"/style.css", "/style.css", "text/css"},
      {"/style.css/", "/style.css", "text/css"},  // one trailing slash is dropped
      {"/app.js", "/app.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},        // the ".html" fallback
      {"/guide", "/guide/index.html", "text/html"},  // the "/index.html" fallback
      {"/guide/", "/guide/index.html", "text/html"},
      {"/missing.css", "/index.html", "text/html"},  // sniffed: the page, whatever the extension
      {"/st%79le.css", "/style.css", "text/css"},    // percent-escapes are decoded
      {"/i18n%2Fen.json", "/i18n/en.json", "application/json"},
      {"/%E4%B8%AD%E6%96%87.json", "/中文.json", "application/json"},
      {"/bad-%FF.json", "/bad-\xEF\xBF\xBD.json", "application/json"},  // invalid UTF-8 → U+FFFD
      {"/bad-%C3.json", "/bad-\xEF\xBF\xBD.json", "application/json"},  // truncated sequence
      {"/%zz", "/index.html", "text/html"},  // malformed escape kept literally
      {"/style.css%", "/index.html", "text/html"},
      {"/icons/icon.svg", "/icons/icon.svg",
       "image/svg+xml"},  // SVG by extension even after "<!--"
      {"/icons/icon-192.png", "/icons/icon-192.png", "image/png"},
      {"/misnamed.js", "/misnamed.js", "text/html"},    // HTML by its first bytes
      {"/picture.json", "/picture.json", "image/png"},  // PNG by its signature
      // Regression: the type followed the requested path, so a missing .svg or .json
      // served the page labelled as an image or as JSON.
      {"/x.svg", "/index.html", "text/html"},
      {"/about.svg", "/index.html", "text/html"},
      {"/nothing.json", "/index.html", "text/html"},
      {"/i18n/en.json/", "/i18n/en.json", "application/json"},
      {"/tavix-launcher.sh", "/tavix-launcher.sh", "text/plain"},
      {"//", "/index.html", "text/html"},
      {"/%00", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = catalog_.serve(c.path);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->served_key, c.served_key);
    ASSERT_NE(response->header("Content-Type"), nullptr);
    EXPECT_EQ(*response->header("Content-Type"), c.content_type);
    ASSERT_NE(response->header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*response->header("Access-Control-Allow-Origin"), "tavix://app");
    // Regression: only .html entries carried the policy, so an SVG or a file sniffed as
    // HTML, opened as a document, ran without it.
    ASSERT_NE(response->header("Content-Security-Policy"), nullptr);
    EXPECT_NE(response->header("Content-Security-Policy")->find("script-src 'self' 'sha256-shell'"),
              std::string::npos);
  }
}

TEST_F(ServeTest, BodyIsTheDecompressedFile) {
  EXPECT_EQ(catalog_.serve("/style.css")->body, "body{}");
  EXPECT_EQ(catalog_.serve("/")->body, kPage);
}

TEST_F(ServeTest, PolicyOfAPageListsSelfThenShellThenDocumentHashes) {
  const auto response = catalog_.serve("/");
  const std::string policy = *response->header("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self' 'sha256-shell' 'sha256-page'; "), std::string::npos)
      << policy;
  // The other pages carry the shell hashes but not index.html's own.
  const std::string about = *catalog_.serve("/about")->header("Content-Security-Policy");
  EXPECT_NE(about.find("script-src 'self' 'sha256-shell'; "), std::string::npos) << about;
}

TEST(ServeFailureTest, CorruptEntryIsAnErrorNotACrash) {
  const CatalogEntry entries[] = {{"/index.html", "not brotli at all", {}}};
  const CatalogData data{entries, {}, {}};
  const AssetCatalog catalog(data, kPolicy, "tavix://app");
  EXPECT_FALSE(catalog.serve("/").ok());
}

TEST(Utf8Test, IllFormedSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},          // a whole CJK character
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a four-byte sequence
      {"\xFF", r},
      {"\xC0\xAF", r + r},          // overlong: each byte stands alone
      {"\xED\xA0\x80", r + r + r},  // a surrogate is not UTF-8
      {"\xE4\xB8", r},              // truncated at the end: one maximal subpart
      {"\xE4\xB8x", r + "x"},
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::to_valid(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace tavix
