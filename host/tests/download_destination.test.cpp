#include "download_destination.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// A name from the page or a server never leaves the download directory.
TEST(DownloadFileName, KeepsOnlyThePlainLastComponent) {
  struct Case {
    std::string_view suggested;
    std::string_view expected;
  };
  const Case cases[] = {
      {"verified-object.bin", "verified-object.bin"},
      {"../../.bashrc", "bashrc"},             // climbing out of the directory
      {"/etc/passwd", "passwd"},               // an absolute path
      {"dir\\sub\\report.txt", "report.txt"},  // separators of another system
      {"notes/", "notes"},                     // a trailing separator
      {"..", kFallbackDownloadName},
      {".", kFallbackDownloadName},
      {"a/..", kFallbackDownloadName},
      {"", kFallbackDownloadName},
      {"///", kFallbackDownloadName},
      {"报告 v1.0.pdf", "报告 v1.0.pdf"},  // non-ASCII and inner dots are kept
      // Regression: these names came through as offered, so a download could be hidden
      // from the file manager or disguise its type.
      {".profile", "profile"},  // a leading dot hides the file
      {"...", kFallbackDownloadName},
      {"a/.../..x", "x"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},    // right-to-left override: "invoiceexe.pdf"
      {"a\u202A\u202B\u202C\u202Db.txt", "ab.txt"},  // embeddings and their end
      {"\u2066\u2067\u2068x\u2069.txt", "x.txt"},    // isolates
      {"bell\a tab\t new\nline\r.txt", "bell tab newline.txt"},  // C0 controls
      {"nul\0.txt"sv, "nul.txt"},                                // sv: the NUL is part of the name
      {"del\x7F.txt", "del.txt"},
      {"c1\u0085\u009B.txt", "c1.txt"},    // C1 controls (NEL, CSI)
      {"\u202E.", kFallbackDownloadName},  // nothing visible left
      {"bad\xFF.bin", "bad\uFFFD.bin"},    // an invalid byte shows as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(download_file_name(c.suggested), c.expected) << c.suggested;
  }
}

// Regression: an extension longer than the file system allows was kept whole, so
// creating the file failed with ENAMETOOLONG although a shortened name was promised.
TEST(NumberedFileName, CutsAnExtensionThatAloneIsTooLong) {
  const std::string long_extension = "report." + std::string(300, 'e');
  const std::string plain = download_file_name(long_extension);
  EXPECT_EQ(plain.size(), kMaxFileNameBytes);
  EXPECT_TRUE(plain.starts_with("report.eee")) << plain;
  for (unsigned number : {1u, 12u}) {
    const std::string numbered = numbered_file_name(plain, number);
    EXPECT_LE(numbered.size(), kMaxFileNameBytes);
    EXPECT_NE(numbered.find(" (" + std::to_string(number) + ")"), std::string::npos) << numbered;
  }
}

TEST(NumberedFileName, PutsTheNumberBeforeTheExtension) {
  struct Case {
    std::string_view name;
    unsigned number;
    std::string_view expected;
  };
  const Case cases[] = {
      {"verified-object.bin", 0, "verified-object.bin"},
      {"verified-object.bin", 1, "verified-object (1).bin"},
      {"x.bin", 12, "x (12).bin"},
      {"README", 1, "README (1)"},                  // no extension
      {".profile", 2, ".profile (2)"},              // a hidden file, not an extension
      {"archive.tar.gz", 1, "archive.tar (1).gz"},  // only the last extension moves
      {"trailing.", 1, "trailing (1)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_file_name(c.name, c.number), c.expected) << c.name << " #" << c.number;
  }
}

// A name at the file system's limit would make the download fail with ENAMETOOLONG.
TEST(NumberedFileName, ShortensTheStemToFitAndKeepsTheExtension) {
  const std::string long_name = std::string(300, 'a') + ".bin";
  const std::string plain = download_file_name(long_name);
  EXPECT_EQ(plain.size(), kMaxFileNameBytes);
  EXPECT_TRUE(plain.ends_with("a.bin"));

  const std::string numbered = numbered_file_name(plain, 3);
  EXPECT_EQ(numbered.size(), kMaxFileNameBytes);
  EXPECT_TRUE(numbered.ends_with("a (3).bin"));

  // Three-byte characters: the cut never splits one.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "文";
  const std::string cut = numbered_file_name(wide, 1);
  EXPECT_LE(cut.size(), kMaxFileNameBytes);
  EXPECT_TRUE(cut.ends_with("文 (1)")) << cut;
  EXPECT_EQ((cut.size() - std::string(" (1)").size()) % 3, 0u);
}

class UniqueFileTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(dir_.path() / name) << content;
  }
  testing::TempDir dir_;
};

