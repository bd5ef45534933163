/*
 * Compiles one SQL statement, binds its parameters and reads its rows, turning SQLite result codes
 * into StoreError. Text passes a UTF-8 check in both directions, and ill-formed text is repaired.
 * A caller binds first, then steps, and reads columns only after step() returned true.
 */
#include "core/learning/SqliteStatement.h"

#include <sqlite3.h>

#include <utility>

#include "core/learning/StoreError.h"
#include "platform/Text.h"

namespace brevanto::sqlite {

namespace {

[[noreturn]] void fail(sqlite3* db) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  throw StoreError::sqlite(message != nullptr ? message : "unknown sqlite error");
}

int bindText(sqlite3_stmt* stmt, int position, std::string_view value) {
  if (platform::isValidUtf8(value)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The repaired string below dies
    // on return, so a borrowed pointer would dangle by the time the statement steps.
    return sqlite3_bind_text64(stmt, position, value.data(), value.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
  }
  const std::string repaired = platform::decodeUtf8Lossy(value);
  return sqlite3_bind_text64(stmt, position, repaired.data(), repaired.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  // SQL that is empty or only a comment compiles to no statement with SQLITE_OK, hence the null
  // test. The destructor does not run when a constructor throws, so cleanup happens here.
  if (rc != SQLITE_OK || stmt_ == nullptr) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    fail(db);
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::bindAll(std::span<const Bind> binds) {
  // SQLite numbers parameters from 1: a text and then an integer go to positions 1 and 2.
  int position = 1;
  for (const Bind& bind : binds) {
    const int rc = std::visit(
        [&](const auto& value) -> int {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::string_view>) {
            return bindText(stmt_, position, value);
          } else if constexpr (std::is_same_v<T, Bind::Null>) {
            return sqlite3_bind_null(stmt_, position);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt_, position, value);
          } else {
            return sqlite3_bind_double(stmt_, position, value);
          }
        },
        bind.value);
    if (rc != SQLITE_OK) fail(db_);
    ++position;
  }
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_);
}

void Statement::run() {
  if (sqlite3_step(stmt_) != SQLITE_DONE) fail(db_);
}

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// NULL reads as 0 here; isNull tells the two apart.
std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::optional<std::string> Statement::text(int column) const {
  const unsigned char* bytes = sqlite3_column_text(stmt_, column);
  if (bytes == nullptr) return std::nullopt;
  // The length is asked for after sqlite3_column_text, which may convert the value and change its
  // size. The bytes belong to SQLite only until the next step, so a copy is returned.
  const std::string_view value(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (platform::isValidUtf8(value)) return std::string(value);
  return platform::decodeUtf8Lossy(value);
}

}  // namespace brevanto::sqlite
