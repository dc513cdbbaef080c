// Reference packages and native staging behind a signature check.
#include <zip.h>

#include <fstream>
#include <map>

#include "node_fixture.h"
#include "package_archive.h"

namespace devnode::testing {
namespace {

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces (or adds) one entry of a ZIP archive in place.
void replace_entry(const std::filesystem::path& archive, const std::string& name,
                   const std::string& content) {
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), 0, &error);
  ASSERT_NE(zip, nullptr);
  // libzip does not copy a buffer handed to zip_source_buffer with a zero free flag, so `content`
  // must stay alive until zip_close writes the archive, which holds because it is a parameter kept
  // for the whole call. ZIP_FL_OVERWRITE gives an existing name new data and adds a new name as an
  // extra entry; the refusal cases below use both.
  zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
  ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(zip), 0);
}

// ZIP's CRC-32, bit by bit: enough for a name.
std::uint32_t zip_crc32(std::string_view bytes) {
  // Starts from all ones, folds in each byte least significant bit first, and inverts at the end;
  // used only to fill the name checksum of the Unicode path field in the two-names test.
  std::uint32_t crc = 0xffffffff;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// One entry of a hand-made archive: its name, content and Unix mode (0: none given).
struct Entry {
  std::string name;
  std::string content;
  // The default is a regular file with mode 0644, the same mode that a listing of digest text
  // alone stands for in the good case of the names test.
  unsigned unix_mode = 0100644;
};

// Writes `entries` into a new archive with their Unix modes, as any ZIP tool could.
void write_entries(const std::filesystem::path& archive, const std::vector<Entry>& entries) {
  int error = 0;
  // ZIP_TRUNCATE lets a path be reused, though hand_made gives each archive a random name anyway.
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const auto& entry : entries) {
    // The buffers are not copied, so every entry must outlive zip_close; that holds because
    // `entries` is a const reference kept for the whole call.
    zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
    // ZIP_FL_ENC_RAW stores the name bytes untouched, so names with control characters,
    // backslashes or invalid UTF-8 reach the node exactly as the test spells them.
    const zip_int64_t index = zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << entry.name;
    // The Unix mode goes in the upper 16 bits of the external attributes: 0100755 << 16 leaves the
    // low 16 bits, where DOS attributes go, at zero.
    if (entry.unix_mode != 0) {
      ASSERT_EQ(zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0,
                                                 ZIP_OPSYS_UNIX, entry.unix_mode << 16),
                0);
    } else {
      // Zero DOS attributes under the DOS host system give the node no Unix mode to read, as for
      // README in the good case.
      ASSERT_EQ(zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0,
                                                 ZIP_OPSYS_DOS, 0),
                0);
    }
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// A description of `files` (name -> listed value) signed by `key`, as two entries.
std::vector<Entry> signature_entries(const Ed25519KeyPair& key, const std::string& id,
                                     const std::string& version, const json& files) {
  // The description is serialized once, and that exact string is both signed and stored, so any
  // change to its bytes breaks the signature, even one that keeps the same meaning.
  const std::string description = json{
      {"format", kDescriptionFormat},
      {"id", id},
      {"version", version},
      {"files", files}}.dump();
  // The signature entry carries its own public key, so the node has to match that key against
  // trusted-authorities; the stranger case shows that a well-formed signature from an unlisted key
  // is refused.
  const std::string signature =
      json{{"algorithm", "ed25519"},
           {"public_key", base64_encode(key.public_key)},
           {"signature", base64_encode(*ed25519_sign(key.private_pem, description))}}
          .dump();
  // Both entries take the default regular-file mode from Entry.
  return {{kDescriptionEntry, description}, {kSignatureEntry, signature}};
}

