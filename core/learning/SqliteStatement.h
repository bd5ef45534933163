#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace brevanto::sqlite {

// One parameter value. Text is bound as UTF-8 and copied by SQLite; a text
// that is not valid UTF-8 (a field cut inside a surrogate pair, say) is
// repaired with U+FFFD first, so nothing ill-formed reaches the file.
struct Bind {
  struct Null {};
  using Value = std::variant<std::string_view, Null, std::int64_t, double>;

  static Bind text(std::string_view value) { return Bind{value}; }
  static Bind textOpt(const std::optional<std::string>& value) {
    return value ? Bind{std::string_view(*value)} : Bind{Null{}};
  }
  static Bind integer(std::int64_t value) { return Bind{value}; }
  static Bind real(double value) { return Bind{value}; }

  Value value;
};

using Binds = std::initializer_list<Bind>;

// A compiled statement, finalised when it goes. Every failure throws
// StoreError::sqlite with the connection's message.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds the values in order to positions 1, 2, …; the first bind that
  // fails stops and throws.
  Statement& bindAll(std::span<const Bind> binds);
  Statement& bindAll(Binds binds) { return bindAll(std::span<const Bind>(binds.begin(), binds.size())); }

  // True for a row, false at the end; anything else throws.
  bool step();
  // Steps once and requires completion.
  void run();

  bool isNull(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  // Absent for NULL; text read back is repaired like bound text.
  std::optional<std::string> text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace brevanto::sqlite
