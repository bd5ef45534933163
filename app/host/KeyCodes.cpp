/*
 * Finds the US-layout key that types a character by scanning a table of plain and shifted pairs;
 * the column that matches decides the Shift flag.
 */
#include "app/host/KeyCodes.h"

#include <array>
#include <string_view>

#include "core/wire/KeyEvent.h"

namespace brevanto {
namespace {

// Only the first character of each view is read, so neither may be empty.
struct Row {
  std::string_view plain;
  std::string_view shifted;  // same length as plain; ' ' where Shift types nothing else
  std::uint16_t keyCode;
};

// One entry per physical key of the US layout: its plain and shifted
// character.
constexpr std::array<Row, 47> kKeys{{
    {"a", "A", 0},    {"s", "S", 1},    {"d", "D", 2},   {"f", "F", 3},   {"h", "H", 4},
    {"g", "G", 5},    {"z", "Z", 6},    {"x", "X", 7},   {"c", "C", 8},   {"v", "V", 9},
    {"b", "B", 11},   {"q", "Q", 12},   {"w", "W", 13},  {"e", "E", 14},  {"r", "R", 15},
    {"y", "Y", 16},   {"t", "T", 17},   {"1", "!", 18},  {"2", "@", 19},  {"3", "#", 20},
    {"4", "$", 21},   {"6", "^", 22},   {"5", "%", 23},  {"=", "+", 24},  {"9", "(", 25},
    {"7", "&", 26},   {"-", "_", 27},   {"8", "*", 28},  {"0", ")", 29},  {"]", "}", 30},
    {"o", "O", 31},   {"u", "U", 32},   {"[", "{", 33},  {"i", "I", 34},  {"p", "P", 35},
    {"l", "L", 37},   {"j", "J", 38},   {"'", "\"", 39}, {"k", "K", 40},  {";", ":", 41},
    {"\\", "|", 42},  {",", "<", 43},   {"/", "?", 44},  {"n", "N", 45},  {"m", "M", 46},
    {".", ">", 47},   {"`", "~", 50},
}};

}  // namespace

// For example, '5' gives code 23 without Shift and '%' gives 23 with it; a newline matches no row
// and gives nothing.
std::optional<AsciiKey> asciiKey(char c) {
  // Space has no row and must be answered before the scan, where a ' ' placeholder in `shifted`
  // would match it as a shifted key.
  if (c == ' ') return AsciiKey{SpecialKeyCode::space, false};
  for (const Row& row : kKeys) {
    if (row.plain[0] == c) return AsciiKey{row.keyCode, false};
    if (row.shifted[0] == c) return AsciiKey{row.keyCode, true};
  }
  return std::nullopt;
}

}  // namespace brevanto
