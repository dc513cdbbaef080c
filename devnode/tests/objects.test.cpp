// The object stores: uploads with leases, per-chunk and whole-object checks, downloads,
// and what survives a restart.
#include <set>

#include "node_fixture.h"

namespace devnode::testing {
namespace {

// Fixture that gives each test its own data directory, manual clock, running node and client.
// Members are built in declaration order: `node_` reads `dir_` and `clock_`, and `client_` reads
// `node_`'s port and token, so moving a member above one it uses would read it before it exists.
// They are destroyed in reverse order, so the client and node are gone before the directory is
// removed.
class ObjectsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  ManualClock clock_;
  std::unique_ptr<RunningNode> node_ = std::make_unique<RunningNode>(dir_.path(), clock_);
  std::unique_ptr<GatewayClient> client_ =
      std::make_unique<GatewayClient>(node_->port(), node_->token());

  // Drops the client first, then the node, whose destructor stops the server and joins its thread,
  // before a new node opens the same data directory. `clock_` is kept, so leases go on from the
  // same time. A new client is needed because each node gets a fresh port from the kernel.
  void restart() {
    client_.reset();
    node_.reset();
    node_ = std::make_unique<RunningNode>(dir_.path(), clock_);
    client_ = std::make_unique<GatewayClient>(node_->port(), node_->token());
  }

  // Opens an upload in the "cofrex" store, declaring the size and digest of the whole content.
  // `ttl` is in seconds, the same unit as `ManualClock::advance_seconds`. No idempotency key is
  // sent.
  json begin(const std::string& id, const std::string& content, std::int64_t ttl = 3600) {
    return client_->ok("cofrex_object_begin", {{"params",
                                                {{"upload", id},
                                                 {"size", content.size()},
                                                 {"digest", sha256_text(content)},
                                                 {"ttl", ttl}}}});
  }
  // An empty `digest` means the chunk's own digest is used, so a wrong digest can be passed on
  // purpose. A deliberately empty digest therefore cannot be sent this way.
  json chunk_arguments(const std::string& id, std::int64_t position, const std::string& data,
                       const std::string& digest = "") {
    return {{"params",
             {{"upload", id},
              {"position", position},
              {"digest", digest.empty() ? sha256_text(data) : digest},
              {"data_base64", base64_encode(data)}}}};
  }
  // Counts objects in the "cofrex" store; `ok` fails the test if the list call reports an error.
  std::size_t stored_objects() {
    return client_->ok("cofrex_object_list", json::object(), false).at("count").get<std::size_t>();
  }
};

// 3 * 16384 + 1000 = 50152 bytes gives chunks 0 to 2 of 16384 bytes each and chunk 3 of 1000
// bytes, so four chunks in all.
TEST_F(ObjectsTest, AMultiChunkObjectGoesUpAndComesBackVerified) {
  const std::string content = random_content(3 * 16384 + 1000);
  const json receipt = upload(*client_, "cofrex", content);
  EXPECT_EQ(receipt.at("digest"), sha256_text(content));
  EXPECT_EQ(receipt.at("length"), content.size());
  EXPECT_TRUE(is_digest_text(receipt.at("manifest_digest").get<std::string>()));
  EXPECT_NE(receipt.at("manifest_digest"), receipt.at("digest"));

  // Later calls name the object by its manifest digest, not by the digest of its content.
  const std::string object = receipt["manifest_digest"];
  const json reference =
      client_->ok("cofrex_object_reference", {{"params", {{"object", object}}}}, false);
  EXPECT_EQ(reference.at("length"), content.size());
  EXPECT_EQ(reference.at("digest"), sha256_text(content));
  EXPECT_EQ(reference.at("chunks"), 4);
  // `download` checks each chunk's digest and then the digest of the whole object.
  EXPECT_EQ(download(*client_, "cofrex", object), content);

  // The last chunk is the short one; there is none after it.
  const json last = client_->ok("cofrex_object_chunk_get",
                                {{"params", {{"object", object}, {"position", 3}}}}, false);
  // Position 4 is one past the last chunk, so the node refuses it as a tool error.
  EXPECT_EQ(last.at("length"), 1000);
  EXPECT_NE(client_
                ->error("cofrex_object_chunk_get",
                        {{"params", {{"object", object}, {"position", 4}}}}, false)
                .find("outside"),
            std::string::npos);
  // Content lives on disk under its digest.
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "objects" / "content" /
                                      std::string(digest_hex(sha256_text(content)))));
}

