/*
 * Opens, runs and closes a SQLite connection for the store code, and guards transactions on it.
 * Callers prepare a Statement on the handle, bind and step it, while batches without parameters go
 * straight through exec. Failures surface as StoreError, which Transaction relies on to roll back
 * while the stack unwinds.
 */
#include "core/learning/SqliteConnection.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "core/learning/StoreError.h"

namespace brevanto::sqlite {

Connection Connection::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // Never through a symbolic link: a write would land in whatever file the
  // link names.
  const int rc =
      sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle; its message is copied before the close frees
    // it.
    std::string detail = db != nullptr ? sqlite3_errmsg(db) : "";
    sqlite3_close(db);
    throw StoreError::open(rc, detail);
  }
  if (db == nullptr) throw StoreError::open(0);
  return Connection(db);
}

Connection::~Connection() { sqlite3_close(db_); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

void Connection::setBusyTimeout(std::chrono::milliseconds timeout) {
  sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
}

void Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
  const std::string text(sql);
  char* error = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "unknown sqlite error";
    sqlite3_free(error);
    throw StoreError::sqlite(std::move(message));
  }
}

void Connection::execute(std::string_view sql, Binds binds) {
  Statement statement = prepare(sql);
  statement.bindAll(binds);
  statement.run();
}

// A NULL column reads as 0, so an aggregate such as MAX over no rows gives 0, not absent.
std::optional<std::int64_t> Connection::queryInt(std::string_view sql, Binds binds) {
  Statement statement = prepare(sql);
  statement.bindAll(binds);
  if (!statement.step()) return std::nullopt;
  return statement.int64(0);
}

// If BEGIN throws, the destructor never runs, so nothing is rolled back.
Transaction::Transaction(Connection& db, std::string_view begin) : db_(db) { db_.exec(begin); }

Transaction::~Transaction() {
  if (!open_) return;
  try {
    db_.exec("ROLLBACK;");
  } catch (const StoreError&) {
    // Nothing to do: SQLite may have rolled back already.
  }
}

void Transaction::commit() {
  db_.exec("COMMIT;");
  open_ = false;
}

}  // namespace brevanto::sqlite