// Each test gets a fresh directory, a fresh node and a fresh client, and the authority key is
// trusted through a file written before the node starts.
class PackagesTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ManualClock clock_;
  // A new key pair for every test. SetUp registers it as dev-authority, and both signed_archive
  // and hand_made sign with it.
  Ed25519KeyPair authority_ = ed25519_generate();
  std::unique_ptr<RunningNode> node_;
  std::unique_ptr<GatewayClient> client_;

  void SetUp() override {
    // The limited-authority test appends to this file after the node is already running, and the
    // node honors the new line, so the file is consulted after start-up too.
    std::ofstream(dir_.path() / "trusted-authorities")
        << "# the development authority\n"
        << authority_line("dev-authority", authority_.public_key) << '\n';
    node_ = std::make_unique<RunningNode>(dir_.path(), clock_);
    client_ = std::make_unique<GatewayClient>(node_->port(), node_->token());
  }

  // A signed archive holding a program and its notes.
  std::filesystem::path signed_archive(const std::string& id, const std::string& version,
                                       const Ed25519KeyPair& key) {
    // The payload is written as a file named kavren8, the entry name that replace_entry later
    // overwrites, and its 30000 random bytes make each archive's digest different.
    const auto payload = dir_.path() / "kavren8";
    std::ofstream(payload, std::ios::binary) << random_content(30000);
    std::ofstream(dir_.path() / "NOTES.txt") << "development build\n";
    const auto archive =
        dir_.path() / (id + "-" + version + "-" + hex_encode(random_bytes(4)) + ".zip");
    auto written = write_signed_package(archive, key.private_pem, id, version,
                                        {payload, dir_.path() / "NOTES.txt"});
    // A failure is only reported and the path is still returned, so the test goes on and fails
    // later at staging.
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
    return archive;
  }

  // The client's flow: upload to pakro, build the reference package, stage it.
  // `extra` adds files beside the archive (package path -> content).
  json build(const std::filesystem::path& archive, const std::string& name,
             const std::string& version, const std::map<std::string, std::string>& extra = {}) {
    // The archive is uploaded to the pakro store, and the package refers to it by its manifest
    // digest under the fixed path kavren8/package.zip.
    json files{
        {"kavren8/package.zip", upload(*client_, "pakro", read_file(archive))["manifest_digest"]}};
    for (const auto& [path, content] : extra) {
      // Each extra file is uploaded separately and listed at its own package path, so it is a
      // package file beside the archive, not an entry inside it.
      files[path] = upload(*client_, "pakro", content)["manifest_digest"];
    }
    // The returned package JSON holds the digest and publisher that stage_arguments passes on.
    return client_->ok("pakro_package_build_references", {{"params",
                                                           {{"name", name},
                                                            {"version", version},
                                                            {"files", files},
                                                            {"dependencies", json::array()}}}});
  }

  // An archive of `entries` plus a description signed by the trusted authority.
  std::filesystem::path hand_made(std::vector<Entry> entries, const json& listed,
                                  const std::string& version = "1.0.0") {
    // `entries` is taken by value, so the signature entries appended here leave the caller's case
    // row unchanged for reuse.
    const auto archive = dir_.path() / ("hand-made-" + hex_encode(random_bytes(4)) + ".zip");
    // The id is always kavren8, so hand-made archives differ only in their entries, their listed
    // files and their modes.
    for (auto& entry : signature_entries(authority_, "kavren8", version, listed)) {
      entries.push_back(std::move(entry));
    }
    write_entries(archive, entries);
    return archive;
  }
  json stage_arguments(const json& package) {
    // The publisher is passed as the authority, because staging refuses any other one, as
    // StagingNeedsThePublisherAsAuthority checks.
    return {{"digest", package.at("digest")}, {"authority", package.at("publisher")}};
  }
};

