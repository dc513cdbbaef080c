/*
 * Builds and checks signed ZIP packages. write_signed_package hashes each given file, records its
 * digest and permission bits in a JSON description, signs the description's exact bytes with an
 * Ed25519 key, and writes the files, the description and a signature entry into a new archive.
 * verify_package_archive goes the other way. It vets every entry's name, type and size, accepts
 * the signature only from a key in the trusted list read by read_trusted_authorities whose package
 * ids allow the described id, then streams each file through SHA-256 under a shared unpacked-size
 * budget. Finally it requires the listed files and the archive's files to be the same set with
 * matching modes.
 */
#include "package_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "crypto.h"
#include "zip_directory.h"

namespace devnode {

namespace {

using nlohmann::json;

// The description is held whole in memory and parsed, so it is capped at 1 MiB.
constexpr zip_uint64_t kMaxDescriptionBytes = 1 << 20;
// Generous for a small JSON object holding a Base64 32-byte key and 64-byte signature.
constexpr zip_uint64_t kMaxSignatureBytes = 4096;
// Bounds the work a hostile archive can cause (a 64 MiB ZIP can inflate far beyond).
constexpr zip_uint64_t kMaxUnpackedBytes = 512ULL << 20;
// Caps the per-entry loop and map before any entry is inflated.
constexpr zip_int64_t kMaxEntries = 10000;

// zip_discard closes the archive without writing. The archive is opened read-only here, so nothing
// is lost.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
// Releases the entry handle on every return path of read_entry, including failures.
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads an entry whole, refusing one larger than `limit`; feeds `sink` block by block
// when given, else returns the bytes.
Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t limit,
                               Sha256Stream* sink = nullptr) {
  // Flags 0 means the entry is opened as stored, so libzip decompresses it and zip_fread yields
  // inflated bytes.
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file)
    return fail(std::string("cannot read an entry of the archive: ") + zip_strerror(archive));
  std::string content;
  // Reads in 64 KiB blocks so that, with a sink, an entry of any allowed size needs only this
  // buffer in memory.
  std::string block(1 << 16, '\0');
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t read = zip_fread(file.get(), block.data(), block.size());
    if (read < 0) return fail("the archive is damaged: an entry does not inflate");
    if (read == 0) break;
    total += static_cast<zip_uint64_t>(read);
    // The limit is checked after each block, so inflation stops at most one block past it. For
    // example, a 100000-byte limit fails on the second 65536-byte read, when total reaches 131072.
    if (total > limit) return fail("an entry of the archive is larger than allowed");
    const std::string_view piece(block.data(), static_cast<std::size_t>(read));
    // With a sink, content stays empty and the caller reads the digest from the sink instead.
    if (sink != nullptr) {
      sink->update(piece);
    } else {
      content.append(piece);
    }
  }
  return content;
}

// Package ids as the package tools accept them.
bool is_package_id(const std::string& id) {
  // The id must be 1 to 128 characters from letters, digits and . _ + -, with a letter or digit
  // first. isalnum gets an unsigned char so that bytes above 0x7f are handled correctly.
  return !id.empty() && id.size() <= 128 && std::isalnum(static_cast<unsigned char>(id[0])) &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
         });
}

// What an archive entry is, from its Unix mode where it has one.
struct EntryKind {
  bool directory = false;
  bool special = false;   // a symbolic link, device, socket or other non-file
  bool set_bits = false;  // setuid, setgid or sticky
  unsigned mode = 0;      // permission bits; 0 when the archive gives none
};

// The directory flag comes from the trailing slash even when the archive records no Unix
// attributes.
EntryKind entry_kind(zip_t* archive, zip_uint64_t index, std::string_view name) {
  EntryKind kind;
  kind.directory = name.ends_with("/");
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Entries from non-Unix systems, or without attributes, keep all flags false and mode 0, which
  // mode_matches treats specially.
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
      system != ZIP_OPSYS_UNIX) {
    return kind;
  }
  // Zip stores the Unix st_mode in the high 16 bits of the external attributes.
  const unsigned unix_mode = attributes >> 16;
  const unsigned type = unix_mode & S_IFMT;
  // A type of 0 is accepted because some archivers leave it unset. Any other type must match what
  // the name implies: directory for a trailing slash, regular file otherwise.
  kind.special = type != 0 && type != (kind.directory ? S_IFDIR : S_IFREG);
  kind.set_bits = (unix_mode & 07000) != 0;
  kind.mode = unix_mode & 0777;
  return kind;
}

