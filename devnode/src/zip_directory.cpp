#include "zip_directory.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string_view>

namespace devnode {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kFileHeaderSignature = 0x02014b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kMaxCommentSize = 0xffff;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kFileHeaderSize = 46;

// A little-endian field of `width` bytes; the caller has checked that it lies inside.
std::uint64_t field(std::string_view bytes, std::uint64_t offset, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[offset + static_cast<unsigned>(i)]);
  }
  return value;
}

// Where the central directory lies and how many headers it holds, as an end record says.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t record_offset = 0;  // the record's own place: the directory ends before it
};

class ArchiveFile {
 public:
  explicit ArchiveFile(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    std::error_code error;
    size_ = std::filesystem::file_size(path, error);
    if (error) in_.setstate(std::ios::failbit);
  }
  bool is_open() const { return static_cast<bool>(in_); }
  std::uint64_t size() const { return size_; }

  // `size` bytes at `offset`, or nothing when they reach past the end of the file.
  std::optional<std::string> read(std::uint64_t offset, std::uint64_t size) {
    if (offset > size_ || size > size_ - offset) return std::nullopt;
    std::string bytes(size, '\0');
    in_.seekg(static_cast<std::streamoff>(offset));
    if (!in_.read(bytes.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return bytes;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

// The end of central directory record is the last 22 bytes but for a comment of up to
// 64 KiB, whose length it gives: the record whose comment ends the file is the one.
std::optional<Directory> find_end_record(ArchiveFile& file) {
  const std::uint64_t tail_size = std::min(file.size(), kEndSize + kMaxCommentSize);
  const auto tail = file.read(file.size() - tail_size, tail_size);
  if (!tail || tail_size < kEndSize) return std::nullopt;
  for (std::uint64_t at = tail_size - kEndSize + 1; at-- > 0;) {
    if (field(*tail, at, 4) != kEndSignature ||
        at + kEndSize + field(*tail, at + 20, 2) != tail_size) {
      continue;
    }
    // Archives spanning several disks are not read.
    if (field(*tail, at + 4, 2) != 0 || field(*tail, at + 6, 2) != 0 ||
        field(*tail, at + 8, 2) != field(*tail, at + 10, 2)) {
      return std::nullopt;
    }
    return Directory{field(*tail, at + 10, 2), field(*tail, at + 12, 4), field(*tail, at + 16, 4),
                     file.size() - tail_size + at};
  }
  return std::nullopt;
}

// A ZIP64 locator right before the end record points at the ZIP64 end record, whose
// 64-bit fields stand in for the end record's saturated ones.
std::optional<Directory> follow_zip64(ArchiveFile& file, const Directory& end) {
  if (end.record_offset < kZip64LocatorSize) return end;
  const auto locator = file.read(end.record_offset - kZip64LocatorSize, kZip64LocatorSize);
  if (!locator || field(*locator, 0, 4) != kZip64LocatorSignature) return end;
  const std::uint64_t record_offset = field(*locator, 8, 8);
  const auto record = file.read(record_offset, kZip64EndSize);
  if (!record || field(*record, 0, 4) != kZip64EndSignature ||
      record_offset + kZip64EndSize > end.record_offset - kZip64LocatorSize ||
      field(*record, 16, 4) != 0 || field(*record, 20, 4) != 0 ||
      field(*record, 24, 8) != field(*record, 32, 8)) {
    return std::nullopt;
  }
  return Directory{field(*record, 32, 8), field(*record, 40, 8), field(*record, 48, 8),
                   record_offset};
}

}  // namespace

Result<std::vector<std::string>> read_zip_entry_names(const std::filesystem::path& path) {
  ArchiveFile file(path);
  if (!file.is_open()) return fail("cannot read " + path.filename().string());
  auto end = find_end_record(file);
  if (end) end = follow_zip64(file, *end);
  if (!end) return fail("it has no readable end of central directory record");
  if (end->offset > end->record_offset || end->size > end->record_offset - end->offset ||
      end->entries > end->size / kFileHeaderSize) {
    return fail("its central directory does not fit in the file");
  }
  const auto directory = file.read(end->offset, end->size);
  if (!directory) return fail("its central directory cannot be read");

  std::vector<std::string> names;
  names.reserve(end->entries);
  std::uint64_t at = 0;
  for (std::uint64_t i = 0; i < end->entries; ++i) {
    if (end->size - at < kFileHeaderSize || field(*directory, at, 4) != kFileHeaderSignature) {
      return fail("its central directory holds a damaged file header");
    }
    const std::uint64_t name_size = field(*directory, at + 28, 2);
    const std::uint64_t header_size =
        kFileHeaderSize + name_size + field(*directory, at + 30, 2) + field(*directory, at + 32, 2);
    if (end->size - at < header_size)
      return fail("its central directory ends inside a file header");
    names.push_back(directory->substr(at + kFileHeaderSize, name_size));
    at += header_size;
  }
  return names;
}

}  // namespace devnode