TEST_F(UniqueFileTest, TakesTheNameWhenFreeAndNumbersAfterwards) {
  const auto first = create_unique_file(dir_.path(), "verified-object.bin");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, dir_.path() / "verified-object.bin");
  EXPECT_EQ(fs::file_size(*first), 0u);

  const auto second = create_unique_file(dir_.path(), "verified-object.bin");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, dir_.path() / "verified-object (1).bin");
}

TEST_F(UniqueFileTest, NeverTouchesAnExistingFile) {
  write("verified-object.bin", "first download");
  write("verified-object (1).bin", "second download");
  const auto created = create_unique_file(dir_.path(), "verified-object.bin");
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(*created, dir_.path() / "verified-object (2).bin");
  EXPECT_EQ(dir_.read("verified-object.bin"), "first download");
  EXPECT_EQ(dir_.read("verified-object (1).bin"), "second download");
}

// A dangling link must not let the download write through it to its target.
TEST_F(UniqueFileTest, SkipsADanglingSymbolicLink) {
  const fs::path target = dir_.path() / "elsewhere";
  fs::create_symlink(target, dir_.path() / "x.bin");
  const auto created = create_unique_file(dir_.path(), "x.bin");
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(*created, dir_.path() / "x (1).bin");
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(UniqueFileTest, ConcurrentCallersGetDistinctFiles) {
  constexpr int kCallers = 8;
  std::vector<std::string> paths(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      const auto created = create_unique_file(dir_.path(), "same.bin");
      paths[i] = created.ok() ? created->string() : created.error();
    });
  }
  for (auto& caller : callers) caller.join();
  const std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kCallers));
  for (const auto& path : paths) EXPECT_TRUE(fs::is_regular_file(path)) << path;
}

TEST_F(UniqueFileTest, CreatesFilesForANameWithAnOverlongExtension) {
  const std::string name = download_file_name("x." + std::string(400, 'e'));
  const auto first = create_unique_file(dir_.path(), name);
  ASSERT_TRUE(first.ok()) << first.error();
  const auto second = create_unique_file(dir_.path(), name);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::is_regular_file(*second));
}

TEST_F(UniqueFileTest, ReportsADirectoryThatCannotTakeFiles) {
  const auto created = create_unique_file(dir_.path() / "missing", "x.bin");
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().find("cannot create"), std::string::npos) << created.error();
  EXPECT_NE(created.error().find("missing/x.bin"), std::string::npos) << created.error();
}

TEST_F(UniqueFileTest, DownloadDirectoryIsCreatedOrFallsBackToHome) {
  const fs::path home = dir_.path() / "home";
  fs::create_directory(home);
  const fs::path configured = dir_.path() / "home" / "Downloads";
  EXPECT_EQ(download_directory(configured, home), configured);
  EXPECT_TRUE(fs::is_directory(configured));

  EXPECT_EQ(download_directory({}, home), home);  // none configured
  write("a-file", "");
  EXPECT_EQ(download_directory(dir_.path() / "a-file" / "Downloads", home), home);  // cannot exist
}

}  // namespace
}  // namespace tavix
