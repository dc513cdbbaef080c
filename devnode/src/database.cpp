#include "database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devnode {

namespace {

// The uploads table under a given name, so an old one can be rebuilt in its image.
// AUTOINCREMENT: an id is never given again, even after its upload is released.
std::string uploads_table(std::string_view name) {
  return "CREATE TABLE IF NOT EXISTS " + std::string(name) + R"sql( (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  store TEXT NOT NULL,
  upload TEXT NOT NULL,
  size INTEGER NOT NULL,
  digest TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  state TEXT NOT NULL,              -- open, finished, expired
  manifest_digest TEXT,
  UNIQUE (store, upload)
);
)sql";
}

// The rest of the schema; each statement is safe to run again on an existing database.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS upload_chunks (
  upload_id INTEGER NOT NULL REFERENCES uploads(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  digest TEXT NOT NULL,
  length INTEGER NOT NULL,
  PRIMARY KEY (upload_id, position)
);
CREATE TABLE IF NOT EXISTS objects (
  store TEXT NOT NULL,
  manifest_digest TEXT NOT NULL,
  digest TEXT NOT NULL,
  length INTEGER NOT NULL,
  chunk_size INTEGER NOT NULL,
  manifest TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (store, manifest_digest)
);
CREATE TABLE IF NOT EXISTS packages (
  digest TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  version TEXT NOT NULL,
  record TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS staged_packages (
  digest TEXT PRIMARY KEY REFERENCES packages(digest),
  receipt TEXT NOT NULL,
  staged_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS forum_posts (
  id INTEGER PRIMARY KEY,
  board TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT NOT NULL,
  author TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
-- A key whose answer is NULL is taken by a call still running.
CREATE TABLE IF NOT EXISTS idempotency_keys (
  key TEXT PRIMARY KEY,
  request_digest TEXT NOT NULL,
  answer TEXT,
  created_at INTEGER NOT NULL
);
)sql";

[[noreturn]] void throw_error(sqlite3* connection, std::string_view what) {
  throw DatabaseError(std::string(what) + ": " + sqlite3_errmsg(connection));
}

}  // namespace

namespace {

// The text of a table's definition; empty when there is no such table.
std::string table_sql(Database::Session& session, std::string_view table) {
  auto query = session.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
  query.bind(1, table);
  return query.step() ? query.text(0) : std::string();
}

}  // namespace

void Database::migrate(Session& session) {
  const std::string uploads = table_sql(session, "uploads");
  if (uploads.find("AUTOINCREMENT") == std::string::npos) {
    // Rebuilt as SQLite documents it: with foreign keys off, so the chunks stay.
    session.exec("PRAGMA foreign_keys=OFF");
    session.exec("BEGIN IMMEDIATE");
    session.exec(uploads_table("uploads_next"));
    session.exec(
        "INSERT INTO uploads_next SELECT * FROM uploads; DROP TABLE uploads; "
        "ALTER TABLE uploads_next RENAME TO uploads; COMMIT");
    session.exec("PRAGMA foreign_keys=ON");
  }
  if (!table_sql(session, "idempotency").empty()) {
    session.exec(
        "BEGIN IMMEDIATE; INSERT OR IGNORE INTO idempotency_keys "
        "SELECT key, request_digest, result, created_at FROM idempotency; "
        "DROP TABLE idempotency; COMMIT");
  }
}

Statement::Statement(sqlite3* connection, std::string_view sql) : connection_(connection) {
  if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement_,
                         nullptr) != SQLITE_OK) {
    throw_error(connection, "prepare");
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) throw_error(connection_, "bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    throw_error(connection_, "bind");
  }
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) throw_error(connection_, "bind");
  return *this;
}

bool Statement::step() {
  const int status = sqlite3_step(statement_);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  throw_error(connection_, "step");
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string Statement::text(int column) const {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return data
             ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
             : std::string();
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

Database::Database(const std::filesystem::path& file) {
  // SQLite makes its files 0644 and gives the write-ahead log and shared-memory files
  // the database file's mode; so the database file is made owner-only first.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    const std::string message = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw DatabaseError("cannot create " + file.string() + ": " + message);
  }
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) ::chmod((file.string() + suffix).c_str(), 0600);
  if (sqlite3_open_v2(file.c_str(), &connection_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    const std::string message = connection_ ? sqlite3_errmsg(connection_) : "out of memory";
    sqlite3_close(connection_);
    throw DatabaseError("cannot open " + file.string() + ": " + message);
  }
  auto session = this->session();
  // Write-ahead logging keeps a commit to one append; NORMAL synchronisation may lose
  // the last commits on power loss but never corrupts the database.
  session.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
  session.exec(uploads_table("uploads"));
  session.exec(kSchema);
  migrate(session);
}

Database::~Database() {
  // Closing checkpoints the write-ahead log into the database file.
  sqlite3_close(connection_);
}

void Database::Session::exec(std::string_view sql) {
  char* message = nullptr;
  if (sqlite3_exec(database_.connection_, std::string(sql).c_str(), nullptr, nullptr, &message) !=
      SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    throw DatabaseError("exec: " + text);
  }
}

std::int64_t Database::Session::last_insert_id() const {
  return sqlite3_last_insert_rowid(database_.connection_);
}

int Database::Session::changes() const { return sqlite3_changes(database_.connection_); }

Database::Transaction::Transaction(Session& session) : session_(session) {
  session_.exec("BEGIN IMMEDIATE");
}

Database::Transaction::~Transaction() {
  if (!done_) {
    try {
      session_.exec("ROLLBACK");
    } catch (const DatabaseError&) {
      // Nothing more can be done; the connection rolls back on its own when closed.
    }
  }
}

void Database::Transaction::commit() {
  session_.exec("COMMIT");
  done_ = true;
}

}  // namespace devnode
