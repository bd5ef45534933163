#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/learning/SqliteStatement.h"

namespace brevanto::sqlite {

// One open SQLite connection, closed when it goes. Not thread-safe: its
// owner uses it from one strand at a time.
class Connection {
 public:
  // Opens read-write, creating the file when missing. Throws StoreError::open
  // with the result code (0 when SQLite gave no handle).
  static Connection open(const std::filesystem::path& file);

  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* handle() const noexcept { return db_; }

  // How long a statement waits for another connection's lock before it
  // fails with "database is locked".
  void setBusyTimeout(std::chrono::milliseconds timeout);

  // A batch of statements without parameters; throws StoreError::sqlite with
  // SQLite's message, or "unknown sqlite error" when it gives none.
  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_, sql); }
  // Prepare, bind, and one step that must complete.
  void execute(std::string_view sql, Binds binds = {});
  // Prepare, bind, one step: the first column of a row, or absent at once
  // at the end.
  std::optional<std::int64_t> queryInt(std::string_view sql, Binds binds = {});

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// BEGIN … COMMIT, rolled back when the guard goes without commit(). A failed
// rollback is ignored: the caller is already throwing the first error.
class Transaction {
 public:
  // `begin` is the opening statement, e.g. "BEGIN IMMEDIATE;".
  Transaction(Connection& db, std::string_view begin);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws when COMMIT fails; the destructor then rolls back, so no
  // transaction stays open into the next operation.
  void commit();

 private:
  Connection& db_;
  bool open_ = true;
};

}  // namespace brevanto::sqlite
