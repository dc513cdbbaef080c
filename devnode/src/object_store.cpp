/*
 * Keeps content-addressed objects in named stores and receives them through chunked, resumable
 * uploads. begin records the declared size and SHA-256 digest in the uploads table and creates an
 * empty part file. Each chunk is checked against its expected length and digest, written at its
 * offset into the part file, and recorded in upload_chunks. finish checks the whole part file,
 * moves it to a content file named after its digest, and records an object keyed by the digest of
 * its manifest. Changes to one upload's rows and part file happen under upload_lock for its id,
 * and finish_mutex_ lets only one finish run at a time. Housekeeping and startup recovery expire
 * lapsed leases and delete part files that no open upload owns.
 */
#include "object_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "crypto.h"

namespace devnode {

using nlohmann::json;

// One row of the uploads table, as read by open_upload; expires_at is in the clock's milliseconds.
struct ObjectStore::Upload {
  std::int64_t id = 0;
  std::string upload;
  std::int64_t size = 0;
  std::string digest;
  std::int64_t expires_at = 0;
  std::string state;  // open, finished, expired
  std::string manifest_digest;

  [[nodiscard]] std::int64_t chunks() const { return chunks_of(size); }
  // The last chunk takes whatever remains. For a size of 2.5 × kChunkSize, position 2 gets size −
  // 2 × kChunkSize, which is half a chunk, and the earlier positions get kChunkSize each.
  [[nodiscard]] std::int64_t chunk_length(std::int64_t position) const {
    return std::min(kChunkSize, size - position * kChunkSize);
  }
};

namespace {

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string errno_text() { return std::strerror(errno); }

// pwrite may write fewer bytes than asked, so the loop carries on from where it stopped. A call
// interrupted by a signal (EINTR) is retried; any other error returns false.
bool pwrite_all(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t written = ::pwrite(fd, data.data(), data.size(), offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
    offset += written;
  }
  return true;
}

// Fills all of data starting at offset. Reaching end of file first (a read of 0) returns false,
// which get_chunk reports as content that is missing or short.
bool pread_all(int fd, std::string& data, off_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t read =
        ::pread(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) return false;
    done += static_cast<std::size_t>(read);
  }
  return true;
}

// Syncing the directory makes a rename into it durable. If the directory cannot be opened, nothing
// is synced and no error is reported.
void sync_directory(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) ::fsync(fd.get());
}

std::string lease_expired(const std::string& upload, std::int64_t expires_at) {
  return "The lease of upload " + upload + " expired at " + format_utc(expires_at) +
         "; begin a new upload";
}

}  // namespace

ObjectStore::ObjectStore(Database& database, const std::filesystem::path& data_dir, Clock clock)
    : database_(database),
      content_dir_(data_dir / "objects" / "content"),
      uploads_dir_(data_dir / "objects" / "uploads"),
      clock_(std::move(clock)) {
  // mkdir with mode 0700 creates each missing level private and leaves existing ones as they are.
  // create_directories then throws if any directory is still missing, and Node::open turns that
  // into a failure.
  for (const auto& dir : {content_dir_.parent_path(), content_dir_, uploads_dir_}) {
    ::mkdir(dir.c_str(), 0700);
  }
  std::filesystem::create_directories(content_dir_);
  std::filesystem::create_directories(uploads_dir_);
}

std::filesystem::path ObjectStore::part_file(std::int64_t id) const {
  return uploads_dir_ / (std::to_string(id) + ".part");
}

// Equal content maps to the same path, so two objects with the same digest share one content file.
std::filesystem::path ObjectStore::content_file(const std::string& digest) const {
  return content_dir_ / std::string(digest_hex(digest));
}

Result<ObjectStore::Upload> ObjectStore::open_upload(Database::Session& session,
                                                     const std::string& store,
                                                     const std::string& upload) {
  auto query = session.prepare(
      "SELECT id, size, digest, expires_at, state, manifest_digest FROM uploads "
      "WHERE store = ? AND upload = ?");
  query.bind(1, store).bind(2, upload);
  if (!query.step()) return fail("Unknown upload " + upload + " in store " + store);
  Upload found{query.integer(0), upload,        query.integer(1), query.text(2),
               query.integer(3), query.text(4), query.text(5)};
  // A finished upload is returned so that finish can answer again. An open upload whose lease ends
  // exactly now already counts as expired, because the test is expires_at <= now.
  if (found.state == "expired" || (found.state == "open" && found.expires_at <= clock_())) {
    return fail(lease_expired(upload, found.expires_at));
  }
  return found;
}