// 16384 bytes make exactly one chunk and 16385 make two (16384 + 1). An object in "nrs" is unknown
// to "cofrex". With the 64 MiB limit, begin reports 67108864 / 16384 = 4096 chunks, though no data
// follows.
TEST_F(ObjectsTest, StoresAreSeparateAndSizesAtTheEdgesWork) {
  const std::string one_chunk = random_content(16384);
  const json in_nrs = upload(*client_, "nrs", one_chunk);
  EXPECT_NE(client_
                ->error("cofrex_object_reference",
                        {{"params", {{"object", in_nrs["manifest_digest"]}}}}, false)
                .find("Unknown object"),
            std::string::npos);
  EXPECT_EQ(download(*client_, "nrs", in_nrs["manifest_digest"]), one_chunk);

  const std::string two_chunks = random_content(16385);
  EXPECT_EQ(download(*client_, "pakro", upload(*client_, "pakro", two_chunks)["manifest_digest"]),
            two_chunks);

  // An empty object: no chunk at all between begin and finish.
  const json empty = upload(*client_, "cofrex", "");
  // In `upload`, `position * 16384 < 0` is false at once, so only begin and finish are sent.
  EXPECT_EQ(empty.at("length"), 0);
  EXPECT_EQ(empty.at("digest"), sha256_text(""));
  EXPECT_EQ(client_
                ->ok("cofrex_object_reference",
                     {{"params", {{"object", empty["manifest_digest"]}}}}, false)
                .at("length"),
            0);

  // Exactly 64 MiB may begin; the node takes the declared size at its word until finish.
  EXPECT_EQ(client_
                ->ok("cofrex_object_begin", {{"params",
                                              {{"upload", "max"},
                                               {"size", kMaxObjectSize},
                                               {"digest", sha256_text("x")},
                                               {"ttl", 60}}}})
                .at("chunks"),
            4096);
}

// 2 * 16384 + 10 = 32778 bytes, so positions 0 and 1 expect 16384 bytes, position 2 expects 10,
// and position 3 does not exist. Each bad chunk must be refused without being recorded and without
// ending the upload.
TEST_F(ObjectsTest, EveryBadChunkIsRefusedWithItsReasonAndLeavesNoObject) {
  const std::string content = random_content(2 * 16384 + 10);
  const std::string id = "bad-chunks";
  begin(id, content);
  const std::string first = content.substr(0, 16384);
  // `what` labels a failure in the test output; `message` is a substring the refusal must contain.
  struct Case {
    const char* what;
    json arguments;
    const char* message;
  };
  // The oversized case sends 16384 + 4 = 16388 bytes with the digest of only the first 16384. It
  // is refused on size, by the parameter check.
  const Case cases[] = {
      {"wrong digest", chunk_arguments(id, 0, first, sha256_text("other")), "digest mismatch"},
      {"wrong position for its length", chunk_arguments(id, 2, first), "expects 10 bytes"},
      {"short chunk before the last", chunk_arguments(id, 0, first.substr(0, 100)),
       "expects 16384 bytes"},
      {"position past the end", chunk_arguments(id, 3, content.substr(32768)), "outside upload"},
      {"unknown upload", chunk_arguments("never-begun", 0, first), "Unknown upload never-begun"},
      {"data that is not Base64",
       {{"params",
         {{"upload", id},
          {"position", 0},
          {"digest", sha256_text(first)},
          {"data_base64", "***="}}}},
       "Base64"},
      {"a chunk larger than 16 KiB",
       {{"params",
         {{"upload", id},
          {"position", 0},
          {"digest", sha256_text(first)},
          {"data_base64", base64_encode(first + "four")}}}},
       "params.data_base64 must be at most"},
  };
  for (const auto& c : cases) {
    // Each refusal must come back as HTTP 200 with `isError` true; any other status makes `call`
    // throw.
    const std::string message = client_->error("cofrex_object_chunk_put", c.arguments);
    EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
  }
  // Seven refusals leave no chunk counted, and the upload is still open for correct chunks.
  const json status = client_->ok("cofrex_upload_status", {{"params", {{"upload", id}}}}, false);
  EXPECT_EQ(status.at("received_chunks"), 0);
  EXPECT_EQ(status.at("state"), "open");

  // Finishing with a chunk missing names it and stores nothing.
  client_->ok("cofrex_object_chunk_put", chunk_arguments(id, 0, first));
  // Chunk 2, the 10-byte tail, is accepted before chunk 1, so chunks need not arrive in order.
  client_->ok("cofrex_object_chunk_put", chunk_arguments(id, 2, content.substr(32768)));
  // Finish fails while chunk 1 is absent, yet the upload stays usable: chunk 1 is added below and
  // a second finish succeeds.
  EXPECT_NE(client_->error("cofrex_object_finish", {{"params", {{"upload", id}}}})
                .find("missing chunk 1"),
            std::string::npos);
  EXPECT_EQ(stored_objects(), 0u);
  // A position already received keeps its first content.
  EXPECT_NE(client_->error("cofrex_object_chunk_put", chunk_arguments(id, 0, random_content(16384)))
                .find("already received"),
            std::string::npos);
  // Filling the gap is enough; the earlier failed finish does not block this one.
  client_->ok("cofrex_object_chunk_put", chunk_arguments(id, 1, content.substr(16384, 16384)));
  EXPECT_EQ(download(*client_, "cofrex",
                     client_->ok("cofrex_object_finish",
                                 {{"params", {{"upload", id}}}})["manifest_digest"]),
            content);
}