// Building yields format 2, the node's own DID as publisher, and a digest. Staging checks the
// signature against dev-authority and marks the package staged but not installed.
TEST_F(PackagesTest, AGoodArchiveIsStagedButNotInstalled) {
  const json package = build(signed_archive("kavren8", "1.2.0", authority_), "kavren8", "1.2.0");
  EXPECT_EQ(package.at("format_version"), 2);
  EXPECT_EQ(package.at("publisher"), node_->node().secrets().did);
  EXPECT_TRUE(is_digest_text(package.at("digest").get<std::string>()));
  EXPECT_EQ(package.at("files").at("kavren8/package.zip").at("store"), "pakro");

  // files_verified counts only the two entries written by signed_archive, the program and
  // NOTES.txt, and not the description or signature entries.
  const json receipt = client_->ok("pakro_package_stage_native", stage_arguments(package));
  EXPECT_EQ(receipt.at("signature_verified"), true);
  EXPECT_EQ(receipt.at("signed_by"), "dev-authority");
  EXPECT_EQ(receipt.at("staged"), true);
  EXPECT_EQ(receipt.at("installed"), false);
  EXPECT_EQ(receipt.at("files_verified"), 2);
  // Only one package exists in this test, so index 0 is the one just staged.
  const json listed = client_->ok("pakro_package_list", json::object(), false);
  EXPECT_EQ(listed.at("packages").at(0).at("staged"), true);
}