// A signed file as the description lists it: digest text, or {"digest", "mode"}.
Result<SignedFile> signed_file(const std::string& name, const json& listed) {
  // The plain-digest form takes kPlainFileMode, the mode that mode_matches allows when the archive
  // records none.
  if (listed.is_string()) return SignedFile{listed.get<std::string>(), kPlainFileMode};
  const auto digest = listed.is_object() ? listed.find("digest") : listed.end();
  const auto mode = listed.is_object() ? listed.find("mode") : listed.end();
  if (listed.is_object() && digest != listed.end() && digest->is_string() && mode != listed.end() &&
      mode->is_string()) {
    const std::string& text = mode->get_ref<const std::string&>();
    // The mode must be exactly four characters, a leading 0 and three octal digits. For example,
    // "0755" parses base 8 to 493, while "755" or "0855" are refused.
    if (text.size() == 4 && text[0] == '0' &&
        std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '7'; })) {
      return SignedFile{digest->get<std::string>(),
                        static_cast<unsigned>(std::stoul(text, nullptr, 8))};
    }
  }
  return fail(std::string(kDescriptionEntry) + " lists " + name +
              " neither as digest text nor as {\"digest\", \"mode\": \"0644\"}");
}

// An entry name quoted for a message; hostile names need not be valid UTF-8.
std::string quoted_name(std::string_view name) {
  // Dumps as a JSON string, adding quotes and escapes. The replace handler substitutes U+FFFD for
  // invalid UTF-8 instead of throwing.
  return json(name).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string octal(unsigned mode) {
  char text[8];
  // %04o pads to four digits. For example, 420 prints "0644", matching the text signed_file
  // accepts.
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

// Whether the entry's own mode is what was signed. A file listed without a mode is a
// plain file: it may carry no execute bit.
bool mode_matches(const EntryKind& kind, const SignedFile& file, bool mode_listed) {
  // An unlisted mode also accepts mode 0 (no attributes), since 0 has no execute bits.
  if (!mode_listed) return (kind.mode & 0111) == 0;
  // A listed mode must equal the entry's own. The one exception is an archive without Unix
  // attributes, which is accepted only if the signed mode is the plain-file mode.
  return kind.mode == file.mode || (kind.mode == 0 && file.mode == kPlainFileMode);
}

}  // namespace

bool is_safe_relative_path(std::string_view path) {
  if (path.empty()) return false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // Rejects control characters, DEL and backslash, so no segment can hide a Windows separator or
    // a terminal escape.
    if (byte < 0x20 || byte == 0x7f || c == '\\') return false;
  }
  std::size_t start = 0;
  // The loop condition `<=` visits a final empty segment. So "a/" and "/a" both fail, as do
  // "a//b", "./a" and "a/../b". "a/b" yields the segments "a" and "b" and passes.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<std::vector<TrustedAuthority>> read_trusted_authorities(const std::filesystem::path& file) {
  std::vector<TrustedAuthority> authorities;
  std::ifstream in(file);
  // A missing or unreadable file is not an error: it yields an empty list, so no key is trusted.
  if (!in) return authorities;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string name;
    std::string key;
    std::string ids;
    std::string rest;
    // Blank lines and lines whose first word starts with # are skipped but still counted, so error
    // line numbers match the file.
    if (!(words >> name) || name.starts_with("#")) continue;
    const auto bad_line = file.string() + " line " + std::to_string(number) +
                          ": expected NAME ed25519:<Base64 public key> [ID,ID...]";
    // The third word (ids) is optional, but a fourth word makes the line bad.
    if (!(words >> key) || !key.starts_with("ed25519:") || (words >> ids && words >> rest)) {
      return fail(bad_line);
    }
    // Strips the 8-character "ed25519:" prefix. The rest must decode to exactly 32 bytes, the
    // Ed25519 public key size.
    auto raw = base64_decode(key.substr(8));
    if (!raw || raw->size() != 32) return fail(bad_line);
    TrustedAuthority authority{name, *raw, {}};
    std::istringstream listed(ids);
    // Ids are split on commas, so "a,,b" yields an empty id that is_package_id refuses. With no
    // third word the list stays empty, which verify_package_archive treats as allowing any id.
    for (std::string id; std::getline(listed, id, ',');) {
      if (!is_package_id(id)) return fail(bad_line + " ('" + id + "' is not a package id)");
      authority.package_ids.push_back(id);
    }
    authorities.push_back(std::move(authority));
  }
  return authorities;
}

