/*
 * Keeps each idempotency key as a row whose answer is NULL while its call runs and holds the
 * answer once it ends. claim looks the key up and inserts the pending row in one transaction. A
 * duplicate that finds its row pending waits on a condition variable that complete and abandon
 * wake through announce_settled. ClaimedKey abandons its key unless complete or abandon ran first.
 */
#include "idempotency_store.h"

#include <iostream>

namespace devnode {

IdempotencyStore::IdempotencyStore(Database& database, Clock clock)
    : database_(database), clock_(std::move(clock)) {
  // A pending key left by a process that ended mid-call has no one to finish it; the
  // call's own effects are either whole or absent, so the key is free again.
  auto session = database_.session();
  session.exec("DELETE FROM idempotency_keys WHERE answer IS NULL");
}

IdempotencyStore::Row IdempotencyStore::find(Database::Session& session, const std::string& key,
                                             const std::string& digest, std::string* answer) {
  auto lookup =
      session.prepare("SELECT request_digest, answer FROM idempotency_keys WHERE key = ?");
  lookup.bind(1, key);
  if (!lookup.step()) return Row::None;
  // A different digest is reported as Other before the answer is read, so a reused key never hands
  // out another request's answer.
  if (lookup.text(0) != digest) return Row::Other;
  if (lookup.is_null(1)) return Row::Pending;
  *answer = lookup.text(1);
  return Row::Done;
}

IdempotencyStore::Outcome IdempotencyStore::claim(const std::string& key,
                                                  const std::string& request_digest,
                                                  std::chrono::milliseconds patience) {
  // The deadline is fixed once, because a settle of any key wakes every waiter and the loop must
  // not wait a fresh patience after each wake.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(waiting_mutex_);
      // Read before the look-up: if a settle lands after find reports Pending, the counter already
      // differs and the wait returns at once, so no wake-up is lost.
      seen = settlements_;
    }
    std::string answer;
    {
      auto session = database_.session();
      Database::Transaction transaction(session);
      switch (find(session, key, request_digest, &answer)) {
        case Row::Other:
          return {Claim::Conflict, {}};
        case Row::Done:
          return {Claim::Answered, std::move(answer)};
        case Row::None:
          session
              .prepare(
                  "INSERT INTO idempotency_keys (key, request_digest, answer, created_at) "
                  "VALUES (?, ?, NULL, ?)")
              .bind(1, key)
              .bind(2, request_digest)
              .bind(3, clock_())
              .run();
          transaction.commit();
          return {Claim::Taken, {}};
        case Row::Pending:
          break;
      }
    }
    // Another thread runs this very request: wait for its answer or its abandon.
    std::unique_lock lock(waiting_mutex_);
    // On timeout, one last look decides between Answered and Busy. A row that vanished or changed
    // falls through to the loop, where the next pass may return Taken or Conflict.
    if (!settled_.wait_until(lock, deadline, [&] { return settlements_ != seen; })) {
      lock.unlock();
      auto session = database_.session();
      const Row row = find(session, key, request_digest, &answer);
      if (row == Row::Done) return {Claim::Answered, std::move(answer)};
      if (row == Row::Pending) return {Claim::Busy, {}};
    }
  }
}

void IdempotencyStore::complete(const std::string& key, const std::string& answer) {
  {
    auto session = database_.session();
    session.prepare("UPDATE idempotency_keys SET answer = ? WHERE key = ?")
        .bind(1, answer)
        .bind(2, key)
        .run();
  }
  announce_settled();
}

void IdempotencyStore::abandon(const std::string& key) {
  {
    auto session = database_.session();
    // Only a pending row is deleted, so abandoning a key that was already completed keeps its
    // answer.
    session.prepare("DELETE FROM idempotency_keys WHERE key = ? AND answer IS NULL")
        .bind(1, key)
        .run();
  }
  announce_settled();
}

IdempotencyStore::Outcome IdempotencyStore::look_up(const std::string& key,
                                                    const std::string& request_digest) {
  std::string answer;
  auto session = database_.session();
  switch (find(session, key, request_digest, &answer)) {
    case Row::Other:
      return {Claim::Conflict, {}};
    case Row::Done:
      return {Claim::Answered, std::move(answer)};
    case Row::Pending:
      return {Claim::Busy, {}};
    case Row::None:
      break;
  }
  return {Claim::Free, {}};
}

void IdempotencyStore::announce_settled() {
  {
    std::lock_guard lock(waiting_mutex_);
    ++settlements_;
  }
  settled_.notify_all();
}

void IdempotencyStore::forget_old_keys() {
  auto session = database_.session();
  // Only answered rows expire, counted from the claim time rather than completion: a key created
  // at T goes once the clock passes T + 86400000.
  session.prepare("DELETE FROM idempotency_keys WHERE answer IS NOT NULL AND created_at < ?")
      .bind(1, clock_() - kIdempotencyRetentionMs)
      .run();
}

ClaimedKey::~ClaimedKey() {
  if (settled_) return;
  try {
    // A destructor must not throw, so a failure is only logged; the key then stays pending until
    // the store's constructor clears pending rows on the next start.
    store_.abandon(key_);
  } catch (const std::exception& error) {
    std::cerr << "[devnode] cannot free idempotency key " << key_ << ": " << error.what() << '\n';
  }
}

void ClaimedKey::complete(const std::string& answer) {
  store_.complete(key_, answer);
  // settled_ is set only after the store call returns, so if complete throws, the destructor still
  // abandons the key.
  settled_ = true;
}

void ClaimedKey::abandon() {
  store_.abandon(key_);
  settled_ = true;
}

}  // namespace devnode
