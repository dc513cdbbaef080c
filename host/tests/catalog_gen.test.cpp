/*
 * Tests the catalogue generator's helpers and the generator program itself. base64 is checked
 * against standard vectors and script_hash_source against a known script. inline_scripts is
 * checked on markup with src attributes, comments, mixed case and quoted '>'. CatalogGenTest
 * writes a dist folder and a shell script under a temporary directory, runs the program named by
 * TAVIX_CATALOG_GEN, and searches the emitted source for file keys and hashes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "digest.h"
#include "inline_scripts.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;

// A published example of the hash form: the digest of exactly this script text.
constexpr char kKnownScript[] = "alert('Hello, world.');";
// The comparison covers the whole quoted source form, including the quotes and the prefix.
constexpr char kKnownHash[] = "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='";

TEST(DigestTest, Base64MatchesTheStandardVectors) {
  // Inputs of 1, 2 and 3 bytes end with two, one and no '=' signs, so each padding case is
  // covered.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [input, expected] : cases) EXPECT_EQ(base64(input), expected);
}

TEST(DigestTest, ScriptHashOfAKnownScript) {
  EXPECT_EQ(script_hash_source(kKnownScript), kKnownHash);
}

TEST(InlineScriptsTest, FindsTheExactTextBetweenTheTags) {
  struct Case {
    const char* html;
    std::vector<std::string_view> expected;
  };
  // Each expected view is the exact text between the opening tag's closing '>' and the end tag. A
  // script with no end tag contributes nothing.
  const Case cases[] = {
      {"<script>alert('Hello, world.');</script>", {kKnownScript}},
      {"<script>\n  a();\n</script>", {"\n  a();\n"}},     // whitespace is part of the text
      {"<SCRIPT type=\"module\">b()</Script >", {"b()"}},  // tags in any case
      {"<script src=\"app.js\"></script><script>c()</script>",
       {"c()"}},  // src scripts are not hashed
      {"<script SRC=x.js>ignored</script>", {}},
      {"<script data-x=\"a>b\">d()</script>", {"d()"}},                // '>' inside a quoted value
      {"<!-- <script>e()</script> --><script>f()</script>", {"f()"}},  // comments are not scripts
      {"<scripts>no</scripts><noscript>x</noscript>", {}},
      {"<script>g()</script><p>text</p><script>h()</script>", {"g()", "h()"}},
      {"<script>unterminated", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inline_scripts(c.html), c.expected) << c.html;
  }
}

std::string read(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class CatalogGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps separate test processes from sharing one folder. TearDown removes the
    // folder with everything in it.
    root_ = fs::temp_directory_path() / ("catalog_gen_test_" + std::to_string(::getpid()));
    fs::create_directories(root_ / "dist" / "i18n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& relative, const std::string& text) {
    // Binary mode writes the text's bytes unchanged.
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }

  int run_generator() {
    // All generator output is discarded, so only the status returned by std::system is checked.
    // The last argument is the shell script whose hash joins the page hashes.
    const std::string command =
        std::string(TAVIX_CATALOG_GEN) + " --dist " + (root_ / "dist").string() + " --out " +
        (root_ / "out.cpp").string() + " " + (root_ / "shell.js").string() + " > /dev/null 2>&1";
    return std::system(command.c_str());
  }

  fs::path root_;
};

TEST_F(CatalogGenTest, GeneratedSourceHoldsEveryFileAndTheScriptHashes) {
  // The page holds an empty src script, the known script and second(). With shell.js, the output
  // should list three hashes but none for the empty body.
  write("dist/index.html", std::string("<script src=\"app.js\"></script><script>") + kKnownScript +
                               "</script><script>second()</script>");
  write("dist/i18n/en.json", "{}");
  write("shell.js", "bridge();");
  ASSERT_EQ(run_generator(), 0);
  const std::string source = read(root_ / "out.cpp");
  EXPECT_NE(source.find("\"/index.html\""), std::string::npos);
  EXPECT_NE(source.find("\"/i18n/en.json\""), std::string::npos);
  EXPECT_NE(source.find(kKnownHash), std::string::npos);
  EXPECT_NE(source.find(script_hash_source("second()")), std::string::npos);
  // The hash of empty text is what the empty src script's body would produce.
  EXPECT_EQ(source.find(script_hash_source("")), std::string::npos)
      << "the src script is not hashed";
  EXPECT_NE(source.find(script_hash_source("bridge();")), std::string::npos);
}

TEST_F(CatalogGenTest, RefusesAFolderWithoutThePage) {
  // dist has no index.html here, so the generator must end with a nonzero status.
  write("dist/style.css", "body{}");
  write("shell.js", "");
  EXPECT_NE(run_generator(), 0);
}

}  // namespace
}  // namespace tavix