// 20000 bytes split into 16384 + 3616, each sent with its correct digest, so every chunk check
// passes. Only finish compares the whole content with the declared digest, and a mismatch leaves
// neither a listed object nor a content file.
TEST_F(ObjectsTest, AWholeObjectThatDiffersFromItsDeclarationIsNotStored) {
  const std::string content = random_content(20000);
  const std::string id = "wrong-whole";
  // Declared with the digest of other content of the same size.
  client_->ok("cofrex_object_begin", {{"params",
                                       {{"upload", id},
                                        {"size", content.size()},
                                        {"digest", sha256_text(random_content(20000))},
                                        {"ttl", 60}}}});
  client_->ok("cofrex_object_chunk_put", chunk_arguments(id, 0, content.substr(0, 16384)));
  client_->ok("cofrex_object_chunk_put", chunk_arguments(id, 1, content.substr(16384)));
  EXPECT_NE(client_->error("cofrex_object_finish", {{"params", {{"upload", id}}}})
                .find("not the declared"),
            std::string::npos);
  EXPECT_EQ(stored_objects(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "objects" / "content" /
                                       std::string(digest_hex(sha256_text(content)))));
}

// The 60-second lease is passed by advancing 61 seconds. Chunk 0, sent in time, does not keep the
// upload alive. After that, chunk 1, finish and status all report expiry.
TEST_F(ObjectsTest, AnExpiredLeaseEndsTheUpload) {
  const std::string content = random_content(20000);
  const std::string id = "short-lease";
  begin(id, content, 60);
  client_->ok("cofrex_object_chunk_put", chunk_arguments(id, 0, content.substr(0, 16384)));
  clock_.advance_seconds(61);
  EXPECT_NE(client_->error("cofrex_object_chunk_put", chunk_arguments(id, 1, content.substr(16384)))
                .find("expired"),
            std::string::npos);
  EXPECT_NE(client_->error("cofrex_object_finish", {{"params", {{"upload", id}}}}).find("expired"),
            std::string::npos);
  EXPECT_EQ(client_->ok("cofrex_upload_status", {{"params", {{"upload", id}}}}, false).at("state"),
            "expired");
  // Housekeeping removes its part file.
  node_->node().housekeeping();
  // The uploads directory is checked only after housekeeping has run.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "objects" / "uploads"));
  EXPECT_EQ(stored_objects(), 0u);
}

// 16384 + 5 = 16389 bytes make two chunks. Repeating a call with the same key and arguments must
// answer the identical ToolResult, compared as whole JSON.
TEST_F(ObjectsTest, ARepeatedCallWithItsKeyIsTheSameOperation) {
  const std::string content = random_content(16384 + 5);
  const std::string id = "replayed";
  begin(id, content);
  const json arguments = chunk_arguments(id, 0, content.substr(0, 16384));
  const json first = client_->call("cofrex_object_chunk_put", arguments, true, id + "-chunk-0");
  EXPECT_EQ(client_->call("cofrex_object_chunk_put", arguments, true, id + "-chunk-0"), first);
  // The same key with another chunk is refused.
  auto other = client_->post_call(json{
      {"name", "cofrex_object_chunk_put"},
      {"arguments", chunk_arguments(id, 1, content.substr(16384))},
      {"confirm", true},
      {"idempotency_key",
       id + "-chunk-0"}}.dump());
  // `post_call` is used directly because a 409 would make `call` throw. ASSERT stops the test
  // before `other` is dereferenced if there was no answer.
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 409);
  client_->ok("cofrex_object_chunk_put", chunk_arguments(id, 1, content.substr(16384)), true,
              id + "-chunk-1");
  // The repeated finish below uses a different key, so its equal receipt comes from finish itself
  // rather than from a stored key.
  const json receipt =
      client_->ok("cofrex_object_finish", {{"params", {{"upload", id}}}}, true, id + "-finish");
  // A finish sent again after success answers the same receipt.
  EXPECT_EQ(
      client_->ok("cofrex_object_finish", {{"params", {{"upload", id}}}}, true, "another-key"),
      receipt);
}

