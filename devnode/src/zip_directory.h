// Entry names as a ZIP archive's central directory records them.
//
// libzip hands names back as C strings, with a NUL byte inside a name turned into a
// space; the central directory gives each name's length, and this reads them whole.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "result.h"

namespace devnode {

/// Every entry name of the archive in central directory order (libzip's index order),
/// byte for byte, NULs included. Follows the end of central directory record, or its
/// ZIP64 record where a ZIP64 locator precedes it; a record or header that reaches
/// outside the file is an error.
Result<std::vector<std::string>> read_zip_entry_names(const std::filesystem::path& archive);

}  // namespace devnode