Result<BeginReceipt> ObjectStore::begin(const std::string& store, const std::string& upload,
                                        std::int64_t size, const std::string& digest,
                                        std::int64_t ttl) {
  if (size < 0 || size > kMaxObjectSize) {
    return fail("Object size " + std::to_string(size) + " is outside 0 to " +
                std::to_string(kMaxObjectSize) + " bytes (64 MiB)");
  }
  // An empty upload takes no chunks, so its digest can only be checked here, against the SHA-256
  // of no bytes.
  if (size == 0 && digest != sha256_text("")) {
    return fail("An empty object's digest must be " + sha256_text(""));
  }
  const std::int64_t now = clock_();
  // ttl is in seconds and the clock is in milliseconds: with now = 1,000,000 and ttl 600,
  // expires_at is 1,600,000.
  const std::int64_t expires_at = now + ttl * 1000;
  {
    auto session = database_.session();
    Database::Transaction transaction(session);
    auto existing = session.prepare(
        "SELECT id, size, digest, state, expires_at FROM uploads WHERE store = ? AND upload = ?");
    existing.bind(1, store).bind(2, upload);
    // An existing row for this store and name decides the answer, and nothing is inserted. A live
    // upload with the same size and digest is answered with its original expiry, which is not
    // extended. A finished, conflicting or lapsed upload fails, so the name cannot be begun again
    // while its row remains.
    if (existing.step()) {
      const bool same = existing.integer(1) == size && existing.text(2) == digest;
      const std::string state = existing.text(3);
      const bool live = state == "open" && existing.integer(4) > now;
      if (live && same) {
        // Beginning the same upload again changes nothing.
        return BeginReceipt{store, upload, size, digest, existing.integer(4)};
      }
      if (state == "finished") return fail("Upload " + upload + " is already finished");
      if (live) return fail("Upload " + upload + " already exists with another size or digest");
      return fail(lease_expired(upload, existing.integer(4)));
    }
    auto open =
        session.prepare("SELECT COUNT(*) FROM uploads WHERE state = 'open' AND expires_at > ?");
    open.bind(1, now);
    open.step();
    // Only unexpired open uploads count toward kMaxOpenUploads; lapsed ones not yet marked expired
    // do not hold a place.
    if (open.integer(0) >= kMaxOpenUploads) {
      return fail("The node already holds " + std::to_string(kMaxOpenUploads) +
                  " open uploads; finish or release one first");
    }
    session
        .prepare(
            "INSERT INTO uploads (store, upload, size, digest, created_at, expires_at, state) "
            "VALUES (?, ?, ?, ?, ?, ?, 'open')")
        .bind(1, store)
        .bind(2, upload)
        .bind(3, size)
        .bind(4, digest)
        .bind(5, now)
        .bind(6, expires_at)
        .run();
    const std::int64_t id = session.last_insert_id();
    // The part file is created before the commit, and O_TRUNC empties any file left under this id.
    // If creation fails, the function returns before commit and the insert is left uncommitted.
    Fd part(::open(part_file(id).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!part.valid()) return fail("Cannot create the upload's part file: " + errno_text());
    transaction.commit();
  }
  return BeginReceipt{store, upload, size, digest, expires_at};
}

Result<ChunkReceipt> ObjectStore::put_chunk(const std::string& store, const std::string& upload,
                                            std::int64_t position, const std::string& digest,
                                            std::string_view data) {
  Upload found;
  {
    auto session = database_.session();
    auto opened = open_upload(session, store, upload);
    if (!opened) return fail(opened.error());
    found = *opened;
  }
  if (found.state != "open") return fail("Upload " + upload + " is already finished");
  // The position must lie between 0 and chunks() − 1; an empty upload has no valid position at
  // all.
  if (position < 0 || position >= found.chunks()) {
    return fail(found.chunks() == 0
                    ? "Upload " + upload + " is empty and takes no chunks"
                    : "Chunk position " + std::to_string(position) + " is outside upload " +
                          upload + ", whose chunks are 0 to " + std::to_string(found.chunks() - 1));
  }
  const auto expected = found.chunk_length(position);
  if (static_cast<std::int64_t>(data.size()) != expected) {
    return fail("Chunk " + std::to_string(position) + " holds " + std::to_string(data.size()) +
                " bytes; upload " + upload + " expects " + std::to_string(expected) +
                " bytes at that position");
  }
  // This digest covers only the chunk's own bytes; the digest of the whole object is checked in
  // finish.
  const std::string actual = sha256_text(data);
  if (actual != digest) {
    return fail("Chunk " + std::to_string(position) + " digest mismatch: its data digests to " +
                actual + ", not " + digest);
  }

  // The chunk_checked_ hook, when one is set, runs with the upload's name after the checks and
  // before the lock is taken.
  if (auto hook = chunk_checked_) hook(upload);
  // The lock is held until return, so no release, expiry or finish of this upload can come between
  // the file write and the chunk record.
  std::lock_guard held(upload_lock(found.id));
  {
    // Looked at again under the lock: a release or an expiry may have come meanwhile.
    auto session = database_.session();
    auto state = session.prepare("SELECT state, expires_at FROM uploads WHERE id = ?");
    state.bind(1, found.id);
    if (!state.step() || state.text(0) != "open" || state.integer(1) <= clock_()) {
      return fail("Upload " + upload + " is no longer open");
    }
    auto previous =
        session.prepare("SELECT digest FROM upload_chunks WHERE upload_id = ? AND position = ?");
    previous.bind(1, found.id).bind(2, position);
    // Resending a chunk with the same digest is accepted and rewrites identical bytes. A different
    // digest at a position already received fails.
    if (previous.step() && previous.text(0) != digest) {
      return fail("Chunk " + std::to_string(position) + " of upload " + upload +
                  " was already received with another digest");
    }
  }
  {
    // Never created here: the part file exists exactly while the upload is open.
    Fd part(::open(part_file(found.id).c_str(), O_WRONLY | O_CLOEXEC));
    // Chunk p starts at byte p × kChunkSize of the part file, so chunks may arrive in any order.
    if (!part.valid() || !pwrite_all(part.get(), data, position * kChunkSize)) {
      return fail("Cannot write chunk " + std::to_string(position) + ": " + errno_text());
    }
  }
  auto session = database_.session();
  // INSERT OR IGNORE keeps one row per position, so a resent chunk is not counted twice in the
  // totals read next.
  session
      .prepare(
          "INSERT OR IGNORE INTO upload_chunks (upload_id, position, digest, length) "
          "VALUES (?, ?, ?, ?)")
      .bind(1, found.id)
      .bind(2, position)
      .bind(3, digest)
      .bind(4, expected)
      .run();
  auto received = session.prepare(
      "SELECT COUNT(*), COALESCE(SUM(length), 0) FROM upload_chunks WHERE upload_id = ?");
  received.bind(1, found.id);
  received.step();
  return ChunkReceipt{
      upload, position, digest, expected, received.integer(0), received.integer(1), found.chunks()};
}

UploadReceipt ObjectStore::receipt(const std::string& store, const std::string& upload,
                                   const std::string& manifest_digest) {
  auto object = find(store, manifest_digest);
  // When no object matches, the receipt carries an empty digest and a length of 0.
  return UploadReceipt{store, upload, object ? object->digest : "", object ? object->length : 0,
                       manifest_digest};
}

Result<UploadReceipt> ObjectStore::finish(const std::string& store, const std::string& upload) {
  // Finishes run one at a time, so two uploads with the same digest never test for and rename onto
  // the same content file at once.
  std::lock_guard finishing(finish_mutex_);
  Upload found;
  json chunk_digests = json::array();
  {
    auto session = database_.session();
    auto opened = open_upload(session, store, upload);
    if (!opened) return fail(opened.error());
    found = *opened;
  }
  std::lock_guard held(upload_lock(found.id));
  {
    // Looked at again under the lock: a release or an expiry may have come meanwhile.
    auto session = database_.session();
    // The upload is read again under its lock. A different id means the name was released and
    // begun anew between the two reads.
    auto opened = open_upload(session, store, upload);
    if (!opened) return fail(opened.error());
    if (opened->id != found.id) return fail("Upload " + upload + " was released meanwhile");
    found = *opened;
  }
  // A finish sent again after success answers the same receipt.
  if (found.state == "finished") return receipt(store, upload, found.manifest_digest);
  {
    auto session = database_.session();
    auto chunks = session.prepare(
        "SELECT position, digest FROM upload_chunks WHERE upload_id = ? ORDER BY position");
    chunks.bind(1, found.id);
    std::int64_t next = 0;
    // Positions arrive in ascending order, so the walk stops at the first gap. With positions 0, 1
    // and 3 received out of 4 chunks, next stops at 2 and the failure names chunk 2 of 4.
    while (chunks.step()) {
      if (chunks.integer(0) != next) break;
      chunk_digests.push_back(chunks.text(1));
      ++next;
    }
    if (next != found.chunks()) {
      return fail("Upload " + upload + " is missing chunk " + std::to_string(next) + " of " +
                  std::to_string(found.chunks()));
    }
  }

  const auto part = part_file(found.id);
  const auto content = content_file(found.digest);
  std::error_code error;
  // The part file exists until a rename succeeds, so its absence while the row is not yet finished
  // means the content was already moved.
  const bool part_exists = std::filesystem::exists(part, error);
  if (part_exists) {
    // The whole content, checked before it becomes an object.
    Fd fd(::open(part.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) return fail("Cannot read upload " + upload + ": " + errno_text());
    Sha256Stream whole;
    std::string block(1 << 16, '\0');
    std::int64_t length = 0;
    for (;;) {
      const ssize_t read = ::read(fd.get(), block.data(), block.size());
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) return fail("Cannot read upload " + upload + ": " + errno_text());
      if (read == 0) break;
      whole.update(std::string_view(block.data(), static_cast<std::size_t>(read)));
      length += read;
    }
    const std::string digest = whole.finish();
    // The length and digest of the bytes actually on disk must both match what begin declared; a
    // chunk rewritten outside these calls would be caught here.
    if (length != found.size || digest != found.digest) {
      return fail("Upload " + upload + " holds " + std::to_string(length) + " bytes digesting to " +
                  digest + ", not the declared " + std::to_string(found.size) + " bytes with " +
                  found.digest);
    }
    // The data is flushed before the rename, so the content file never names data that has not
    // been synced.
    if (::fsync(fd.get()) != 0) return fail("Cannot flush upload " + upload + ": " + errno_text());
    if (std::filesystem::exists(content, error)) {
      std::filesystem::remove(part, error);  // the same content is already stored
    } else if (::rename(part.c_str(), content.c_str()) != 0) {
      return fail("Cannot store upload " + upload + ": " + errno_text());
    }
    sync_directory(content_dir_);
  } else {
    // A crash between the rename and the record: the content must be there in full.
    auto stored = sha256_file_text(content);
    if (!stored || *stored != found.digest) {
      return fail("The content of upload " + upload + " was lost; begin a new upload");
    }
  }

  // The manifest lists the store, the length, the digest, the chunk size and every chunk digest in
  // order. The SHA-256 of its text becomes the object's name, so the same content in the same
  // store always gets the same name.
  const json manifest{{"store", store},
                      {"length", found.size},
                      {"digest", found.digest},
                      {"chunk_size", kChunkSize},
                      {"chunks", chunk_digests}};
  const std::string manifest_text = manifest.dump();
  const std::string manifest_digest = sha256_text(manifest_text);
  {
    auto session = database_.session();
    Database::Transaction transaction(session);
    // INSERT OR IGNORE keeps the first row when this manifest digest is already stored, so the
    // earlier created_at stays.
    session
        .prepare(
            "INSERT OR IGNORE INTO objects "
            "(store, manifest_digest, digest, length, chunk_size, manifest, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)")
        .bind(1, store)
        .bind(2, manifest_digest)
        .bind(3, found.digest)
        .bind(4, found.size)
        .bind(5, kChunkSize)
        .bind(6, manifest_text)
        .bind(7, clock_())
        .run();
    // Marking the upload finished, storing its manifest digest and deleting its chunk rows all
    // commit together with the object row.
    session.prepare("UPDATE uploads SET state = 'finished', manifest_digest = ? WHERE id = ?")
        .bind(1, manifest_digest)
        .bind(2, found.id)
        .run();
    session.prepare("DELETE FROM upload_chunks WHERE upload_id = ?").bind(1, found.id).run();
    transaction.commit();
  }
  return receipt(store, upload, manifest_digest);
}

Result<StoredObject> ObjectStore::find(const std::string& store,
                                       const std::string& manifest_digest) {
  auto session = database_.session();
  auto query =
      session.prepare("SELECT digest, length FROM objects WHERE store = ? AND manifest_digest = ?");
  query.bind(1, store).bind(2, manifest_digest);
  if (!query.step()) return fail("Unknown object " + manifest_digest + " in store " + store);
  return StoredObject{store, manifest_digest, query.text(0), query.integer(1),
                      content_file(query.text(0))};
}

Result<ObjectChunk> ObjectStore::get_chunk(const std::string& store, const std::string& object,
                                           std::int64_t position) {
  auto found = find(store, object);
  if (!found) return fail(found.error());
  // Chunks are cut the same way as on upload: position p covers bytes p × kChunkSize up to the end
  // of that chunk or of the object, whichever comes first.
  const std::int64_t chunks = chunks_of(found->length);
  if (position < 0 || position >= chunks) {
    return fail(chunks == 0 ? "Object " + object + " is empty and has no chunks"
                            : "Chunk position " + std::to_string(position) + " is outside object " +
                                  object + ", whose chunks are 0 to " + std::to_string(chunks - 1));
  }
  std::string data(
      static_cast<std::size_t>(std::min(kChunkSize, found->length - position * kChunkSize)), '\0');
  Fd fd(::open(found->content.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || !pread_all(fd.get(), data, position * kChunkSize)) {
    return fail("The content of object " + object + " is missing or short on this node");
  }
  // The digest is computed from the bytes just read, so a caller can compare it with the
  // manifest's entry for this position.
  std::string digest = sha256_text(data);
  return ObjectChunk{object, position, std::move(data), std::move(digest)};
}

Result<UploadStatus> ObjectStore::upload_status(const std::string& store,
                                                const std::string& upload) {
  auto session = database_.session();
  auto query = session.prepare(
      "SELECT u.size, u.digest, u.created_at, u.expires_at, u.state, u.manifest_digest, "
      "(SELECT COUNT(*) FROM upload_chunks c WHERE c.upload_id = u.id), "
      "(SELECT COALESCE(SUM(length), 0) FROM upload_chunks c WHERE c.upload_id = u.id) "
      "FROM uploads u WHERE u.store = ? AND u.upload = ?");
  query.bind(1, store).bind(2, upload);
  if (!query.step()) return fail("Unknown upload " + upload + " in store " + store);
  std::string state = query.text(4);
  // An open row past its lease is reported as expired even before housekeeping has marked it.
  if (state == "open" && query.integer(3) <= clock_()) state = "expired";
  return UploadStatus{store,
                      upload,
                      state,
                      query.integer(0),
                      query.text(1),
                      query.integer(6),
                      query.integer(7),
                      query.integer(2),
                      query.integer(3),
                      query.is_null(5) ? std::string() : query.text(5)};
}

Result<Done> ObjectStore::release(const std::string& store, const std::string& upload) {
  std::int64_t id = 0;
  {
    auto session = database_.session();
    auto query = session.prepare("SELECT id FROM uploads WHERE store = ? AND upload = ?");
    query.bind(1, store).bind(2, upload);
    if (!query.step()) return fail("Unknown upload " + upload + " in store " + store);
    id = query.integer(0);
  }
  // The lock is taken after the id is read, so a chunk write, finish or expiry already under way
  // for this upload completes first.
  std::lock_guard held(upload_lock(id));
  {
    auto session = database_.session();
    auto query = session.prepare("SELECT state FROM uploads WHERE id = ?");
    query.bind(1, id);
    if (!query.step()) return fail("Unknown upload " + upload + " in store " + store);
    // Open and expired uploads can be released, but a finished upload keeps its row.
    if (query.text(0) == "finished") {
      return fail("Upload " + upload + " is finished; its object stays stored");
    }
    session.prepare("DELETE FROM uploads WHERE id = ?").bind(1, id).run();
  }
  std::error_code ignored;
  // Errors in removing the file are ignored; recover later deletes any part file that has no open
  // upload.
  std::filesystem::remove(part_file(id), ignored);
  return Done{};
}

Result<ObjectListing> ObjectStore::list(const std::string& store) {
  auto session = database_.session();
  // Only the newest 100 objects are listed, with ties ordered by manifest digest. The count read
  // below is the store's total, which may be larger.
  auto query = session.prepare(
      "SELECT manifest_digest, digest, length, created_at FROM objects WHERE store = ? "
      "ORDER BY created_at DESC, manifest_digest LIMIT 100");
  query.bind(1, store);
  ObjectListing listing{store, {}, 0};
  while (query.step()) {
    listing.newest.push_back({query.text(0), query.text(1), query.integer(2), query.integer(3)});
  }
  auto count = session.prepare("SELECT COUNT(*) FROM objects WHERE store = ?");
  count.bind(1, store);
  count.step();
  listing.count = count.integer(0);
  return listing;
}

void ObjectStore::expire_leases() {
  const std::int64_t now = clock_();
  std::vector<std::int64_t> expired;
  {
    auto session = database_.session();
    // The ids are collected first; each one is then expired in its own session and transaction,
    // under its own upload lock.
    auto query = session.prepare("SELECT id FROM uploads WHERE state = 'open' AND expires_at <= ?");
    query.bind(1, now);
    while (query.step()) expired.push_back(query.integer(0));
    // Ended uploads are kept a week for their status, then forgotten.
    session.prepare("DELETE FROM uploads WHERE state != 'open' AND expires_at < ?")
        .bind(1, now - 7LL * 24 * 3600 * 1000)
        .run();
  }
  // All ids are judged against the same now that was used for the query.
  for (const auto id : expired) expire_upload(id, now);
}

void ObjectStore::expire_upload(std::int64_t id, std::int64_t now) {
  std::lock_guard held(upload_lock(id));
  {
    auto session = database_.session();
    Database::Transaction transaction(session);
    // The update repeats both conditions, so an upload that was finished or released since the
    // query is left alone.
    session
        .prepare(
            "UPDATE uploads SET state = 'expired' WHERE id = ? AND state = 'open' AND "
            "expires_at <= ?")
        .bind(1, id)
        .bind(2, now)
        .run();
    // When no row changed, the function returns without committing and leaves the chunk rows and
    // the part file untouched.
    if (session.changes() == 0) return;
    session.prepare("DELETE FROM upload_chunks WHERE upload_id = ?").bind(1, id).run();
    transaction.commit();
  }
  std::error_code ignored;
  // The part file is removed only after the commit, outside the transaction.
  std::filesystem::remove(part_file(id), ignored);
}

void ObjectStore::recover() {
  // Lapsed leases are expired first, so their part files are already gone and their ids are not in
  // the set below.
  expire_leases();
  std::set<std::string> open_parts;
  {
    auto session = database_.session();
    auto query = session.prepare("SELECT id FROM uploads WHERE state = 'open'");
    while (query.step()) open_parts.insert(part_file(query.integer(0)).filename().string());
  }
  std::error_code ignored;
  // Every file in uploads_dir_ that is not named after an open upload's part file is deleted, for
  // example a 7.part left behind when a release failed to remove it. A directory that cannot be
  // read is skipped.
  for (const auto& entry : std::filesystem::directory_iterator(uploads_dir_, ignored)) {
    if (!open_parts.contains(entry.path().filename().string())) {
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

json ObjectStore::statistics() {
  auto session = database_.session();
  json stores = json::object();
  // Only these three stores are counted; objects under any other store name do not appear in the
  // totals.
  for (const char* store : {"cofrex", "pakro", "nrs"}) {
    auto query =
        session.prepare("SELECT COUNT(*), COALESCE(SUM(length), 0) FROM objects WHERE store = ?");
    query.bind(1, std::string_view(store));
    query.step();
    stores[store] = {{"objects", query.integer(0)}, {"bytes", query.integer(1)}};
  }
  auto open =
      session.prepare("SELECT COUNT(*) FROM uploads WHERE state = 'open' AND expires_at > ?");
  open.bind(1, clock_());
  open.step();
  return json{{"stores", stores}, {"open_uploads", open.integer(0)}};
}

}  // namespace devnode
