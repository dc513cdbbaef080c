#include "package_archive.h"

#include <zip.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "crypto.h"

namespace devnode {

namespace {

using nlohmann::json;

constexpr zip_uint64_t kMaxDescriptionBytes = 1 << 20;
constexpr zip_uint64_t kMaxSignatureBytes = 4096;
// Bounds the work a hostile archive can cause (a 64 MiB ZIP can inflate far beyond).
constexpr zip_uint64_t kMaxUnpackedBytes = 512ULL << 20;
constexpr zip_int64_t kMaxEntries = 10000;

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads an entry whole, refusing one larger than `limit`; feeds `sink` block by block
// when given, else returns the bytes.
Result<std::string> read_entry(zip_t* archive, zip_uint64_t index, zip_uint64_t limit,
                               Sha256Stream* sink = nullptr) {
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(archive, index, 0));
  if (!file)
    return fail(std::string("cannot read an entry of the archive: ") + zip_strerror(archive));
  std::string content;
  std::string block(1 << 16, '\0');
  zip_uint64_t total = 0;
  for (;;) {
    const zip_int64_t read = zip_fread(file.get(), block.data(), block.size());
    if (read < 0) return fail("the archive is damaged: an entry does not inflate");
    if (read == 0) break;
    total += static_cast<zip_uint64_t>(read);
    if (total > limit) return fail("an entry of the archive is larger than allowed");
    const std::string_view piece(block.data(), static_cast<std::size_t>(read));
    if (sink != nullptr) {
      sink->update(piece);
    } else {
      content.append(piece);
    }
  }
  return content;
}

}  // namespace

Result<std::vector<TrustedAuthority>> read_trusted_authorities(const std::filesystem::path& file) {
  std::vector<TrustedAuthority> authorities;
  std::ifstream in(file);
  if (!in) return authorities;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);
    std::string name;
    std::string key;
    if (!(words >> name) || name.starts_with("#")) continue;
    const auto bad_line = file.string() + " line " + std::to_string(number) +
                          ": expected NAME ed25519:<Base64 public key>";
    if (!(words >> key) || !key.starts_with("ed25519:")) return fail(bad_line);
    auto raw = base64_decode(key.substr(8));
    if (!raw || raw->size() != 32) return fail(bad_line);
    authorities.push_back({name, *raw});
  }
  return authorities;
}

std::string authority_line(const std::string& name, const std::string& public_key) {
  return name + " ed25519:" + base64_encode(public_key);
}

