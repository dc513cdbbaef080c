// Exactly-once writes: a call's idempotency key is taken before the call runs (a
// pending row, in the same transaction as the look-up), and the answer is stored when
// it ends. A duplicate that arrives meanwhile waits for that answer instead of running
// the write a second time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "clock.h"
#include "database.h"

namespace devnode {

/// How long a used idempotency key is remembered.
inline constexpr std::int64_t kIdempotencyRetentionMs = 24LL * 3600 * 1000;

class IdempotencyStore {
 public:
  IdempotencyStore(Database& database, Clock clock);

  enum class Claim {
    Free,      // the key is unused (a look-up takes nothing)
    Taken,     // the key is the caller's: run the call, then `complete` or `abandon`
    Answered,  // the key was used for the same request: `answer` is its result
    Conflict,  // the key was used for a different request
    Busy,      // the same request is still running elsewhere after the wait
  };
  struct Outcome {
    Claim claim;
    std::string answer;
  };

  /// Takes `key` for the request whose digest is `request_digest`; a duplicate of a
  /// call under way waits up to `patience` for its answer.
  Outcome claim(const std::string& key, const std::string& request_digest,
                std::chrono::milliseconds patience);
  /// The answer of a taken key, for its duplicates now and later.
  void complete(const std::string& key, const std::string& answer);
  /// Frees a taken key whose call changed nothing, so it may be sent again corrected.
  void abandon(const std::string& key);

  /// The answer remembered for `key` when it was used for this very request; a read
  /// only looks, it takes nothing.
  Outcome look_up(const std::string& key, const std::string& request_digest);

  /// Forgets answers older than the retention time.
  void forget_old_keys();

 private:
  enum class Row { None, Pending, Done, Other };
  Row find(Database::Session& session, const std::string& key, const std::string& digest,
           std::string* answer);

  void announce_settled();

  Database& database_;
  Clock clock_;
  std::mutex waiting_mutex_;
  std::condition_variable settled_;
  std::uint64_t settlements_ = 0;  // counts completes and abandons, so no wake-up is lost
};

/// Holds a taken key and abandons it unless the call's answer was stored: a call that
/// throws must not leave its key pending.
class ClaimedKey {
 public:
  ClaimedKey(IdempotencyStore& store, std::string key) : store_(store), key_(std::move(key)) {}
  ClaimedKey(const ClaimedKey&) = delete;
  ClaimedKey& operator=(const ClaimedKey&) = delete;
  ~ClaimedKey();
  void complete(const std::string& answer);
  void abandon();

 private:
  IdempotencyStore& store_;
  std::string key_;
  bool settled_ = false;
};

}  // namespace devnode
