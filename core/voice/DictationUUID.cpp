/*
 * Makes, parses and prints 16-byte UUIDs. random() fills the bytes and then stamps the version and
 * variant bits, while parse() and text() convert from and to the 36-character form. parse() takes
 * digits of either case but text() writes capitals, so lower-case input does not come back
 * unchanged.
 */
#include "core/voice/DictationUUID.h"

#include <random>

namespace brevanto {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isHyphenPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

DictationUUID DictationUUID::random() {
  // Seeded once per thread on first use; a generator per thread needs no lock.
  static thread_local std::mt19937_64 generator{[] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }()};
  DictationUUID id;
  for (std::size_t i = 0; i < 16; i += 8) {
    const std::uint64_t word = generator();
    for (std::size_t j = 0; j < 8; ++j) id.bytes_[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  // Marks version 4 and the standard variant: 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes
  // 0xBF.
  id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40);
  id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80);
  return id;
}

std::optional<DictationUUID> DictationUUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  DictationUUID id;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    // The digit groups have even lengths, so i is at most 34 here and i + 1 stays inside the text.
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.bytes_[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return id;
}

std::string DictationUUID::text() const {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 0x0F];
  }
  return out;
}

}  // namespace brevanto