TEST_F(PackagesTest, TamperedUntrustedAndMismatchedArchivesAreRefused) {
  struct Case {
    const char* what;
    // A function rather than a path, so each case writes its archive only when the loop reaches
    // it.
    std::function<std::filesystem::path()> archive;
    const char* name;
    const char* message;
  };
  // This key pair never appears in trusted-authorities, so a well-formed signature by it still
  // fails the trust check.
  const Ed25519KeyPair stranger = ed25519_generate();
  const Case cases[] = {
      {"a payload changed after signing",
       [&] {
         auto archive = signed_archive("kavren8", "1.0.0", authority_);
         // Overwrites the signed payload while leaving the description and signature intact, so
         // only the digest comparison can catch the change.
         replace_entry(archive, "kavren8", "not the signed program");
         return archive;
       },
       "kavren8", "differs from its signed digest"},
      {"a description changed after signing",
       [&] {
         auto archive = signed_archive("kavren8", "1.0.0", authority_);
         // The stored signature stays, but the description is swapped for one that lists no files,
         // so the signature over the old bytes no longer matches.
         replace_entry(
             archive, kDescriptionEntry,
             R"({"format":"tavix-native-package/1","id":"kavren8","version":"1.0.0","files":{}})");
         return archive;
       },
       "kavren8", "signature does not match"},
      {"an entry slipped in after signing",
       [&] {
         auto archive = signed_archive("kavren8", "1.0.0", authority_);
         // Adds a new entry that the signed description does not list.
         replace_entry(archive, "extra.sh", "#!/bin/sh\n");
         return archive;
       },
       "kavren8", "does not list"},
      {"signed by an authority the node does not trust",
       [&] { return signed_archive("kavren8", "1.0.0", stranger); }, "kavren8", "does not trust"},
      {"signed for another package id",
       [&] { return signed_archive("other-tool", "1.0.0", authority_); }, "kavren8",
       "does not match the package name"},
      {"not signed at all",
       [&] {
         // Written with libzip directly: a program entry with no description or signature entry.
         const auto archive = dir_.path() / "unsigned.zip";
         int error = 0;
         zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
         // Static, so the buffer that zip_source_buffer reads without copying is still alive when
         // zip_close writes it.
         static const std::string content = "program";
         zip_file_add(zip, "kavren8", zip_source_buffer(zip, content.data(), content.size(), 0), 0);
         zip_close(zip);
         return archive;
       },
       "kavren8", "not signed"},
      {"not a ZIP",
       [&] {
         const auto archive = dir_.path() / "text.zip";
         // Plain text under a .zip name, so the node has to fail at reading the archive, before
         // any signature check.
         std::ofstream(archive) << "just text";
         return archive;
       },
       "kavren8", "not a readable ZIP"},
  };
  for (const auto& c : cases) {
    // Every case is built as kavren8 1.0.0. In the other-id case the archive is signed as
    // other-tool, so the mismatch is between the signed id and the package name.
    const json package = build(c.archive(), c.name, "1.0.0");
    const std::string message =
        client_->error("pakro_package_stage_native", stage_arguments(package));
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
  // After all the refusals, the first listed package is still not staged.
  EXPECT_EQ(
      client_->ok("pakro_package_list", json::object(), false).at("packages").at(0).at("staged"),
      false);
}

// Regression: a package's files other than its archive were never looked at, and the
// receipt said signature_verified all the same.
TEST_F(PackagesTest, EveryFileOfThePackageMustBeCoveredByTheSignature) {
  const std::string program = random_content(5000);
  // The signed description lists a single file, kavren8, with its digest and mode 0644.
  const auto archive = hand_made(
      {{"kavren8", program}}, {{"kavren8", {{"digest", sha256_text(program)}, {"mode", "0644"}}}});
  // run.sh sits beside the archive at a path the description does not list, so staging has to
  // refuse even though the archive itself verifies.
  const json unsigned_extra = build(archive, "kavren8", "1.0.0", {{"kavren8/run.sh", "rm -rf ~"}});
  EXPECT_NE(client_->error("pakro_package_stage_native", stage_arguments(unsigned_extra))
                .find("kavren8/run.sh is not covered by the signature"),
            std::string::npos);
  // A file beside the archive that the signed description lists with its content.
  const json covered = build(archive, "kavren8", "1.0.0", {{"kavren8/kavren8", program}});
  // package_files_verified counts the archive and the one extra file, two package files in all.
  const json receipt = client_->ok("pakro_package_stage_native", stage_arguments(covered));
  EXPECT_EQ(receipt.at("signature_verified"), true);
  EXPECT_EQ(receipt.at("package_files_verified"), 2);
  const json listed = client_->ok("pakro_package_list", json::object(), false);
  // Both packages share the archive but differ in their extra file, so their digests differ and
  // only the covered one may show as staged.
  for (const auto& package : listed.at("packages")) {
    EXPECT_EQ(package.at("staged"), package.at("digest") == covered.at("digest"));
  }
}

// Regression: directory entries were skipped even with data or a path that climbs out,
// and Unix modes (setuid, links) were never looked at; bad names passed when signed.
TEST_F(PackagesTest, EntriesMustBeSafeNamesPlainFilesAndTheirSignedModes) {
  // Every case signs the digest of this one short content, so the refusals come from names and
  // modes, not from content.
  const std::string program = "program";
  // A listing of digest text alone, which the good case at the end shows stands for mode 0644.
  const json plain{{"kavren8", sha256_text(program)}};
  const json executable{{"kavren8", {{"digest", sha256_text(program)}, {"mode", "0755"}}}};
  // Lists exactly the unsafe name, so the refusal has to come from the name rule itself and not
  // from a missing listing.
  const auto signed_as = [&](const std::string& name) {
    return json{{name, {{"digest", sha256_text(program)}, {"mode", "0644"}}}};
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    json listed;
    const char* message;
  };
  // Each row gives the archive's entries with their Unix modes, the signed listing, and a fragment
  // the refusal must contain. The rows cover directories that carry data, setuid and sticky bits,
  // a symbolic link, execute bits that differ from the signed mode, unsafe names even when signed,
  // and a non-UTF-8 name that the message must quote in escaped form.
  const Case cases[] = {
      {"a directory entry climbing out, with data",
       {{"kavren8", program}, {"../../x/", "payload", 040755}},
       plain,
       "not a safe relative path"},
      {"a directory entry carrying data",
       {{"kavren8", program}, {"docs/", "payload", 040755}},
       plain,
       "directory docs/ carries data"},
      {"setuid added after signing",
       {{"kavren8", program, 0104755}},
       executable,
       "setuid, setgid or sticky"},
      {"sticky bit", {{"kavren8", program, 0101644}}, plain, "setuid, setgid or sticky"},
      {"turned into a symbolic link", {{"kavren8", program, 0120777}}, plain, "not a regular file"},
      {"execute bit added to a plain file",
       {{"kavren8", program, 0100755}},
       plain,
       "has mode 0755, not its signed mode 0644"},
      {"execute bit removed from a signed 0755",
       {{"kavren8", program, 0100644}},
       executable,
       "has mode 0644, not its signed mode 0755"},
      {"an absolute name, signed",
       {{"/etc/kavren8", program}},
       signed_as("/etc/kavren8"),
       "not a safe relative path"},
      {"a name with .., signed",
       {{"bin/../../kavren8", program}},
       signed_as("bin/../../kavren8"),
       "not a safe relative path"},
      {"a backslash, signed",
       {{"..\\kavren8", program}},
       signed_as("..\\kavren8"),
       "not a safe relative path"},
      {"a control character, signed",
       {{"kavren8\x1b[2J", program}},
       signed_as("kavren8\x1b[2J"),
       "not a safe relative path"},
      // Regression: quoting a name that is not UTF-8 for the message threw, and the
      // node answered with an internal error instead of the refusal.
      {"a control character in a name that is not UTF-8",
       {{"kavren8\xff\x01", program}},
       plain,
       "not a safe relative path: \"kavren8\xef\xbf\xbd\\u0001\""},
      {"a signed setuid mode",
       {{"kavren8", program, 0104755}},
       {{"kavren8", {{"digest", sha256_text(program)}, {"mode", "4755"}}}},
       "setuid, setgid or sticky"},
  };
  for (const auto& c : cases) {
    // hand_made signs every row with the trusted authority, so trust and signature pass and only
    // the entry checks can refuse.
    const json package = build(hand_made(c.entries, c.listed), "kavren8", "1.0.0");
    const std::string message =
        client_->error("pakro_package_stage_native", stage_arguments(package));
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }

  // What does pass: an empty directory, a 0755 file signed as such, a plain file without
  // a Unix mode, and one of mode 0644 listed as digest text alone.
  const json good =
      build(hand_made({{"bin/", "", 040755},
                       {"bin/kavren8", program, 0100755},
                       {"README", "read me", 0},
                       {"NOTES", "notes", 0100644}},
                      {{"bin/kavren8", {{"digest", sha256_text(program)}, {"mode", "0755"}}},
                       {"README", sha256_text("read me")},
                       {"NOTES", sha256_text("notes")}}),
            "kavren8", "1.0.0");
  const json receipt = client_->ok("pakro_package_stage_native", stage_arguments(good));
  EXPECT_EQ(receipt.at("files_verified"), 3);
}

// Replaces every occurrence of `from` in the file by `to` (of the same size); returns
// how many there were.
int patch_bytes(const std::filesystem::path& file, const std::string& from, const std::string& to) {
  // The whole file is rewritten and truncated on write-back; every stored offset stays valid only
  // because `to` has the same size as `from`.
  std::string bytes = read_file(file);
  int patched = 0;
  // Each search restarts at at + 1, so overlapping matches count too. Patching "kavren8#x" hits
  // the local header and the central directory, 2 in all.
  for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
    bytes.replace(at, to.size(), to);
    ++patched;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return patched;
}

// Regression: a NUL byte inside an entry name passed. libzip reads "kavren8<NUL>x" as
// "kavren8 x", which the signature covered, while unpackers that stop at the NUL
// write "kavren8".
TEST_F(PackagesTest, AnEntryNameHoldingANulByteIsRefused) {
  const std::string program = "program";
  // "kavren8#x" is 9 bytes like "kavren8\0x", so the patch keeps every stored size and offset
  // right; the listing names what libzip reads after the patch.
  const auto archive = hand_made({{"kavren8#x", program}}, {{"kavren8 x", sha256_text(program)}});
  // The local header and the central directory alike: libzip refuses an archive
  // whose two disagree.
  ASSERT_EQ(patch_bytes(archive, "kavren8#x", std::string("kavren8\0x", 9)), 2);

  const json package = build(archive, "kavren8", "1.0.0");
  const std::string message =
      client_->error("pakro_package_stage_native", stage_arguments(package));
  EXPECT_NE(message.find(R"(not a safe relative path: "kavren8\u0000x")"), std::string::npos)
      << message;
}

// A Unicode path field naming the entry otherwise: libzip reads that name, unpackers
// that ignore the field the plain one, and the signature covered only the first.
TEST_F(PackagesTest, AnEntryNamedTwoWaysIsRefused) {
  const std::string program = "program";
  // The description lists kavren9, the name libzip will read once the Unicode path field is in
  // place.
  const auto archive = hand_made({{"kavren8", program}}, {{"kavren9", sha256_text(program)}});
  // libzip writes no Unicode path field itself: one is added under a stand-in id, in
  // the local header and the central directory, then given its real id (0x7075).
  std::string field(1, '\x01');                    // version
  const std::uint32_t crc = zip_crc32("kavren8");  // of the plain name
  // Low byte first, the order in which ZIP stores integers.
  for (int i = 0; i < 4; ++i) field.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
  field += "kavren9";
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), 0, &error);
  ASSERT_NE(zip, nullptr);
  // ZIP_FL_ENC_RAW finds the entry by its stored name bytes.
  const zip_int64_t index = zip_name_locate(zip, "kavren8", ZIP_FL_ENC_RAW);
  ASSERT_GE(index, 0);
  // The field is written to both the local and central headers so the two copies still agree after
  // the id patch.
  ASSERT_EQ(zip_file_extra_field_set(
                zip, static_cast<zip_uint64_t>(index), 0x7074, ZIP_EXTRA_FIELD_NEW,
                reinterpret_cast<const zip_uint8_t*>(field.data()),
                static_cast<zip_uint16_t>(field.size()), ZIP_FL_CENTRAL | ZIP_FL_LOCAL),
            0);
  ASSERT_EQ(zip_close(zip), 0);
  // The length fits in one byte here (12), so the field's two-byte little-endian length is that
  // byte followed by a zero.
  const std::string size(1, static_cast<char>(field.size()));
  // Matches id, length and data together, so only this field's id changes, from 0x7074 to 0x7075,
  // in each of its 2 copies.
  ASSERT_EQ(
      patch_bytes(archive, "\x74\x70" + size + '\0' + field, "\x75\x70" + size + '\0' + field), 2);

  const json package = build(archive, "kavren8", "1.0.0");
  const std::string message =
      client_->error("pakro_package_stage_native", stage_arguments(package));
  // The refusal quotes the plain name first and the Unicode name second.
  EXPECT_NE(message.find(R"(entry "kavren8" is also named "kavren9")"), std::string::npos)
      << message;
}