Result<VerifiedPackage> verify_package_archive(const std::filesystem::path& path,
                                               const std::vector<TrustedAuthority>& trusted) {
  int error = 0;
  Zip archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) return fail("The native package is not a readable ZIP archive");
  const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
  if (entries < 0 || entries > kMaxEntries)
    return fail("The native package holds too many entries");

  std::map<std::string, zip_uint64_t> names;
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) return fail("The native package has an entry without a name");
    if (std::string_view(name).ends_with("/")) continue;  // a directory
    if (!names.emplace(name, static_cast<zip_uint64_t>(i)).second) {
      return fail(std::string("The native package holds the entry ") + name + " twice");
    }
  }
  const auto description_at = names.find(kDescriptionEntry);
  const auto signature_at = names.find(kSignatureEntry);
  if (description_at == names.end() || signature_at == names.end()) {
    return fail(std::string("The native package is not signed: it lacks ") +
                (description_at == names.end() ? kDescriptionEntry : kSignatureEntry));
  }
  auto description_text = read_entry(archive.get(), description_at->second, kMaxDescriptionBytes);
  if (!description_text) return fail(description_text.error());
  auto signature_text = read_entry(archive.get(), signature_at->second, kMaxSignatureBytes);
  if (!signature_text) return fail(signature_text.error());

  const json signature = json::parse(*signature_text, nullptr, false);
  if (!signature.is_object() || signature.value("algorithm", "") != "ed25519" ||
      !signature.contains("public_key") || !signature["public_key"].is_string() ||
      !signature.contains("signature") || !signature["signature"].is_string()) {
    return fail(std::string(kSignatureEntry) +
                " must be {\"algorithm\": \"ed25519\", \"public_key\", \"signature\"}");
  }
  auto public_key = base64_decode(signature["public_key"].get<std::string>());
  auto signature_bytes = base64_decode(signature["signature"].get<std::string>());
  if (!public_key || public_key->size() != 32 || !signature_bytes ||
      signature_bytes->size() != 64) {
    return fail(std::string(kSignatureEntry) + " holds a malformed key or signature");
  }
  const TrustedAuthority* authority = nullptr;
  for (const auto& candidate : trusted) {
    if (candidate.public_key == *public_key) authority = &candidate;
  }
  if (authority == nullptr) {
    return fail("The native package is signed by an authority this node does not trust (ed25519:" +
                base64_encode(*public_key) + ")");
  }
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
  const json& files = description["files"];
  zip_uint64_t budget = kMaxUnpackedBytes;
  for (const auto& [name, index] : names) {
    if (name == kDescriptionEntry || name == kSignatureEntry) continue;
    const auto listed = files.find(name);
    if (listed == files.end() || !listed->is_string()) {
      return fail("The native package holds " + name +
                  ", which its signed description does not list");
    }
    Sha256Stream digest;
    auto read = read_entry(archive.get(), index, budget, &digest);
    if (!read) return fail("The native package's " + name + ": " + read.error());
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
      budget -= std::min(budget, stat.size);
    }
    if (digest.finish() != listed->get<std::string>()) {
      return fail("The native package's " + name + " differs from its signed digest");
    }
  }
  for (const auto& [name, value] : files.items()) {
    if (!names.contains(name)) {
      return fail("The native package lacks " + name + ", which its signed description lists");
    }
  }
  return VerifiedPackage{description["id"].get<std::string>(),
                         description["version"].get<std::string>(), authority->name, *public_key,
                         static_cast<std::size_t>(files.size())};
}

Result<Done> write_signed_package(const std::filesystem::path& path, const std::string& private_pem,
                                  const std::string& id, const std::string& version,
                                  const std::vector<std::filesystem::path>& files) {
  auto key = ed25519_from_pem(private_pem);
  if (!key) return fail(key.error());
  // Contents stay alive until the archive is closed: libzip reads them then.
  std::vector<std::pair<std::string, std::string>> entries;
  json listed = json::object();
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("cannot read " + file.string());
    std::string content((std::istreambuf_iterator<char>(in)), {});
    const std::string name = file.filename().string();
    if (name == kDescriptionEntry || name == kSignatureEntry || listed.contains(name)) {
      return fail("two files would be stored as " + name);
    }
    listed[name] = sha256_text(content);
    entries.emplace_back(name, std::move(content));
  }
  const std::string description =
      json{{"format", kDescriptionFormat}, {"id", id}, {"version", version}, {"files", listed}}
          .dump(2) +
      "\n";
  auto signature = ed25519_sign(private_pem, description);
  if (!signature) return fail(signature.error());
  entries.emplace_back(kDescriptionEntry, description);
  entries.emplace_back(kSignatureEntry, json{{"algorithm", "ed25519"},
                                             {"public_key", base64_encode(key->public_key)},
                                             {"signature", base64_encode(*signature)}}
                                                .dump(2) +
                                            "\n");

  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return fail("cannot create " + path.string());
  for (const auto& [name, content] : entries) {
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return fail("cannot add " + name + " to " + path.string());
    }
  }
  if (zip_close(archive) != 0) {
    const std::string message = zip_strerror(archive);
    zip_discard(archive);
    return fail("cannot write " + path.string() + ": " + message);
  }
  return Done{};
}

}  // namespace devnode
