// Reference packages and native staging behind a signature check.
#include <zip.h>

#include <fstream>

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
  zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
  ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(zip), 0);
}

class PackagesTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ManualClock clock_;
  Ed25519KeyPair authority_ = ed25519_generate();
  std::unique_ptr<RunningNode> node_;
  std::unique_ptr<GatewayClient> client_;

  void SetUp() override {
    std::ofstream(dir_.path() / "trusted-authorities")
        << "# the development authority\n"
        << authority_line("dev-authority", authority_.public_key) << '\n';
    node_ = std::make_unique<RunningNode>(dir_.path(), clock_);
    client_ = std::make_unique<GatewayClient>(node_->port(), node_->token());
  }

  // A signed archive holding a program and its notes.
  std::filesystem::path signed_archive(const std::string& id, const std::string& version,
                                       const Ed25519KeyPair& key) {
    const auto payload = dir_.path() / "kavren8";
    std::ofstream(payload, std::ios::binary) << random_content(30000);
    std::ofstream(dir_.path() / "NOTES.txt") << "development build\n";
    const auto archive =
        dir_.path() / (id + "-" + version + "-" + hex_encode(random_bytes(4)) + ".zip");
    auto written = write_signed_package(archive, key.private_pem, id, version,
                                        {payload, dir_.path() / "NOTES.txt"});
    EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
    return archive;
  }

  // The client's flow: upload to pakro, build the reference package, stage it.
  json build(const std::filesystem::path& archive, const std::string& name,
             const std::string& version) {
    const json receipt = upload(*client_, "pakro", read_file(archive));
    return client_->ok("pakro_package_build_references",
                       {{"params",
                         {{"name", name},
                          {"version", version},
                          {"files", {{"kavren8/package.zip", receipt["manifest_digest"]}}},
                          {"dependencies", json::array()}}}});
  }
  json stage_arguments(const json& package) {
    return {{"digest", package.at("digest")}, {"authority", package.at("publisher")}};
  }
};

TEST_F(PackagesTest, AGoodArchiveIsStagedButNotInstalled) {
  const json package = build(signed_archive("kavren8", "1.2.0", authority_), "kavren8", "1.2.0");
  EXPECT_EQ(package.at("format_version"), 2);
  EXPECT_EQ(package.at("publisher"), node_->node().secrets().did);
  EXPECT_TRUE(is_digest_text(package.at("digest").get<std::string>()));
  EXPECT_EQ(package.at("files").at("kavren8/package.zip").at("store"), "pakro");

  const json receipt = client_->ok("pakro_package_stage_native", stage_arguments(package));
  EXPECT_EQ(receipt.at("signature_verified"), true);
  EXPECT_EQ(receipt.at("signed_by"), "dev-authority");
  EXPECT_EQ(receipt.at("staged"), true);
  EXPECT_EQ(receipt.at("installed"), false);
  EXPECT_EQ(receipt.at("files_verified"), 2);
  const json listed = client_->ok("pakro_package_list", json::object(), false);
  EXPECT_EQ(listed.at("packages").at(0).at("staged"), true);
}

TEST_F(PackagesTest, TamperedUntrustedAndMismatchedArchivesAreRefused) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path()> archive;
    const char* name;
    const char* message;
  };
  const Ed25519KeyPair stranger = ed25519_generate();
  const Case cases[] = {
      {"a payload changed after signing",
       [&] {
         auto archive = signed_archive("kavren8", "1.0.0", authority_);
         replace_entry(archive, "kavren8", "not the signed program");
         return archive;
       },
       "kavren8", "differs from its signed digest"},
      {"a description changed after signing",
       [&] {
         auto archive = signed_archive("kavren8", "1.0.0", authority_);
         replace_entry(
             archive, kDescriptionEntry,
             R"({"format":"tavix-native-package/1","id":"kavren8","version":"1.0.0","files":{}})");
         return archive;
       },
       "kavren8", "signature does not match"},
      {"an entry slipped in after signing",
       [&] {
         auto archive = signed_archive("kavren8", "1.0.0", authority_);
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
         const auto archive = dir_.path() / "unsigned.zip";
         int error = 0;
         zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
         static const std::string content = "program";
         zip_file_add(zip, "kavren8", zip_source_buffer(zip, content.data(), content.size(), 0), 0);
         zip_close(zip);
         return archive;
       },
       "kavren8", "not signed"},
      {"not a ZIP",
       [&] {
         const auto archive = dir_.path() / "text.zip";
         std::ofstream(archive) << "just text";
         return archive;
       },
       "kavren8", "not a readable ZIP"},
  };
  for (const auto& c : cases) {
    const json package = build(c.archive(), c.name, "1.0.0");
    const std::string message =
        client_->error("pakro_package_stage_native", stage_arguments(package));
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
  EXPECT_EQ(
      client_->ok("pakro_package_list", json::object(), false).at("packages").at(0).at("staged"),
      false);
}

TEST_F(PackagesTest, AVersionOtherThanTheSignedOneIsRefused) {
  const json package = build(signed_archive("kavren8", "2.0.0", authority_), "kavren8", "2.0.1");
  EXPECT_NE(client_->error("pakro_package_stage_native", stage_arguments(package))
                .find("version '2.0.0' does not match"),
            std::string::npos);
}

TEST_F(PackagesTest, StagingNeedsThePublisherAsAuthority) {
  const json package = build(signed_archive("kavren8", "1.0.0", authority_), "kavren8", "1.0.0");
  EXPECT_NE(client_
                ->error("pakro_package_stage_native",
                        {{"digest", package["digest"]}, {"authority", "did:tavix:devnet:someone"}})
                .find("is not the publisher"),
            std::string::npos);
  EXPECT_NE(client_
                ->error("pakro_package_stage_native", {{"digest", sha256_text("no package")},
                                                       {"authority", package["publisher"]}})
                .find("Unknown package"),
            std::string::npos);
}

TEST_F(PackagesTest, BuildingNeedsObjectsOfThePakroStore) {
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
  EXPECT_NE(client_
                ->error("pakro_package_build_references",
                        {{"params",
                          {{"name", "kavren8"},
                           {"version", "1.0.0"},
                           {"files", {{"../escape.zip", in_cofrex["manifest_digest"]}}}}}})
                .find("not a relative path"),
            std::string::npos);
  // The same build twice is the same package.
  const json receipt = upload(*client_, "pakro", "archive");
  const json arguments{{"params",
                        {{"name", "kavren8"},
                         {"version", "1.0.0"},
                         {"files", {{"kavren8/package.zip", receipt["manifest_digest"]}}},
                         {"dependencies", json::array()}}}};
  EXPECT_EQ(client_->ok("pakro_package_build_references", arguments)["digest"],
            client_->ok("pakro_package_build_references", arguments)["digest"]);
}

TEST(PackagesWithoutAuthority, StagingRefusesWithAClearMessage) {
  TempDir dir;
  ManualClock clock;
  RunningNode node(dir.path(), clock);
  GatewayClient client(node.port(), node.token());
  const auto key = ed25519_generate();
  std::ofstream(dir.path() / "program") << "program";
  const auto archive = dir.path() / "package.zip";
  ASSERT_TRUE(
      write_signed_package(archive, key.private_pem, "kavren8", "1.0.0", {dir.path() / "program"})
          .ok());
  const json receipt = upload(client, "pakro", read_file(archive));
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
  EXPECT_TRUE(read_trusted_authorities(dir.path() / "absent").ok());
}

}  // namespace
}  // namespace devnode::testing
