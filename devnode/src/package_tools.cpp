#include "package_tools.h"

#include <memory>

#include "crypto.h"
#include "object_tools.h"

namespace devnode {

namespace {

using nlohmann::json;

constexpr const char* kPackageStore = "pakro";

json name_schema(const std::string& description) {
  return {{"type", "string"},
          {"description", description},
          {"minLength", 1},
          {"maxLength", 128},
          {"pattern", "^[A-Za-z0-9][A-Za-z0-9._+-]*$"}};
}

bool is_safe_path(const std::string& path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = std::string_view(path).substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

Result<ToolOutput> build_references(const PackageToolsContext& context, const json& arguments) {
  const json& params = arguments.at("params");
  json files = json::object();
  for (const auto& [path, object] : params.at("files").items()) {
    if (!is_safe_path(path)) return fail("files: '" + path + "' is not a relative path");
    auto found = context.objects.find(kPackageStore, object.get<std::string>());
    if (!found) return fail(found.error() + " (file " + path + ")");
    files[path] = {{"store", kPackageStore},
                   {"object", found->manifest_digest},
                   {"digest", found->digest},
                   {"length", found->length}};
  }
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
  if (authority != record.at("publisher").get<std::string>()) {
    return fail("Authority " + authority + " is not the publisher of package " + digest + " (" +
                record.at("publisher").get<std::string>() + ")");
  }
  auto trusted = context.trusted_authorities();
  if (!trusted) return fail(trusted.error());
  if (trusted->empty()) {
    return fail(
        "No trusted package authority is configured on this node, so nothing can be "
        "staged: add one to " +
        context.trusted_authorities_file.string() +
        " or start the node with --trusted-authorities FILE (see tavix-devnode sign)");
  }
  std::string archive_path;
  json archive_file;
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
  const std::int64_t now = context.clock();
  json receipt{{"package", digest},
               {"name", name},
               {"version", version},
               {"archive", archive_path},
               {"signature_verified", true},
               {"signed_by", verified->authority},
               {"signer_key", "ed25519:" + base64_encode(verified->public_key)},
               {"files_verified", verified->files},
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
  registry.add(Tool{"pakro_package_list",
                    "The newest 100 reference packages built on this node, and whether each is "
                    "staged. The development node installs nothing.",
                    {{"type", "object"}, {"properties", json::object()}},
                    false,
                    [shared](const json&) { return list_packages(*shared); }});
}

}  // namespace devnode
