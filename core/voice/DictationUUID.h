#pragma once

// The identifiers the dictation journal names its dictations, documents and
// attempts by: 128-bit UUIDs in the standard 36-character text form,
// written with upper-case digits.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto {

class DictationUUID {
 public:
  // A new random (version 4) identifier.
  static DictationUUID random();
  // The standard form, 8-4-4-4-12 hexadecimal digits of either case.
  static std::optional<DictationUUID> parse(std::string_view text);

  std::string text() const;
  const std::array<std::uint8_t, 16>& bytes() const noexcept { return bytes_; }

  auto operator<=>(const DictationUUID&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace brevanto