TEST_F(PackagesTest, SignSignsEachFilesMode) {
  const auto program = dir_.path() / "kavren8";
  // Given mode 0755 on disk so that the signer has an executable file to record.
  std::ofstream(program) << "#!/bin/sh\n";
  std::filesystem::permissions(program, std::filesystem::perms(0755));
  const auto archive = dir_.path() / "signed.zip";
  ASSERT_TRUE(
      write_signed_package(archive, authority_.private_pem, "kavren8", "1.0.0", {program}).ok());
  // Checked directly, without a node, against a single authority built in place.
  auto verified = verify_package_archive(archive, {{"dev", authority_.public_key, {}}});
  ASSERT_TRUE(verified.ok()) << verified.error();
  // The mode read from disk becomes the signed mode of the kavren8 entry.
  EXPECT_EQ(verified->files.at("kavren8").mode, 0755u);
}

// A key limited to some package ids signs nothing else; a line without ids signs any.
TEST_F(PackagesTest, AnAuthorityLimitedToIdsSignsOnlyThose) {
  const Ed25519KeyPair limited = ed25519_generate();
  // Appends a line that names the key and lists two comma-separated ids it may sign, while the
  // node is already running.
  std::ofstream(dir_.path() / "trusted-authorities", std::ios::app)
      << "limited ed25519:" << base64_encode(limited.public_key) << " other-tool,kavren8-extras\n";
  const json refused = build(signed_archive("kavren8", "1.0.0", limited), "kavren8", "1.0.0");
  // The refusal lists the allowed ids joined by ", " and names the id that was refused.
  EXPECT_NE(client_->error("pakro_package_stage_native", stage_arguments(refused))
                .find("may sign only other-tool, kavren8-extras, not kavren8"),
            std::string::npos);
  const json allowed = build(signed_archive("other-tool", "1.0.0", limited), "other-tool", "1.0.0");
  EXPECT_EQ(client_->ok("pakro_package_stage_native", stage_arguments(allowed)).at("signed_by"),
            "limited");
  // The dev-authority line lists no ids, so it still signs kavren8 alongside the limited key.
  const json any = build(signed_archive("kavren8", "1.0.0", authority_), "kavren8", "1.0.0");
  client_->ok("pakro_package_stage_native", stage_arguments(any));
}

