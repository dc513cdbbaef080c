// The Windows side of the portable core's seams, under wine: Unicode normalisation through
// NormalizeString, the wake signal on an event object, and exclusive file creation with
// wide-character names.
#include <gtest/gtest.h>
#include <windows.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "download_destination.h"
#include "unicode_nfc.h"
#include "wake_signal.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;

TEST(WindowsNormalisation, ComposesAndRefusesWhatIsNoText) {
  struct Case {
    std::u32string input;
    std::optional<std::u32string> expected;
  };
  const Case cases[] = {
      {U"e\u0301", U"\u00E9"},                      // a base letter and its combining accent
      {U"\u212B", U"\u00C5"},                       // ANGSTROM SIGN to its canonical letter
      {U"\U0001D400", U"\U0001D400"},               // beyond the BMP: surrogate pairs both ways
      {U"\u1100\u1161", U"\uAC00"},                 // Hangul jamo compose
      {U"", U""},                                   // nothing stays nothing
      {std::u32string(1, 0xD800), std::nullopt},    // a lone surrogate is no text
      {std::u32string(1, 0x110000), std::nullopt},  // past the last code point
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode::to_nfc(c.input), c.expected) << static_cast<unsigned>(c.input[0]);
  }
}

TEST(WindowsWakeSignal, ARaiseFromAnotherThreadWakesTheStrand) {
  asio::io_context context;
  auto strand = asio::make_strand(asio::any_io_executor(context.get_executor()));
  WakeSignal signal;
  ASSERT_TRUE(signal.is_open());
  WakeWait wait(strand);
  ASSERT_FALSE(wait.watch(signal));
  std::optional<std::error_code> woken;
  wait.async_wait([&](const std::error_code& error) { woken = error; });
  std::thread raiser([&] { signal.raise(); });
  context.run();  // returns once the wait's handler has run
  raiser.join();
  ASSERT_TRUE(woken.has_value());
  EXPECT_FALSE(*woken) << woken->message();
}

TEST(WindowsWakeSignal, StoppingCancelsTheWaitAndLeavesTheSignalOpen) {
  asio::io_context context;
  auto strand = asio::make_strand(asio::any_io_executor(context.get_executor()));
  WakeSignal signal;
  WakeWait wait(strand);
  ASSERT_FALSE(wait.watch(signal));
  std::optional<std::error_code> woken;
  wait.async_wait([&](const std::error_code& error) { woken = error; });
  wait.stop();
  context.run();
  ASSERT_TRUE(woken.has_value());
  EXPECT_TRUE(*woken);
  EXPECT_EQ(::WaitForSingleObject(signal.native_handle(), 0), WAIT_TIMEOUT);  // still usable
  signal.raise();
  EXPECT_EQ(::WaitForSingleObject(signal.native_handle(), 0), WAIT_OBJECT_0);
}

class WindowsUniqueFileTest : public ::testing::Test {
 protected:
  WindowsUniqueFileTest() {
    dir_ = fs::temp_directory_path() /
           ("tavix-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~WindowsUniqueFileTest() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

// The name arrives as UTF-8; the ANSI code page could not spell it.
TEST_F(WindowsUniqueFileTest, CreatesAChineseNameAndNumbersTheNext) {
  const std::string name = "\xE6\x8A\xA5\xE5\x91\x8A.pdf";  // 报告.pdf
  const auto first = create_unique_file(dir_, name);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(fs::exists(dir_ / fs::path(u8"\u62A5\u544A.pdf")));
  const auto second = create_unique_file(dir_, name);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(fs::exists(dir_ / fs::path(u8"\u62A5\u544A (1).pdf")));
}

TEST_F(WindowsUniqueFileTest, NeverTouchesAnExistingFile) {
  std::ofstream(dir_ / "object.bin") << "first download";
  const auto created = create_unique_file(dir_, "object.bin");
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(*created, dir_ / "object (1).bin");
  EXPECT_EQ(fs::file_size(dir_ / "object.bin"), 14u);
}

TEST_F(WindowsUniqueFileTest, ReportsAFolderThatDoesNotExist) {
  const auto created = create_unique_file(dir_ / "missing", "object.bin");
  ASSERT_FALSE(created.ok());
  EXPECT_NE(created.error().find("cannot create"), std::string::npos) << created.error();
}

}  // namespace
}  // namespace tavix