// Releasing removes the upload record, so the id becomes unknown, and it removes the part file as
// well.
TEST_F(ObjectsTest, AReleasedUploadIsGone) {
  const std::string content = random_content(100);
  begin("to-release", content);
  EXPECT_EQ(
      client_->ok("cofrex_upload_release", {{"params", {{"upload", "to-release"}}}}).at("released"),
      true);
  EXPECT_NE(client_->error("cofrex_object_chunk_put", chunk_arguments("to-release", 0, content))
                .find("Unknown upload"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "objects" / "uploads"));
}

// Lists the file names in the uploads directory as a set, so their order does not matter.
// `directory_iterator` throws if the directory does not exist.
std::set<std::string> part_files(const std::filesystem::path& data_dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data_dir / "objects" / "uploads")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Regression: upload ids were reused after a release, so a part file could name two
// uploads one after the other.
TEST_F(ObjectsTest, AReleasedUploadsIdIsNeverGivenAgain) {
  // Part file names are compared before and after a release. Only the name left by "second" is
  // checked after the restart.
  const std::string content = random_content(100);
  begin("first", content);
  const auto first = part_files(dir_.path());
  ASSERT_EQ(first.size(), 1u);
  client_->ok("cofrex_upload_release", {{"params", {{"upload", "first"}}}});
  begin("second", content);
  const auto second = part_files(dir_.path());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(*second.begin(), *first.begin());
  // Nor does it come back after a restart.
  client_->ok("cofrex_upload_release", {{"params", {{"upload", "second"}}}});
  restart();
  begin("third", content);
  EXPECT_FALSE(part_files(dir_.path()).contains(*second.begin()));
}

// Regression: a chunk put in flight while its upload was released went into the next
// upload's part file (same id) and was recorded there. The release and the next begin
// come exactly between the chunk's checks and its write.
TEST_F(ObjectsTest, AChunkInFlightDuringAReleaseNeverLandsInTheNextUpload) {
  const std::string content = random_content(16384);
  begin("in-flight", content);
  ObjectStore& objects = node_->node().objects();
  // The store calls this hook after a chunk passes its checks and before the chunk is written,
  // passing the upload id. The hook clears itself first so that it runs once. An ASSERT failing
  // inside the lambda only returns from the lambda, after recording the failure.
  objects.on_chunk_checked([&](const std::string& upload) {
    objects.on_chunk_checked(nullptr);
    ASSERT_TRUE(objects.release("cofrex", upload).ok());
    // The new upload has the same size and digest, so the stray chunk would pass its checks for it
    // too.
    ASSERT_TRUE(objects.begin("cofrex", "next", 16384, sha256_text(content), 3600).ok());
  });
  EXPECT_NE(client_->error("cofrex_object_chunk_put", chunk_arguments("in-flight", 0, content))
                .find("no longer open"),
            std::string::npos);
  // The chunk put fails, and "next" shows no received chunk.
  EXPECT_EQ(client_->ok("cofrex_upload_status", {{"params", {{"upload", "next"}}}}, false)
                .at("received_chunks"),
            0);
  const auto files = part_files(dir_.path());
  // The single remaining file belongs to "next"; size zero means none of the stray chunk's bytes
  // reached it.
  ASSERT_EQ(files.size(), 1u) << "the released upload's part file is gone";
  EXPECT_EQ(std::filesystem::file_size(dir_.path() / "objects" / "uploads" / *files.begin()), 0u)
      << "the next upload's part file holds a chunk it never got";
}

