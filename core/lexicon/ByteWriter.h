#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace brevanto {

// Little-endian writer for the data files' formats (fixtures and the data
// generator). Throws std::length_error for a string longer than its length
// field allows.
class ByteWriter {
 public:
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v) { le(v, 2); }
  void i16(std::int16_t v) { le(static_cast<std::uint16_t>(v), 2); }
  void u24(std::uint32_t v) {
    if (v > 0xFFFFFFu) throw std::length_error("ByteWriter: value does not fit 24 bits");
    le(v, 3);
  }
  void u32(std::uint32_t v) { le(v, 4); }
  void u64(std::uint64_t v) { le(v, 8); }
  void f32(float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    le(bits, 4);
  }
  void raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void raw(std::string_view bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  // One length byte, then the bytes.
  void shortString(std::string_view text) {
    if (text.size() > 255) throw std::length_error("ByteWriter: string longer than 255 bytes");
    u8(static_cast<std::uint8_t>(text.size()));
    raw(text);
  }
  // Overwrites a 32-bit field written earlier (for counts known at the end).
  void patchU32(std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      out_.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
  }

  std::size_t size() const noexcept { return out_.size(); }
  const std::vector<std::uint8_t>& bytes() const& noexcept { return out_; }
  std::vector<std::uint8_t> take() && { return std::move(out_); }

 private:
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> out_;
};

}  // namespace brevanto
