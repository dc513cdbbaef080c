// Chunked object storage shared by the stores "cofrex", "pakro" and "nrs".
//
// An upload is begun with the whole object's size and digest and a lease that lasts
// its ttl; chunks of 16384 bytes (the last may be shorter) arrive by position, each
// checked against its own digest and written into the upload's part file; finishing
// checks the whole content against the declared digest, flushes it to disk and renames
// it into the content directory, where every object's bytes live under their digest.
// The object is then known by its manifest digest: the digest of a manifest naming the
// store, the length, the whole digest and each chunk's digest. A crash loses at most the
// uploads that were under way; nothing half-written is ever taken for an object.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "clock.h"
#include "database.h"
#include "result.h"

namespace devnode {

inline constexpr std::int64_t kMaxObjectSize = 64LL * 1024 * 1024;
inline constexpr std::int64_t kChunkSize = 16384;
inline constexpr std::int64_t kMaxLeaseSeconds = 7 * 24 * 3600;
inline constexpr std::int64_t kMaxOpenUploads = 32;

/// The number of chunks of `length` bytes.
inline std::int64_t chunks_of(std::int64_t length) {
  return (length + kChunkSize - 1) / kChunkSize;
}

struct StoredObject {
  std::string store;
  std::string manifest_digest;
  std::string digest;
  std::int64_t length = 0;
  std::filesystem::path content;
};

// What the store answers; the tools turn these into their JSON results.

/// An upload begun, or begun again with the same size and digest.
struct BeginReceipt {
  std::string store;
  std::string upload;
  std::int64_t size = 0;
  std::string digest;
  std::int64_t expires_at = 0;  // ms since the epoch
};

struct ChunkReceipt {
  std::string upload;
  std::int64_t position = 0;
  std::string digest;
  std::int64_t length = 0;
  std::int64_t received_chunks = 0;
  std::int64_t received_bytes = 0;
  std::int64_t chunks = 0;
};

/// A finished upload: the object it made.
struct UploadReceipt {
  std::string store;
  std::string upload;
  std::string digest;
  std::int64_t length = 0;
  std::string manifest_digest;
};

struct ObjectChunk {
  std::string object;
  std::int64_t position = 0;
  std::string data;  // the chunk's bytes
  std::string digest;
};

struct UploadStatus {
  std::string store;
  std::string upload;
  std::string state;  // open, finished or expired
  std::int64_t size = 0;
  std::string digest;
  std::int64_t received_chunks = 0;
  std::int64_t received_bytes = 0;
  std::int64_t created_at = 0;
  std::int64_t expires_at = 0;
  std::string manifest_digest;  // empty until finished
};

struct ObjectListing {
  struct Entry {
    std::string object;
    std::string digest;
    std::int64_t length = 0;
    std::int64_t created_at = 0;
  };
  std::string store;
  std::vector<Entry> newest;  // at most 100
  std::int64_t count = 0;
};

class ObjectStore {
 public:
  ObjectStore(Database& database, const std::filesystem::path& data_dir, Clock clock);

  Result<BeginReceipt> begin(const std::string& store, const std::string& upload, std::int64_t size,
                             const std::string& digest, std::int64_t ttl);
  /// Stores `data` at `position` once it matches `digest`; the upload's state check,
  /// the write and the chunk's record happen under the upload's lock, so a release or
  /// an expiry is either wholly before or wholly after.
  Result<ChunkReceipt> put_chunk(const std::string& store, const std::string& upload,
                                 std::int64_t position, const std::string& digest,
                                 std::string_view data);
  Result<UploadReceipt> finish(const std::string& store, const std::string& upload);
  Result<ObjectChunk> get_chunk(const std::string& store, const std::string& object,
                                std::int64_t position);
  Result<UploadStatus> upload_status(const std::string& store, const std::string& upload);
  Result<Done> release(const std::string& store, const std::string& upload);
  Result<ObjectListing> list(const std::string& store);

  Result<StoredObject> find(const std::string& store, const std::string& manifest_digest);

  /// A seam for tests: runs with the upload's name after a chunk passed its checks and
  /// before the upload's lock is taken for the write.
  void on_chunk_checked(std::function<void(const std::string& upload)> hook) {
    chunk_checked_ = std::move(hook);
  }

  /// Ends every upload whose lease has run out, removing its part file.
  void expire_leases();
  /// Removes what a crash may have left: temporary files and part files of uploads that
  /// are no longer open.
  void recover();

  /// {store: {objects, bytes}} and the number of open uploads.
  nlohmann::json statistics();

 private:
  struct Upload;
  Result<Upload> open_upload(Database::Session& session, const std::string& store,
                             const std::string& upload);
  /// Every change of an upload's state or part file holds its lock.
  std::mutex& upload_lock(std::int64_t id) {
    return upload_locks_[static_cast<std::size_t>(id) % upload_locks_.size()];
  }
  /// Ends one open upload whose lease ran out; its lock is held.
  void expire_upload(std::int64_t id, std::int64_t now);
  /// Upload ids come from an AUTOINCREMENT key, so a part file never names two uploads.
  [[nodiscard]] std::filesystem::path part_file(std::int64_t id) const;
  [[nodiscard]] std::filesystem::path content_file(const std::string& digest) const;
  UploadReceipt receipt(const std::string& store, const std::string& upload,
                        const std::string& manifest_digest);

  Database& database_;
  std::filesystem::path content_dir_;
  std::filesystem::path uploads_dir_;
  Clock clock_;
  std::mutex finish_mutex_;  // one finish at a time: each moves a whole object
  std::array<std::mutex, 64> upload_locks_;
  std::function<void(const std::string& upload)> chunk_checked_;
};

}  // namespace devnode