// Staging an older version than one already staged would roll the package back.
TEST_F(PackagesTest, AnOlderVersionThanOneStagedIsRefused) {
  // Each call signs and builds a new archive of the given version and returns the raw tool result,
  // whose isError flag separates success from refusal.
  const auto stage = [&](const std::string& version) {
    const json package = build(signed_archive("kavren8", version, authority_), "kavren8", version);
    return client_->call("pakro_package_stage_native", stage_arguments(package));
  };
  EXPECT_FALSE(stage("1.9.0").at("isError").get<bool>());
  // Versions compare part by part as numbers: 1.10.0 comes after 1.9.0, though as text it sorts
  // before it.
  EXPECT_FALSE(stage("1.10.0").at("isError").get<bool>()) << "1.10 is newer than 1.9";
  // 1.9.5 is newer than 1.9.0 but older than the staged 1.10.0, so it is refused.
  const json older = stage("1.9.5");
  EXPECT_TRUE(older.at("isError").get<bool>());
  EXPECT_NE(older.at("content").at(0).at("text").get<std::string>().find(
                "older than version 1.10.0, which is already staged"),
            std::string::npos)
      << older.dump();
  // Staging an equal version again passes; only strictly older versions are refused.
  EXPECT_FALSE(stage("1.10.0").at("isError").get<bool>()) << "the same version again";
}