// A database written by an earlier node: reusable upload ids, keys in the old table.
TEST(ObjectsMigration, AnEarlierDatabaseKeepsItsUploadsAndKeysAndStopsReusingIds) {
  // Writes the older schema straight into `devnode.sqlite3` before any `Database` opens it. That
  // schema has `uploads` without AUTOINCREMENT and keys in a table named `idempotency` with a
  // `result` column.
  TempDir dir;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "devnode.sqlite3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, R"sql(
      CREATE TABLE uploads (id INTEGER PRIMARY KEY, store TEXT NOT NULL, upload TEXT NOT NULL,
        size INTEGER NOT NULL, digest TEXT NOT NULL, created_at INTEGER NOT NULL,
        expires_at INTEGER NOT NULL, state TEXT NOT NULL, manifest_digest TEXT,
        UNIQUE (store, upload));
      INSERT INTO uploads VALUES (7, 'cofrex', 'old', 5, 'sha256:x', 0, 0, 'expired', NULL);
      CREATE TABLE idempotency (key TEXT PRIMARY KEY, request_digest TEXT NOT NULL,
        result TEXT NOT NULL, created_at INTEGER NOT NULL);
      INSERT INTO idempotency VALUES ('old-key', 'sha256:y', '{"isError":false}', 0);
    )sql",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Closed at the end of the block, so only `Database` has the file open after this.
    sqlite3_close(db);
  }
  ManualClock clock;
  // Opening the file makes `Database` bring the older tables up to date; the checks below read the
  // outcome.
  Database database(dir.path() / "devnode.sqlite3");
  auto session = database.session();
  auto table =
      session.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'uploads'");
  ASSERT_TRUE(table.step());
  // In SQLite, AUTOINCREMENT keeps a rowid from being reused after its row is deleted.
  EXPECT_NE(table.text(0).find("AUTOINCREMENT"), std::string::npos);
  auto kept = session.prepare("SELECT upload FROM uploads WHERE id = 7");
  ASSERT_TRUE(kept.step());
  EXPECT_EQ(kept.text(0), "old");
  // The old `result` value must now be found in `idempotency_keys.answer`.
  auto key = session.prepare("SELECT answer FROM idempotency_keys WHERE key = 'old-key'");
  ASSERT_TRUE(key.step());
  EXPECT_EQ(key.text(0), R"({"isError":false})");
}

// Covers a released upload and one whose lease ended and was cleared by housekeeping. Neither a
// refused chunk nor anything else may leave a part file.
TEST_F(ObjectsTest, AChunkForAReleasedOrExpiredUploadIsRefusedAndLeavesNoFile) {
  const std::string content = random_content(100);
  begin("released", content);
  client_->ok("cofrex_upload_release", {{"params", {{"upload", "released"}}}});
  // Only the refusal is checked here, not its message.
  client_->error("cofrex_object_chunk_put", chunk_arguments("released", 0, content));
  begin("expiring", content, 60);
  clock_.advance_seconds(61);
  node_->node().housekeeping();
  EXPECT_NE(client_->error("cofrex_object_chunk_put", chunk_arguments("expiring", 0, content))
                .find("expired"),
            std::string::npos);
  EXPECT_TRUE(part_files(dir_.path()).empty());
}

// 40000 bytes make three chunks (16384, 16384, 7232). The restart must keep the token, the did,
// stored content, remembered keys and the open upload.
TEST_F(ObjectsTest, ARestartKeepsObjectsTokenKeysAndUnfinishedUploads) {
  const std::string content = random_content(40000);
  const json receipt = upload(*client_, "cofrex", content, "kept");
  const std::string token = node_->token();
  const std::string did = node_->node().secrets().did;
  // An upload under way when the node stops.
  const std::string pending = random_content(16384 + 1);
  // 16385 bytes: chunk 0 is sent before the restart, and the 1-byte chunk 1 after it.
  begin("pending", pending);
  client_->ok("cofrex_object_chunk_put", chunk_arguments("pending", 0, pending.substr(0, 16384)));

  restart();
  EXPECT_EQ(node_->token(), token);
  EXPECT_EQ(node_->node().secrets().did, did);
  EXPECT_EQ(download(*client_, "cofrex", receipt["manifest_digest"]), content);
  // The finish's key is still remembered.
  EXPECT_EQ(
      client_->ok("cofrex_object_finish", {{"params", {{"upload", "kept"}}}}, true, "kept-finish"),
      receipt);
  // The upload's record and its part file survive the restart, so only the missing chunk is sent.
  client_->ok("cofrex_object_chunk_put", chunk_arguments("pending", 1, pending.substr(16384)));
  EXPECT_EQ(download(*client_, "cofrex",
                     client_->ok("cofrex_object_finish",
                                 {{"params", {{"upload", "pending"}}}})["manifest_digest"]),
            pending);
}

// The uploads directory already exists because the node has started, and the temporary stream is
// flushed and closed when the statement ends. After the restart, any part file whose upload is
// unknown must be gone.
TEST_F(ObjectsTest, CrashLeftoversAreClearedAtStart) {
  // A part file whose upload the database does not know, as a crash could leave.
  std::ofstream(dir_.path() / "objects" / "uploads" / "999.part") << "half";
  restart();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "objects" / "uploads"));
}

}  // namespace
}  // namespace devnode::testing
