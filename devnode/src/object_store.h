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

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "clock.h"
#include "database.h"
#include "result.h"

namespace devnode {

inline constexpr std::int64_t kMaxObjectSize = 64LL * 1024 * 1024;
inline constexpr std::int64_t kChunkSize = 16384;
inline constexpr std::int64_t kMaxLeaseSeconds = 7 * 24 * 3600;
inline constexpr std::int64_t kMaxOpenUploads = 32;

struct StoredObject {
  std::string store;
  std::string manifest_digest;
  std::string digest;
  std::int64_t length = 0;
  std::filesystem::path content;
};

class ObjectStore {
 public:
  ObjectStore(Database& database, const std::filesystem::path& data_dir, Clock clock);

  Result<nlohmann::json> begin(const std::string& store, const std::string& upload,
                               std::int64_t size, const std::string& digest, std::int64_t ttl);
  Result<nlohmann::json> put_chunk(const std::string& store, const std::string& upload,
                                   std::int64_t position, const std::string& digest,
                                   const std::string& data_base64);
  Result<nlohmann::json> finish(const std::string& store, const std::string& upload);
  Result<nlohmann::json> reference(const std::string& store, const std::string& object);
  Result<nlohmann::json> get_chunk(const std::string& store, const std::string& object,
                                   std::int64_t position);
  Result<nlohmann::json> upload_status(const std::string& store, const std::string& upload);
  Result<nlohmann::json> release(const std::string& store, const std::string& upload);
  Result<nlohmann::json> list(const std::string& store);

  Result<StoredObject> find(const std::string& store, const std::string& manifest_digest);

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
  [[nodiscard]] std::filesystem::path part_file(std::int64_t id) const;
  [[nodiscard]] std::filesystem::path content_file(const std::string& digest) const;
  nlohmann::json receipt(const std::string& store, const std::string& upload,
                         const std::string& manifest_digest);

  Database& database_;
  std::filesystem::path content_dir_;
  std::filesystem::path uploads_dir_;
  Clock clock_;
  std::mutex finish_mutex_;  // one finish at a time: each moves a whole object
};

}  // namespace devnode
