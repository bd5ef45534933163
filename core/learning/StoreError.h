#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace brevanto {

// The error of every failing user-dictionary operation: the SQLite result
// code of a failed open, SQLite's message for a failed statement, or a
// write refused because the dictionary would pass its bounds (nothing of
// that write is stored).
class StoreError : public std::runtime_error {
 public:
  enum class Kind { open, sqlite, full };

  static StoreError open(std::int32_t resultCode, const std::string& detail = {});
  static StoreError sqlite(std::string message);
  static StoreError full(std::string message);

  Kind kind() const noexcept { return kind_; }
  // The result code of `open`; 0 for `sqlite`.
  std::int32_t resultCode() const noexcept { return resultCode_; }
  // SQLite's own message of `sqlite` (what() adds nothing to it).
  const std::string& message() const noexcept { return message_; }

 private:
  StoreError(Kind kind, std::int32_t resultCode, std::string message, const std::string& text);

  Kind kind_;
  std::int32_t resultCode_;
  std::string message_;
};

}  // namespace brevanto
