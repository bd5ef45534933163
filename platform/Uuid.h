#pragma once

// Universally unique identifiers: random (version 4) ones, and their
// canonical text of 36 characters, upper-case hexadecimal digits in groups of
// 8-4-4-4-12 joined by hyphens.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto::platform {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // From the system's cryptographic random source.
  static Uuid random();
  // Accepts the canonical form in either letter case; nothing else.
  static std::optional<Uuid> parse(std::string_view text);
  std::string text() const;

  auto operator<=>(const Uuid&) const = default;
  bool operator==(const Uuid&) const = default;
};

}  // namespace brevanto::platform
