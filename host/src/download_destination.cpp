#include "download_destination.h"

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "utf8.h"

namespace tavix {
namespace {

// Numbered names tried before giving up: far more than a download folder holds.
constexpr unsigned kMaxAlternatives = 10000;

bool is_separator(char32_t c) { return c == U'/' || c == U'\\'; }

/// Characters that hide or disguise what a name says: C0 and C1 controls with DEL, and
/// the bidirectional embeddings, overrides and isolates that make "invoice\u202Efdp.exe"
/// read as "invoiceexe.pdf".
bool is_disguising(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

/// `text` cut to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

/// `name` with `suffix` before its extension, the stem shortened so that the whole fits
/// in `kMaxFileNameBytes`. A leading dot marks a hidden file, not an extension. An
/// extension that leaves no room for the stem is no extension: the whole name is cut.
std::string with_suffix(std::string_view name, const std::string& suffix) {
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
  const std::size_t fixed = suffix.size() + extension.size();
  if (fixed >= kMaxFileNameBytes) {
    return std::string(utf8_prefix(name, kMaxFileNameBytes - suffix.size())) + suffix;
  }
  std::string result(
      utf8_prefix(name.substr(0, name.size() - extension.size()), kMaxFileNameBytes - fixed));
  result += suffix;
  result += extension;
  return result;
}

/// File names are UTF-8 text. Built from a plain string, a path takes it in the ANSI code
/// page on Windows; as char8_t it is UTF-8 everywhere.
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

/// Creates `path` only if nothing is there yet; false with errno set otherwise.
bool create_new(const std::filesystem::path& path) {
#if defined(_WIN32)
  // Wide-character names: the ANSI code page cannot spell every name.
  const int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  ::_close(fd);
#else
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  ::close(fd);
#endif
  return true;
}

}  // namespace

std::string download_file_name(std::string_view suggested) {
  std::u32string text = utf8::decode_lossy(suggested);
  std::erase_if(text, is_disguising);
  std::u32string_view base(text);
  while (!base.empty() && is_separator(base.back())) base.remove_suffix(1);
  std::size_t start = base.size();
  while (start > 0 && !is_separator(base[start - 1])) --start;
  base.remove_prefix(start);
  // A leading dot would hide the file from the user's file manager; "." and ".." go too.
  while (!base.empty() && base.front() == U'.') base.remove_prefix(1);
  if (base.empty()) return kFallbackDownloadName;
  return with_suffix(utf8::encode(base), "");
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
    const std::filesystem::path candidate =
        directory / path_from_utf8(numbered_file_name(name, number));
    if (create_new(candidate)) return candidate;
    if (errno != EEXIST) {
      return fail("cannot create " + utf8_of(candidate) + ": " + std::strerror(errno));
    }
  }
  return fail("no free file name for " + std::string(name) + " in " + utf8_of(directory));
}

}  // namespace tavix
