// The node's records in one SQLite database: one connection, used by one thread at a
// time. SQLite failures here are not expected in normal use and throw
// `DatabaseError`; the server turns them into an HTTP 500 with a JSON error.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace devnode {

class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Statement {
 public:
  Statement(sqlite3* connection, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind_null(int index);
  /// Advances; true while a row is available.
  bool step();
  /// Runs a statement that returns no rows.
  void run() {
    while (step()) {
    }
  }

  [[nodiscard]] std::int64_t integer(int column) const;
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] bool is_null(int column) const;

 private:
  sqlite3* connection_;
  sqlite3_stmt* statement_ = nullptr;
};

class Database {
 public:
  /// Opens (creating) the database file and brings its tables up to date.
  explicit Database(const std::filesystem::path& file);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  /// Holds the connection for the caller; every use goes through one of these.
  class Session {
   public:
    explicit Session(Database& database) : lock_(database.mutex_), database_(database) {}
    Statement prepare(std::string_view sql) { return Statement(database_.connection_, sql); }
    void exec(std::string_view sql);
    [[nodiscard]] std::int64_t last_insert_id() const;
    [[nodiscard]] int changes() const;

   private:
    std::unique_lock<std::mutex> lock_;
    Database& database_;
  };
  Session session() { return Session(*this); }

  /// A transaction that rolls back unless committed.
  class Transaction {
   public:
    explicit Transaction(Session& session);
    ~Transaction();
    void commit();

   private:
    Session& session_;
    bool done_ = false;
  };

 private:
  /// Brings tables made by earlier versions of the node to the present schema.
  static void migrate(Session& session);

  std::mutex mutex_;
  sqlite3* connection_ = nullptr;
};

}  // namespace devnode