// Produces a line in the format read_trusted_authorities parses, without the optional id list.
std::string authority_line(const std::string& name, const std::string& public_key) {
  return name + " ed25519:" + base64_encode(public_key);
}

Result<VerifiedPackage> verify_package_archive(const std::filesystem::path& path,
                                               const std::vector<TrustedAuthority>& trusted) {
  int error = 0;
  // ZIP_CHECKCONS makes libzip cross-check the central directory against local headers on open.
  Zip archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) return fail("The native package is not a readable ZIP archive");
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  // A negative count signals a libzip error and is refused together with an oversized count.
  if (entries < 0 || entries > kMaxEntries)
    return fail("The native package holds too many entries");

  // libzip hides a NUL byte inside a name (it hands back a space, and C strings stop at
  // it): the names checked are the central directory's own bytes.
  auto directory_names = read_zip_entry_names(path);
  if (!directory_names) {
    return fail("The native package is not a readable ZIP archive: " + directory_names.error());
  }
  // The two readers must agree on the entry count before names are paired by index below.
  if (directory_names->size() != static_cast<std::size_t>(entries)) {
    return fail("The native package's central directory reads two ways: " +
                std::to_string(directory_names->size()) + " or " + std::to_string(entries) +
                " entries");
  }

  // Every entry is looked at, directories included: nothing passes unexamined.
  std::map<std::string, std::pair<zip_uint64_t, EntryKind>> names;
  // Directories are vetted here but not added to `names`, so only file entries are matched against
  // the description later.
  for (zip_int64_t i = 0; i < entries; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* libzip_name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    if (libzip_name == nullptr) return fail("The native package has an entry without a name");
    const std::string& name = (*directory_names)[index];
    const EntryKind kind = entry_kind(archive.get(), index, name);
    // Strips a directory's trailing slash before the path check, since is_safe_relative_path
    // refuses a final empty segment.
    const std::string_view path =
        kind.directory ? std::string_view(name).substr(0, name.size() - 1) : name;
    if (!is_safe_relative_path(path)) {
      return fail("The native package holds an entry whose name is not a safe relative path: " +
                  quoted_name(name));
    }
    // Names that read two ways (a Unicode path field, say) could be unpacked under
    // either: only one reading is signed.
    if (name != libzip_name) {
      return fail("The native package's entry " + quoted_name(name) + " is also named " +
                  quoted_name(libzip_name));
    }
    if (kind.special) {
      return fail("The native package's " + name +
                  " is not a regular file or directory (a link or a special file)");
    }
    if (kind.set_bits) {
      return fail("The native package's " + name + " carries setuid, setgid or sticky bits");
    }
    zip_stat_t stat;
    // Every entry must report a size, because directories are checked for zero size and files are
    // charged against the budget by it.
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      return fail("The native package's " + name + " has no readable size");
    }
    if (kind.directory) {
      if (stat.size != 0) return fail("The native package's directory " + name + " carries data");
      continue;
    }
    // Because `names` is a std::map, files are later verified in name order, and a duplicate name
    // is caught here.
    if (!names.emplace(name, std::pair{index, kind}).second) {
      return fail("The native package holds the entry " + name + " twice");
    }
  }
  const auto description_at = names.find(kDescriptionEntry);
  const auto signature_at = names.find(kSignatureEntry);
  if (description_at == names.end() || signature_at == names.end()) {
    return fail(std::string("The native package is not signed: it lacks ") +
                (description_at == names.end() ? kDescriptionEntry : kSignatureEntry));
  }
  // Only the description and signature are read into memory, each under its own small cap.
  auto description_text =
      read_entry(archive.get(), description_at->second.first, kMaxDescriptionBytes);
  if (!description_text) return fail(description_text.error());
  auto signature_text = read_entry(archive.get(), signature_at->second.first, kMaxSignatureBytes);
  if (!signature_text) return fail(signature_text.error());

  // Parsing with exceptions off yields a discarded value on bad JSON, which fails is_object and
  // reaches the error below.
  const json signature = json::parse(*signature_text, nullptr, false);
  if (!signature.is_object() || signature.value("algorithm", "") != "ed25519" ||
      !signature.contains("public_key") || !signature["public_key"].is_string() ||
      !signature.contains("signature") || !signature["signature"].is_string()) {
    return fail(std::string(kSignatureEntry) +
                " must be {\"algorithm\": \"ed25519\", \"public_key\", \"signature\"}");
  }
  auto public_key = base64_decode(signature["public_key"].get<std::string>());
  auto signature_bytes = base64_decode(signature["signature"].get<std::string>());
  // Ed25519 keys are 32 bytes and signatures 64. Any other length is refused before any
  // verification.
  if (!public_key || public_key->size() != 32 || !signature_bytes ||
      signature_bytes->size() != 64) {
    return fail(std::string(kSignatureEntry) + " holds a malformed key or signature");
  }
  std::vector<const TrustedAuthority*> authorities;
  // Keys are matched as raw bytes. Several trusted lines may share one key with different id
  // lists, so all matches are kept.
  for (const auto& candidate : trusted) {
    if (candidate.public_key == *public_key) authorities.push_back(&candidate);
  }
  if (authorities.empty()) {
    return fail("The native package is signed by an authority this node does not trust (ed25519:" +
                base64_encode(*public_key) + ")");
  }
  // The signature covers the description's raw bytes, so it is checked before the text is parsed
  // and trusted.
  if (!ed25519_verify(*public_key, *description_text, *signature_bytes)) {
    return fail(
        "The native package's signature does not match its description: the archive was "
        "altered or signed wrongly");
  }

  const json description = json::parse(*description_text, nullptr, false);
  if (!description.is_object() || description.value("format", "") != kDescriptionFormat ||
      !description.contains("id") || !description["id"].is_string() ||
      !description.contains("version") || !description["version"].is_string() ||
      !description.contains("files") || !description["files"].is_object()) {
    return fail(std::string(kDescriptionEntry) + " must be {\"format\": \"" + kDescriptionFormat +
                "\", \"id\", \"version\", \"files\"}");
  }
  const std::string id = description["id"].get<std::string>();
  const TrustedAuthority* authority = nullptr;
  // The last matching authority that allows the id wins. An authority with an empty id list allows
  // any id.
  for (const auto* candidate : authorities) {
    const auto& ids = candidate->package_ids;
    if (ids.empty() || std::find(ids.begin(), ids.end(), id) != ids.end()) authority = candidate;
  }
  if (authority == nullptr) {
    std::string allowed;
    // This path is reached only when no candidate allows the id, so the first candidate's list is
    // non-empty and the message can name what it may sign.
    for (const auto& may : authorities.front()->package_ids) {
      allowed += (allowed.empty() ? "" : ", ") + may;
    }
    return fail("The key of authority " + authorities.front()->name + " may sign only " + allowed +
                ", not " + id);
  }

  const json& files = description["files"];
  VerifiedPackage verified{
      id, description["version"].get<std::string>(), authority->name, *public_key, {}};
  // The budget is shared by all files. Each read may inflate at most what remains, and the entry's
  // declared size is then deducted.
  zip_uint64_t budget = kMaxUnpackedBytes;
  for (const auto& [name, entry] : names) {
    const auto& [index, kind] = entry;
    // These two entries are covered by the signature itself and are not listed in the
    // description's files.
    if (name == kDescriptionEntry || name == kSignatureEntry) continue;
    const auto listed = files.find(name);
    if (listed == files.end()) {
      return fail("The native package holds " + name +
                  ", which its signed description does not list");
    }
    auto file = signed_file(name, *listed);
    if (!file) return fail(file.error());
    Sha256Stream digest;
    auto read = read_entry(archive.get(), index, budget, &digest);
    if (!read) return fail("The native package's " + name + ": " + read.error());
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
      // Deducts at most what remains, so the unsigned budget reaches zero instead of wrapping
      // around.
      budget -= std::min(budget, stat.size);
    }
    if (digest.finish() != file->digest) {
      return fail("The native package's " + name + " differs from its signed digest");
    }
    // listed->is_object() tells mode_matches whether a mode was signed or the plain-digest form
    // was used.
    if (!mode_matches(kind, *file, listed->is_object())) {
      return fail("The native package's " + name + " has mode " + octal(kind.mode) +
                  ", not its signed mode " + octal(file->mode));
    }
    verified.files.emplace(name, *file);
  }
  // The loop above proved that every archive file is listed. This loop proves the reverse, so the
  // two sets are equal.
  for (const auto& [name, value] : files.items()) {
    if (!names.contains(name)) {
      return fail("The native package lacks " + name + ", which its signed description lists");
    }
  }
  return verified;
}

