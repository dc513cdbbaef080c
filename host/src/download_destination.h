// Where a download lands: the directory, and a file name of its own there that no
// other file, earlier download or concurrent download holds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace tavix {

/// The name used when a suggested name has nothing usable left.
inline constexpr char kFallbackDownloadName[] = "download";

/// The longest file name, in bytes, that the common Linux file systems accept.
inline constexpr std::size_t kMaxFileNameBytes = 255;

/// Reduces a name suggested by a page or a server to a plain, visible file name of at
/// most `kMaxFileNameBytes`: control characters (C0, C1, DEL) and bidirectional controls
/// are removed, only the last path component counts ("/" and "\" both separate), so it
/// can never point elsewhere, and leading dots are removed, so it is never hidden. A
/// name with nothing left becomes `kFallbackDownloadName`.
std::string download_file_name(std::string_view suggested);

/// The `number`th alternative to `name`: "x.bin" gives "x (1).bin", "README" gives
/// "README (1)", ".profile" gives ".profile (1)"; number 0 is the name itself. The
/// stem is shortened (on a UTF-8 boundary) where the result would exceed
/// `kMaxFileNameBytes`; the extension is kept unless it alone leaves no room, when the
/// whole name is cut instead.
std::string numbered_file_name(std::string_view name, unsigned number);

/// The directory for downloads: the user's download directory when one is configured
/// and it exists or can be created, otherwise the home directory.
std::filesystem::path download_directory(const std::filesystem::path& configured,
                                         const std::filesystem::path& home);

/// Creates a new empty file in `directory` named `name`, or the first free numbered
/// alternative, and returns its path. The file is created exclusively (O_EXCL), so an
/// existing file is never opened or overwritten and two downloads never get one name.
Result<std::filesystem::path> create_unique_file(const std::filesystem::path& directory,
                                                 std::string_view name);

}  // namespace tavix
