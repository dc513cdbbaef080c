/*
 * Registers three tools that share one context. One builds a content-addressed reference package
 * record from objects already in the pakro store. One stages such a record once its single ZIP
 * archive passes signature verification, and one lists recent records. Building writes a row to
 * packages. Staging reads that row back by digest, checks the named publisher, reads the trusted
 * authorities, verifies the archive, ties the signed id, version and file digests to the record,
 * refuses rollbacks found in staged_packages, and only then writes a receipt there. Listing joins
 * the two tables; every receipt and listing entry says installed is false.
 */
#include "package_tools.h"

#include <memory>
#include <optional>
#include <sstream>

#include "crypto.h"
#include "object_tools.h"

namespace devnode {

namespace {

using nlohmann::json;

// Every object a record names, and the archive that staging fetches, is looked up in this store.
constexpr const char* kPackageStore = "pakro";

// Used for package ids, versions and dependency items: 1 to 128 characters, starting with a letter
// or digit, then letters, digits and the characters . _ + -.
json name_schema(const std::string& description) {
  return {{"type", "string"},
          {"description", description},
          {"minLength", 1},
          {"maxLength", 128},
          {"pattern", "^[A-Za-z0-9][A-Za-z0-9._+-]*$"}};
}

// Orders versions by their dot-separated parts, numbers as numbers ("1.10" after
// "1.9"), other parts as text; a version that is a prefix of another comes first.
int compare_versions(const std::string& a, const std::string& b) {
  // Each side is split on '.' as the loop goes; when either runs out, more_left - more_right gives
  // -1 for the shorter, 1 for the longer and 0 when both end together, so "1.2" sorts before
  // "1.2.0".
  std::istringstream left(a);
  std::istringstream right(b);
  std::string x;
  std::string y;
  for (;;) {
    const bool more_left = static_cast<bool>(std::getline(left, x, '.'));
    const bool more_right = static_cast<bool>(std::getline(right, y, '.'));
    if (!more_left || !more_right) return more_left - more_right;
    // The 18-digit limit keeps std::stoll from overflowing. Parts compare as numbers only when
    // both are all digits, so "1.10" against "1.9" compares 10 with 9, while "1.a" against "1.9"
    // compares text and puts "1.9" first because '9' < 'a'.
    const bool numbers = !x.empty() && !y.empty() && x.size() <= 18 && y.size() <= 18 &&
                         x.find_first_not_of("0123456789") == std::string::npos &&
                         y.find_first_not_of("0123456789") == std::string::npos;
    // Numerically equal parts such as "01" and "1" fall through to the next part, so "1.01" and
    // "1.1" compare equal.
    if (numbers && std::stoll(x) != std::stoll(y)) return std::stoll(x) < std::stoll(y) ? -1 : 1;
    if (!numbers && x != y) return x < y ? -1 : 1;
  }
}

// Every file of the package besides its archive must be a file the signature covers:
// the archive's folder followed by an entry name that the signed description lists
// with the same digest.
Result<std::size_t> check_coverage(const json& record, const std::string& archive_path,
                                   const VerifiedPackage& verified) {
  // The folder keeps its trailing slash: for archive "dist/app.zip" it is "dist/", and record path
  // "dist/bin/tool" must match signed entry "bin/tool". An archive at the top level gives an empty
  // folder, which every path starts with.
  const auto slash = archive_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : archive_path.substr(0, slash + 1);
  std::size_t covered = 0;
  for (const auto& [path, file] : record.at("files").items()) {
    // The archive carries the signature itself, so it is not looked up among its own entries; the
    // caller counts it separately.
    if (path == archive_path) continue;
    const auto signed_file = path.starts_with(folder)
                                 ? verified.files.find(path.substr(folder.size()))
                                 : verified.files.end();
    // A path outside the folder, an entry the signed description lacks, or a different digest
    // refuses the whole staging at the first such file.
    if (signed_file == verified.files.end() ||
        signed_file->second.digest != file.at("digest").get<std::string>()) {
      return fail("The package's file " + path + " is not covered by the signature of " +
                  archive_path + ": its signed description lists no entry " +
                  (path.starts_with(folder) ? path.substr(folder.size()) : path) +
                  " with that content, so nothing is staged");
    }
    ++covered;
  }
  // Counts only the non-archive files: a record holding the archive and three covered files
  // returns 3.
  return covered;
}

// The newest version of `name` staged so far that is newer than `version`, if any.
std::optional<std::string> newer_staged_version(const PackageToolsContext& context,
                                                const std::string& name,
                                                const std::string& version) {
  // Every staged version of the name is scanned here rather than ordered in SQL, because versions
  // order by compare_versions, not as text.
  auto session = context.database.session();
  auto query = session.prepare(
      "SELECT p.version FROM staged_packages s JOIN packages p ON p.digest = s.digest "
      "WHERE p.name = ?");
  query.bind(1, name);
  std::optional<std::string> newest;
  while (query.step()) {
    const std::string staged = query.text(0);
    // Only strictly newer versions count, so staging an equal version is not refused. newest ends
    // as the maximum: staged 1.2, 1.10 and 0.9 checked against 1.3 yield 1.10.
    if (compare_versions(staged, version) > 0 &&
        (!newest || compare_versions(staged, *newest) > 0)) {
      newest = staged;
    }
  }
  return newest;
}

Result<ToolOutput> build_references(const PackageToolsContext& context, const json& arguments) {
  const json& params = arguments.at("params");
  json files = json::object();
  // The schema caps these keys at 256 characters, but only this check enforces their shape; the
  // first unsafe path fails before anything is written.
  for (const auto& [path, object] : params.at("files").items()) {
    if (!is_safe_relative_path(path)) {
      return fail("files: " + json(path).dump() + " is not a safe relative path");
    }
    // Resolves the caller's manifest_digest. The record stores the manifest digest as object, plus
    // the content digest and length the store reports.
    auto found = context.objects.find(kPackageStore, object.get<std::string>());
    if (!found) return fail(found.error() + " (file " + path + ")");
    files[path] = {{"store", kPackageStore},
                   {"object", found->manifest_digest},
                   {"digest", found->digest},
                   {"length", found->length}};
  }
  // nlohmann::json dumps object keys in sorted order, so hashing dump() gives the same digest for
  // the same params and publisher; a different publisher gives a different digest. The hash is
  // taken before the digest key itself is added.
  json record{{"format_version", 2},
              {"kind", "reference"},
              {"name", params.at("name")},
              {"version", params.at("version")},
              {"files", files},
              {"dependencies", params.value("dependencies", json::array())},
              {"publisher", context.publisher}};
  // The digest covers the content, not the moment: the same build is the same package.
  record["digest"] = sha256_text(record.dump());
  const std::int64_t now = context.clock();
  {
    auto session = context.database.session();
    // INSERT OR IGNORE keeps the first row for a digest, including its created_at. The record is
    // returned either way, so a rebuild succeeds without moving the package up the listing.
    session
        .prepare(
            "INSERT OR IGNORE INTO packages (digest, name, version, record, created_at) "
            "VALUES (?, ?, ?, ?, ?)")
        .bind(1, record["digest"].get<std::string>())
        .bind(2, record["name"].get<std::string>())
        .bind(3, record["version"].get<std::string>())
        .bind(4, record.dump())
        .bind(5, now)
        .run();
  }
  return ToolOutput{record, {}};
}

Result<ToolOutput> stage_native(const PackageToolsContext& context, const json& arguments) {
  const std::string digest = arguments.at("digest").get<std::string>();
  const std::string authority = arguments.at("authority").get<std::string>();
  json record;
  {
    auto session = context.database.session();
    auto query = session.prepare("SELECT record FROM packages WHERE digest = ?");
    query.bind(1, digest);
    if (!query.step()) return fail("Unknown package " + digest);
    record = json::parse(query.text(0));
  }
  // The caller must name the record's publisher exactly, and this is checked before any authority
  // is read.
  if (authority != record.at("publisher").get<std::string>()) {
    return fail("Authority " + authority + " is not the publisher of package " + digest + " (" +
                record.at("publisher").get<std::string>() + ")");
  }
  // Called on every staging, so the next staging sees whatever the function returns then; an error
  // reading the authorities refuses the staging.
  auto trusted = context.trusted_authorities();
  if (!trusted) return fail(trusted.error());
  // An empty list is refused with advice before the archive is fetched, since no signature could
  // then be accepted.
  if (trusted->empty()) {
    return fail(
        "No trusted package authority is configured on this node, so nothing can be "
        "staged: add one to " +
        context.trusted_authorities_file.string() +
        " or start the node with --trusted-authorities FILE (see tavix-devnode sign)");
  }
  std::string archive_path;
  json archive_file;
  // Only keys ending in .zip count and exactly one is required; the other files are left to
  // check_coverage.
  for (const auto& [path, file] : record.at("files").items()) {
    if (!path.ends_with(".zip")) continue;
    if (!archive_path.empty()) {
      return fail("Package " + digest + " holds more than one ZIP archive; stage one at a time");
    }
    archive_path = path;
    archive_file = file;
  }
  if (archive_path.empty()) return fail("Package " + digest + " holds no native ZIP archive");
  auto object = context.objects.find(kPackageStore, archive_file.at("object").get<std::string>());
  if (!object) return fail(object.error());
  // This checks the signature, the authority's permission for the id and the archive's own
  // entries; the checks that follow tie that result to this record.
  auto verified = verify_package_archive(object->content, *trusted);
  if (!verified) return fail(verified.error());
  const std::string name = record.at("name").get<std::string>();
  const std::string version = record.at("version").get<std::string>();
  if (verified->id != name) {
    return fail("The signed package id '" + verified->id + "' does not match the package name '" +
                name + "'");
  }
  if (verified->version != version) {
    return fail("The signed package version '" + verified->version +
                "' does not match the package version '" + version + "'");
  }
  auto covered = check_coverage(record, archive_path, *verified);
  if (!covered) return fail(covered.error());
  // Runs last among the checks, so a rollback is reported only for a package that otherwise
  // verifies.
  if (auto newer = newer_staged_version(context, name, version)) {
    return fail("Version " + version + " of " + name + " is older than version " + *newer +
                ", which is already staged; a staged package is never rolled back");
  }
  const std::int64_t now = context.clock();
  // package_files_verified adds 1 for the archive that check_coverage skips; files_verified counts
  // the archive's signed entries.
  json receipt{{"package", digest},
               {"name", name},
               {"version", version},
               {"archive", archive_path},
               {"signature_verified", true},
               {"signed_by", verified->authority},
               {"signer_key", "ed25519:" + base64_encode(verified->public_key)},
               {"files_verified", verified->files.size()},
               {"package_files_verified", *covered + 1},
               {"staged", true},
               {"installed", false},
               {"staged_at", format_utc(now)}};
  {
    auto session = context.database.session();
    session
        .prepare(
            "INSERT OR REPLACE INTO staged_packages (digest, receipt, staged_at) VALUES (?, ?, ?)")
        .bind(1, digest)
        .bind(2, receipt.dump())
        .bind(3, now)
        .run();
  }
  return ToolOutput{receipt, {}};
}

Result<ToolOutput> list_packages(const PackageToolsContext& context) {
  auto session = context.database.session();
  // The LEFT JOIN keeps unstaged packages with a NULL staged_at, which is how staged is derived
  // below; only the 100 newest by created_at are returned.
  auto query = session.prepare(
      "SELECT p.digest, p.name, p.version, p.created_at, s.staged_at FROM packages p "
      "LEFT JOIN staged_packages s ON s.digest = p.digest ORDER BY p.created_at DESC LIMIT 100");
  json packages = json::array();
  while (query.step()) {
    json entry{{"digest", query.text(0)},     {"name", query.text(1)},
               {"version", query.text(2)},    {"built_at", format_utc(query.integer(3))},
               {"staged", !query.is_null(4)}, {"installed", false}};
    if (!query.is_null(4)) entry["staged_at"] = format_utc(query.integer(4));
    packages.push_back(entry);
  }
  return ToolOutput{json{{"packages", packages}, {"count", packages.size()}}, {}};
}

}  // namespace

void add_package_tools(ToolRegistry& registry, PackageToolsContext context) {
  // The context is moved once into shared ownership, so all three callbacks use the same context
  // and keep it alive as long as any callback does. The database and store it refers to must still
  // outlive them.
  auto shared = std::make_shared<PackageToolsContext>(std::move(context));
  registry.add(Tool{
      "pakro_package_build_references",
      "Builds a version-2 reference package record naming objects already uploaded to the pakro "
      "store; the record's digest identifies it and its publisher is this node's DID. Nothing is "
      "verified, staged or installed.",
      {{"type", "object"},
       {"properties",
        {{"params",
          {{"type", "object"},
           {"properties",
            {{"name", name_schema("package id")},
             {"version", name_schema("package version")},
             {"files",
              {{"type", "object"},
               {"description", "package path -> manifest_digest of a pakro object"},
               {"minProperties", 1},
               {"maxProperties", 64},
               {"propertyNames", {{"maxLength", 256}}},
               {"additionalProperties", digest_schema("manifest_digest of a pakro object")}}},
             {"dependencies",
              {{"type", "array"},
               {"maxItems", 64},
               {"items", name_schema("package id, optionally with @version")}}}}},
           {"required", {"name", "version", "files"}},
           {"additionalProperties", false}}}}},
       {"required", {"params"}},
       {"additionalProperties", false}},
      true,
      [shared](const json& arguments) { return build_references(*shared, arguments); }});
  // Only a digest and an authority are accepted; the archive to check and everything compared
  // against it come from the stored record.
  registry.add(
      Tool{"pakro_package_stage_native",
           "Verifies the Ed25519 signature of a reference package's native ZIP archive against the "
           "authorities this node trusts, checks that the signed id and version match the package, "
           "and records it as staged. Staging does not install anything.",
           {{"type", "object"},
            {"properties",
             {{"digest", digest_schema("the package record's digest")},
              {"authority",
               {{"type", "string"},
                {"description", "the package record's publisher"},
                {"minLength", 1},
                {"maxLength", 256}}}}},
            {"required", {"digest", "authority"}},
            {"additionalProperties", false}},
           true,
           [shared](const json& arguments) { return stage_native(*shared, arguments); }});
  // Takes no arguments; the callback ignores the arguments it is passed.
  registry.add(Tool{"pakro_package_list",
                    "The newest 100 reference packages built on this node, and whether each is "
                    "staged. The development node installs nothing.",
                    {{"type", "object"}, {"properties", json::object()}},
                    false,
                    [shared](const json&) { return list_packages(*shared); }});
}

}  // namespace devnode
