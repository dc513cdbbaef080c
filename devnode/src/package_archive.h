// Signed native package archives.
//
// A package archive is a ZIP holding the package's files and two more entries:
//   tavix-package.json  the package description, UTF-8 JSON:
//                       {"format": "tavix-native-package/1", "id": ..., "version": ...,
//                        "files": {"<entry name>": {"digest": "<digest text of its
//                                  content>", "mode": "0755"}, ...}}
//                       (a file given as digest text alone is a plain 0644 file)
//   tavix-package.sig   {"algorithm": "ed25519", "public_key": <Base64 of the 32-byte key>,
//                        "signature": <Base64 of the 64-byte Ed25519 signature over the
//                        exact bytes of tavix-package.json>}
// The archive verifies when the signature is good, its key is a trusted authority's
// that may sign the package's id, and the files listed are exactly the archive's other
// entries, each with its digest and mode. Every entry name is a safe relative path;
// every entry is a regular file or an empty directory, without setuid, setgid or
// sticky bits.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace devnode {

inline constexpr const char* kDescriptionEntry = "tavix-package.json";
inline constexpr const char* kSignatureEntry = "tavix-package.sig";
inline constexpr const char* kDescriptionFormat = "tavix-native-package/1";

struct TrustedAuthority {
  std::string name;
  std::string public_key;  // 32 raw bytes
  /// The package ids this key may sign; empty: any.
  std::vector<std::string> package_ids;
  bool operator==(const TrustedAuthority&) const = default;
};

/// One authority per line: "NAME ed25519:<Base64 public key> [ID,ID...]"; blank lines
/// and lines starting with "#" are skipped. A missing file lists no authority.
Result<std::vector<TrustedAuthority>> read_trusted_authorities(const std::filesystem::path& file);
/// The line that trusts `public_key` under `name`.
std::string authority_line(const std::string& name, const std::string& public_key);

/// A relative path of '/'-separated segments: not absolute, no empty, "." or ".."
/// segment, no backslash, no control character or NUL. Archive entries and package
/// paths follow it.
bool is_safe_relative_path(std::string_view path);

/// The mode of a file listed without one.
inline constexpr unsigned kPlainFileMode = 0644;

struct SignedFile {
  std::string digest;
  unsigned mode = kPlainFileMode;
};

struct VerifiedPackage {
  std::string id;
  std::string version;
  std::string authority;   // the trusted authority's name
  std::string public_key;  // its 32 raw bytes
  /// Every file of the archive, by entry name, as the signature covers it.
  std::map<std::string, SignedFile> files;
};

/// Checks the archive as described above.
Result<VerifiedPackage> verify_package_archive(const std::filesystem::path& archive,
                                               const std::vector<TrustedAuthority>& trusted);

/// Writes a signed archive of `files` (each stored under its file name, with its
/// permission bits signed).
Result<Done> write_signed_package(const std::filesystem::path& archive,
                                  const std::string& private_pem, const std::string& id,
                                  const std::string& version,
                                  const std::vector<std::filesystem::path>& files);

}  // namespace devnode
