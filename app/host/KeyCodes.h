#pragma once

// Virtual key codes of the keys the front ends deliver, in the platform's
// numbering (the ANSI layout), beyond the ones the session itself names in
// SpecialKeyCode; and the key behind each ASCII character on a US layout.

#include <cstdint>
#include <optional>

#include "core/wire/KeyEvent.h"

namespace brevanto {

namespace KeyCode {
// Stands in for the key behind a character the US layout does not have
// (the ISO section key, which no session rule looks at).
inline constexpr std::uint16_t otherCharacter = 10;
inline constexpr std::uint16_t f5 = 96;
inline constexpr std::uint16_t f6 = 97;
inline constexpr std::uint16_t f7 = 98;
inline constexpr std::uint16_t f3 = 99;
inline constexpr std::uint16_t f8 = 100;
inline constexpr std::uint16_t f9 = 101;
inline constexpr std::uint16_t f11 = 103;
inline constexpr std::uint16_t f10 = 109;
inline constexpr std::uint16_t f12 = 111;
inline constexpr std::uint16_t insert = 114;  // the Help key's place
inline constexpr std::uint16_t home = 115;
inline constexpr std::uint16_t pageUp = 116;
inline constexpr std::uint16_t forwardDelete = SpecialKeyCode::forwardDelete;
inline constexpr std::uint16_t f4 = 118;
inline constexpr std::uint16_t end = 119;
inline constexpr std::uint16_t f2 = 120;
inline constexpr std::uint16_t pageDown = 121;
inline constexpr std::uint16_t f1 = 122;
inline constexpr std::uint16_t leftArrow = 123;
inline constexpr std::uint16_t rightArrow = 124;
}  // namespace KeyCode

// The key that types an ASCII character, and whether Shift is needed for it.
struct AsciiKey {
  std::uint16_t keyCode = 0;
  bool shifted = false;
  friend bool operator==(const AsciiKey&, const AsciiKey&) = default;
};

// For the printable ASCII characters (space to tilde); absent otherwise.
std::optional<AsciiKey> asciiKey(char c);

}  // namespace brevanto