TEST_F(PackagesTest, AVersionOtherThanTheSignedOneIsRefused) {
  // Signed as 2.0.0 but built as 2.0.1; the message quotes the signed version.
  const json package = build(signed_archive("kavren8", "2.0.0", authority_), "kavren8", "2.0.1");
  EXPECT_NE(client_->error("pakro_package_stage_native", stage_arguments(package))
                .find("version '2.0.0' does not match"),
            std::string::npos);
}

TEST_F(PackagesTest, StagingNeedsThePublisherAsAuthority) {
  const json package = build(signed_archive("kavren8", "1.0.0", authority_), "kavren8", "1.0.0");
  // An authority other than the package's publisher is refused.
  EXPECT_NE(client_
                ->error("pakro_package_stage_native",
                        {{"digest", package["digest"]}, {"authority", "did:tavix:devnet:someone"}})
                .find("is not the publisher"),
            std::string::npos);
  // The digest of a package that was never built is reported as unknown, even with a valid
  // publisher.
  EXPECT_NE(client_
                ->error("pakro_package_stage_native", {{"digest", sha256_text("no package")},
                                                       {"authority", package["publisher"]}})
                .find("Unknown package"),
            std::string::npos);
}

TEST_F(PackagesTest, BuildingNeedsObjectsOfThePakroStore) {
  // Uploaded to the cofrex store, so its manifest digest names no object in the pakro store.
  const json in_cofrex = upload(*client_, "cofrex", "bytes");
  EXPECT_NE(client_
                ->error("pakro_package_build_references",
                        {{"params",
                          {{"name", "kavren8"},
                           {"version", "1.0.0"},
                           {"files", {{"kavren8/package.zip", in_cofrex["manifest_digest"]}}},
                           {"dependencies", json::array()}}}})
                .find("Unknown object"),
            std::string::npos);
  // Package paths follow the archive's entry name rule; the backslash and control
  // character rows were accepted before.
  const std::string object = upload(*client_, "pakro", "bytes")["manifest_digest"];
  // Each path must be refused: a parent step, an absolute path, an empty segment, a dot segment, a
  // backslash, and the bytes 0x01 and 0x7f.
  for (const std::string& path :
       std::vector<std::string>{"../escape.zip", "/absolute.zip", "a//b.zip", "./a.zip",
                                "kavren8\\package.zip", "kavren8/\x01.zip", "kavren8/a\x7f.zip"}) {
    // The path is dumped as JSON in the failure note so that control characters show escaped.
    EXPECT_NE(
        client_
            ->error("pakro_package_build_references",
                    {{"params",
                      {{"name", "kavren8"}, {"version", "1.0.0"}, {"files", {{path, object}}}}}})
            .find("not a safe relative path"),
        std::string::npos)
        << json(path).dump();
  }
  // The same build twice is the same package.
  const json receipt = upload(*client_, "pakro", "archive");
  const json arguments{{"params",
                        {{"name", "kavren8"},
                         {"version", "1.0.0"},
                         {"files", {{"kavren8/package.zip", receipt["manifest_digest"]}}},
                         {"dependencies", json::array()}}}};
  // Two builds with identical arguments must give the same package digest.
  EXPECT_EQ(client_->ok("pakro_package_build_references", arguments)["digest"],
            client_->ok("pakro_package_build_references", arguments)["digest"]);
}

