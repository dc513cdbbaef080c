#include "download_destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace tavix {
namespace {

// Numbered names tried before giving up: far more than a download folder holds.
constexpr unsigned kMaxAlternatives = 10000;

bool is_separator(char c) { return c == '/' || c == '\\'; }

/// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

/// `name` with `suffix` before its extension, the stem shortened so that the whole fits
/// in `kMaxFileNameBytes`. A leading dot marks a hidden file, not an extension.
std::string with_suffix(std::string_view name, const std::string& suffix) {
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
  std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::size_t fixed = suffix.size() + extension.size();
  if (fixed < kMaxFileNameBytes) stem = utf8_prefix(stem, kMaxFileNameBytes - fixed);
  std::string result(stem);
  result += suffix;
  result += extension;
  return result;
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  while (!suggested.empty() && is_separator(suggested.back())) suggested.remove_suffix(1);
  std::size_t start = suggested.size();
  while (start > 0 && !is_separator(suggested[start - 1])) --start;
  const std::string_view base = suggested.substr(start);
  if (base.empty() || base == "." || base == "..") return kFallbackDownloadName;
  return with_suffix(base, "");
}

std::string numbered_file_name(std::string_view name, unsigned number) {
  return with_suffix(name, number == 0 ? std::string() : " (" + std::to_string(number) + ")");
}

std::filesystem::path download_directory(const std::filesystem::path& configured,
                                         const std::filesystem::path& home) {
  if (configured.empty()) return home;
  std::error_code error;
  std::filesystem::create_directories(configured, error);
  return std::filesystem::is_directory(configured, error) ? configured : home;
}

Result<std::filesystem::path> create_unique_file(const std::filesystem::path& directory,
                                                 std::string_view name) {
  for (unsigned number = 0; number < kMaxAlternatives; ++number) {
    const std::filesystem::path candidate = directory / numbered_file_name(name, number);
    int fd;
    do {
      fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) {
      return fail("cannot create " + candidate.string() + ": " + std::strerror(errno));
    }
  }
  return fail("no free file name for " + std::string(name) + " in " + directory.string());
}

}  // namespace tavix