Result<Done> write_signed_package(const std::filesystem::path& path, const std::string& private_pem,
                                  const std::string& id, const std::string& version,
                                  const std::vector<std::filesystem::path>& files) {
  // Decoding the key first makes a bad key fail before any file is read. Its public half goes into
  // the signature entry.
  auto key = ed25519_from_pem(private_pem);
  if (!key) return fail(key.error());
  // Contents stay alive until the archive is closed: libzip reads them then.
  struct Entry {
    std::string name;
    std::string content;
    unsigned mode;
  };
  std::vector<Entry> entries;
  json listed = json::object();
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::error_code status_error;
    // status follows symbolic links, so a link to a regular file is packaged as that file's
    // content and permissions.
    const auto status = std::filesystem::status(file, status_error);
    if (!in || status_error) return fail("cannot read " + file.string());
    if (!std::filesystem::is_regular_file(status)) return fail(file.string() + " is not a file");
    std::string content((std::istreambuf_iterator<char>(in)), {});
    const std::string name = file.filename().string();
    // Only the file name is kept, so two paths ending in the same name, or a file named like a
    // reserved entry, would collide.
    if (name == kDescriptionEntry || name == kSignatureEntry || listed.contains(name)) {
      return fail("two files would be stored as " + name);
    }
    if (!is_safe_relative_path(name)) return fail(quoted_name(name) + " is not a safe entry name");
    // Only the permission bits: setuid, setgid and sticky are never signed.
    const auto mode = static_cast<unsigned>(status.permissions()) & 0777;
    listed[name] = {{"digest", sha256_text(content)}, {"mode", octal(mode)}};
    entries.push_back({name, std::move(content), mode});
  }
  // The signature covers exactly these bytes, indented by 2 with a trailing newline.
  // verify_package_archive checks them as stored, without re-serializing.
  const std::string description =
      json{{"format", kDescriptionFormat}, {"id", id}, {"version", version}, {"files", listed}}
          .dump(2) +
      "\n";
  auto signature = ed25519_sign(private_pem, description);
  if (!signature) return fail(signature.error());
  entries.push_back({kDescriptionEntry, description, kPlainFileMode});
  entries.push_back({kSignatureEntry,
                     json{{"algorithm", "ed25519"},
                          {"public_key", base64_encode(key->public_key)},
                          {"signature", base64_encode(*signature)}}
                             .dump(2) +
                         "\n",
                     kPlainFileMode});

  int error = 0;
  // ZIP_TRUNCATE replaces any existing archive at the path. Nothing is written until zip_close.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return fail("cannot create " + path.string());
  for (const auto& [name, content, mode] : entries) {
    // With freep set to 0, libzip neither copies nor frees the buffer, which is why `entries` must
    // outlive zip_close.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index =
        source == nullptr ? -1 : zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // On a failed add the source still belongs to the caller and is freed here. zip_source_free
    // ignores null.
    if (index < 0) zip_source_free(source);
    if (index < 0 ||
        zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                         ZIP_OPSYS_UNIX, (S_IFREG | mode) << 16) != 0) {
      zip_discard(archive);
      return fail("cannot add " + name + " to " + path.string());
    }
  }
  if (zip_close(archive) != 0) {
    // The message is captured before zip_discard frees the archive that holds the error.
    const std::string message = zip_strerror(archive);
    zip_discard(archive);
    return fail("cannot write " + path.string() + ": " + message);
  }
  return Done{};
}

}  // namespace devnode
