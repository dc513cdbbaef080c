/*
 * Checks the Content-Security-Policy text of ContentPolicy. configured() places the given origins
 * into connect-src of a fixed directive list. for_document() appends script hash sources to
 * script-src and leaves everything else as it is. The catalog tests tie the header of the served
 * index.html to the hashes of the embedded shell scripts plus that of the page's single inline
 * script.
 */
#include "content_policy.h"

#include <gtest/gtest.h>

#include "app_context.h"
#include "build_config.h"
#include "digest.h"
#include "inline_scripts.h"

namespace tavix {
namespace {

TEST(ContentPolicyTest, ConfiguredTextNamesEverySourceInOrder) {
  const auto policy =
      ContentPolicy::configured({"https://gateway.test.example", "https://mcp.test.example",
                                 "https://app.test.example:8443"});
  EXPECT_EQ(policy.text(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; media-src 'self' blob:; "
            "connect-src 'self' ipc: http://ipc.localhost https://gateway.test.example "
            "wss://gateway.test.example " +
                std::string(build_config::kLocalGatewayOrigin) +
                " https://mcp.test.example https://app.test.example:8443; object-src 'none'; "
                "base-uri 'none'; form-action 'none'");
}

TEST(ContentPolicyTest, DocumentPolicyOnlyExtendsScriptSources) {
  const auto policy =
      ContentPolicy::configured({"https://g.example", "https://m.example", "https://a.example"});
  const std::string_view shell[] = {"'sha256-A'", "'sha256-B'"};
  const std::string_view page[] = {"'sha256-C'"};
  std::string expected = policy.text();
  // 17 is the length of "script-src 'self'"; shell hashes come first, then page hashes, and the
  // rest of the text must be unchanged.
  expected.replace(expected.find("script-src 'self'"), 17,
                   "script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'");
  EXPECT_EQ(policy.for_document(shell, page), expected);
}

// The hashes in the header of the served page must be those of the inline scripts
// actually shipped in it, or the page's own start-up script would be blocked.
TEST(EmbeddedCatalogTest, PageHeaderAdmitsExactlyTheShippedInlineScripts) {
  const AppContext context = build_app_context();
  const auto response = context.catalog.serve("/");
  ASSERT_TRUE(response.ok()) << response.error();
  ASSERT_EQ(response->served_key, "/index.html");
  const auto scripts = inline_scripts(response->body);
  ASSERT_EQ(scripts.size(), 1u) << "index.html carries one inline script";

  // Expected order: shell script hashes in catalog order, then the page's own hash; the trailing
  // "; " below rules out any further sources.
  std::vector<std::string_view> expected_hashes(context.catalog.data().shell_script_hashes.begin(),
                                                context.catalog.data().shell_script_hashes.end());
  const std::string page_hash = script_hash_source(scripts.front());
  expected_hashes.push_back(page_hash);
  std::string script_src = "script-src 'self'";
  for (const auto hash : expected_hashes) script_src += " " + std::string(hash);
  const std::string header = *response->header("Content-Security-Policy");
  EXPECT_NE(header.find(script_src + "; "), std::string::npos) << header;
  // In the served header, connect-src continues with the hosted gateway origin after the fixed
  // sources.
  EXPECT_NE(header.find(std::string("connect-src 'self' ipc: http://ipc.localhost ") +
                        build_config::kHostedGatewayOrigin),
            std::string::npos)
      << header;
}

TEST(EmbeddedCatalogTest, ShellScriptHashesMatchTheEmbeddedScripts) {
  const auto& data = embedded_catalog();
  // Equal sizes first, so that the index below is valid in both lists; each hash must be
  // script_hash_source of the script at the same index.
  ASSERT_EQ(data.shell_scripts.size(), data.shell_script_hashes.size());
  for (std::size_t i = 0; i < data.shell_scripts.size(); ++i) {
    EXPECT_EQ(script_hash_source(data.shell_scripts[i]), data.shell_script_hashes[i]);
  }
}

}  // namespace
}  // namespace tavix
