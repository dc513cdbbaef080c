// Entry names read from a ZIP archive's central directory, byte for byte.
#include "zip_directory.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <fstream>
#include <functional>

#include "node_fixture.h"

namespace devnode::testing {
namespace {

void append(std::string& bytes, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A central directory file header for `name` (no data behind it: only names are read).
std::string file_header(const std::string& name) {
  std::string header;
  append(header, 0x02014b50, 4);
  header.append(24, '\0');  // versions, flags, method, time, date, CRC, sizes
  append(header, name.size(), 2);
  header.append(16, '\0');  // extra and comment lengths, disk, attributes, offset
  return header + name;
}

// A central directory of `names` behind ZIP64 end records, the plain end record's
// fields saturated as a ZIP64 writer leaves them.
std::string zip64_directory(const std::vector<std::string>& names) {
  std::string bytes;
  for (const auto& name : names) bytes += file_header(name);
  const std::uint64_t directory_size = bytes.size();
  append(bytes, 0x06064b50, 4);
  append(bytes, 44, 8);  // the record's size after this field
  append(bytes, 45, 2);
  append(bytes, 45, 2);
  append(bytes, 0, 8);  // disk numbers
  append(bytes, names.size(), 8);
  append(bytes, names.size(), 8);
  append(bytes, directory_size, 8);
  append(bytes, 0, 8);  // the directory's offset
  append(bytes, 0x07064b50, 4);
  append(bytes, 0, 4);
  append(bytes, directory_size, 8);  // where the ZIP64 end record is
  append(bytes, 1, 4);
  append(bytes, 0x06054b50, 4);
  append(bytes, 0, 4);  // disk numbers
  append(bytes, 0xffff, 2);
  append(bytes, 0xffff, 2);
  append(bytes, 0xffffffff, 4);
  append(bytes, 0xffffffff, 4);
  append(bytes, 0, 2);  // comment length
  return bytes;
}

TEST(ZipDirectory, NamesAreThoseLibzipReadsWhereTheyHoldNoNul) {
  TempDir dir;
  const auto archive = dir.path() / "plain.zip";
  const std::vector<std::string> written{"bin/", "bin/kavren8", "README", "doc/\xc3\xa9t\xc3\xa9"};
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& name : written) {
    zip_source_t* source = zip_source_buffer(zip, name.data(), name.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_RAW), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
  // The end record is found behind an archive comment that mimics its signature (libzip
  // takes no such comment: it is added by hand).
  std::string bytes = read_bytes(archive);
  const std::string comment = std::string("PK\x05\x06", 4) + std::string(30, 'x');
  bytes.resize(bytes.size() - 2);
  append(bytes, comment.size(), 2);
  write_bytes(archive, bytes + comment);

  auto names = read_zip_entry_names(archive);
  ASSERT_TRUE(names.ok()) << names.error();
  zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  ASSERT_NE(zip, nullptr);
  std::vector<std::string> libzip_names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    libzip_names.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
  }
  zip_discard(zip);
  EXPECT_EQ(*names, libzip_names);
  EXPECT_EQ(*names, written);
}

TEST(ZipDirectory, Zip64RecordsAreFollowedAndNulsKept) {
  TempDir dir;
  const std::vector<std::string> names{std::string("kavren8\0/../evil", 16), "README"};
  write_bytes(dir.path() / "zip64.zip", zip64_directory(names));
  auto read = read_zip_entry_names(dir.path() / "zip64.zip");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, names);
}

// Hostile sizes and offsets are refused rather than read past the file.
TEST(ZipDirectory, DamagedDirectoriesAreRefused) {
  TempDir dir;
  const std::string good = zip64_directory({"a", "b"});
  const std::size_t end_record = good.size() - 22;
  const std::size_t zip64_record = 2 * file_header("a").size();
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  const auto put = [](std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    std::string field;
    append(field, value, width);
    bytes.replace(at, field.size(), field);
  };
  const Case cases[] = {
      {"no end record", [](std::string& b) { b = "not a zip at all, just some text"; },
       "no readable end of central directory"},
      {"cut short", [](std::string& b) { b.pop_back(); }, "no readable end of central directory"},
      {"a comment said to run past the end", [&](std::string& b) { put(b, end_record + 20, 5, 2); },
       "no readable end of central directory"},
      {"a ZIP64 record said to lie past the end",
       [&](std::string& b) { put(b, end_record - 20 + 8, 1ULL << 40, 8); },
       "no readable end of central directory"},
      {"a directory said to reach into its end record",
       [&](std::string& b) { put(b, zip64_record + 40, zip64_record + 1, 8); },
       "does not fit in the file"},
      {"a directory offset near 2^64",
       [&](std::string& b) { put(b, zip64_record + 48, ~0ULL - 3, 8); },
       "does not fit in the file"},
      {"more entries than the directory can hold",
       [&](std::string& b) {
         put(b, zip64_record + 24, 1ULL << 60, 8);
         put(b, zip64_record + 32, 1ULL << 60, 8);
       },
       "does not fit in the file"},
      {"a header without its signature", [](std::string& b) { b[0] = 'X'; }, "damaged file header"},
      {"a name running past the directory",
       [](std::string& b) { b[file_header("a").size() + 28] = '\x40'; },
       "ends inside a file header"},
  };
  for (const auto& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    write_bytes(dir.path() / "damaged.zip", bytes);
    auto read = read_zip_entry_names(dir.path() / "damaged.zip");
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_NE(read.error().find(c.message), std::string::npos) << c.what << ": " << read.error();
  }
}

}  // namespace
}  // namespace devnode::testing
