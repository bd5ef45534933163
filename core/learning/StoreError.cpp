/*
 * Builds the store's exceptions through one factory per kind, keeping the bare message beside the
 * longer text that what() returns.
 */
#include "core/learning/StoreError.h"

#include <sqlite3.h>

#include <utility>

namespace brevanto {

StoreError::StoreError(Kind kind, std::int32_t resultCode, std::string message, const std::string& text)
    : std::runtime_error(text), kind_(kind), resultCode_(resultCode), message_(std::move(message)) {}

StoreError StoreError::open(std::int32_t resultCode, const std::string& detail) {
  // Code 14 with detail "x" reads "cannot open the user dictionary (SQLite result code 14: unable
  // to open database file): x".
  std::string text = "cannot open the user dictionary (SQLite result code " +
                     std::to_string(resultCode) + ": " + sqlite3_errstr(resultCode) + ")";
  if (!detail.empty()) text += ": " + detail;
  return StoreError(Kind::open, resultCode, detail, text);
}

StoreError StoreError::sqlite(std::string message) {
  // Copied before message is moved from below.
  std::string text = message;
  return StoreError(Kind::sqlite, 0, std::move(message), text);
}

StoreError StoreError::full(std::string message) {
  std::string text = message;
  return StoreError(Kind::full, 0, std::move(message), text);
}

}  // namespace brevanto