// No trusted-authorities file is written here, so staging has to say that no authority is trusted
// and name the file.
TEST(PackagesWithoutAuthority, StagingRefusesWithAClearMessage) {
  TempDir dir;
  ManualClock clock;
  RunningNode node(dir.path(), clock);
  GatewayClient client(node.port(), node.token());
  // A fresh key that no authority list contains.
  const auto key = ed25519_generate();
  std::ofstream(dir.path() / "program") << "program";
  const auto archive = dir.path() / "package.zip";
  ASSERT_TRUE(
      write_signed_package(archive, key.private_pem, "kavren8", "1.0.0", {dir.path() / "program"})
          .ok());
  const json receipt = upload(client, "pakro", read_file(archive));
  // Building still succeeds without authorities; the refusal comes only at staging.
  const json package =
      client.ok("pakro_package_build_references",
                {{"params",
                  {{"name", "kavren8"},
                   {"version", "1.0.0"},
                   {"files", {{"kavren8/package.zip", receipt["manifest_digest"]}}},
                   {"dependencies", json::array()}}}});
  const std::string message =
      client.error("pakro_package_stage_native",
                   {{"digest", package["digest"]}, {"authority", package["publisher"]}});
  EXPECT_NE(message.find("No trusted package authority"), std::string::npos) << message;
  EXPECT_NE(message.find("trusted-authorities"), std::string::npos) << message;
}

TEST(PackageAuthorities, FileFormatIsCheckedLineByLine) {
  TempDir dir;
  const auto key = ed25519_generate();
  // A blank line and a comment line come before one authority line, and only that line yields an
  // authority.
  std::ofstream(dir.path() / "good") << "\n# comment\n"
                                     << authority_line("a", key.public_key) << "\n";
  auto good = read_trusted_authorities(dir.path() / "good");
  ASSERT_TRUE(good.ok());
  ASSERT_EQ(good->size(), 1u);
  EXPECT_EQ(good->at(0).public_key, key.public_key);
  std::ofstream(dir.path() / "bad") << "a ed25519:AAAA\n";
  auto bad = read_trusted_authorities(dir.path() / "bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("line 1"), std::string::npos);
  // A missing file is not an error; the node without authorities reports that case at staging
  // instead.
  EXPECT_TRUE(read_trusted_authorities(dir.path() / "absent").ok());
}

}  // namespace
}  // namespace devnode::testing
