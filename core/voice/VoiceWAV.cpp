/*
 * Converts between float samples and WAV bytes in memory. Writing fills a fixed header byte by
 * byte and then appends the samples as 16-bit values; reading checks the header fields first and
 * converts only when they match. Both directions work through a small stack block and share one
 * byte-order helper, so the scale factor and the header offsets must stay the same on both sides.
 */
#include "core/voice/VoiceWAV.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace brevanto::VoiceWAV {
namespace {

void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The array of five is four characters plus the terminator, which is left out of the comparison.
bool tagAt(const std::uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// Branch-free so that the loops below vectorise: NaN writes 0, the ends clamp
// to ±32767, and the rest truncates toward zero.
std::int16_t pcmValue(float x) {
  const float number = (x == x) ? x : 0.0F;
  const float clamped = number < -1.0F ? -1.0F : (number > 1.0F ? 1.0F : number);
  // 0.5 becomes 16383.5 and is stored as 16383; −1 becomes −32767, so −32768 is never written.
  return static_cast<std::int16_t>(clamped * 32767.0F);
}

// Samples go through blocks of native 16-bit values; the file is
// little-endian, so big-endian hosts swap the bytes.
constexpr std::size_t kBlock = 4096;

// Swapping two bytes undoes itself, so the same function serves writing and reading.
std::uint16_t toLittleEndian(std::uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    return v;
  } else {
    return static_cast<std::uint16_t>((v >> 8) | (v << 8));
  }
}

}  // namespace

std::vector<std::uint8_t> data(std::span<const float> samples) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::uint8_t header[headerSize];
  std::uint8_t* p = header;
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out its own tag and size field: 44 − 8 = 36 header bytes plus the data.
  // One second of audio is 16,000 samples, so 32,000 data bytes and a RIFF size of 32,036.
  put32(p + 4, dataBytes + 36);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put32(p + 16, 16);
  put16(p + 20, 1);
  put16(p + 22, 1);
  put32(p + 24, sampleRate);
  // Bytes per second: one channel of two-byte samples, 32,000 in all.
  put32(p + 28, sampleRate * 2);
  put16(p + 32, 2);
  put16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put32(p + 40, dataBytes);
  // Appended block by block, so the buffer is written once and never zeroed.
  std::vector<std::uint8_t> out;
  out.reserve(headerSize + dataBytes);
  out.insert(out.end(), header, header + headerSize);
  std::uint16_t block[kBlock];
  for (std::size_t start = 0; start < samples.size(); start += kBlock) {
    const std::size_t n = std::min(kBlock, samples.size() - start);
    for (std::size_t i = 0; i < n; ++i) {
      block[i] = toLittleEndian(static_cast<std::uint16_t>(pcmValue(samples[start + i])));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(block);
    out.insert(out.end(), bytes, bytes + n * 2);
  }
  return out;
}

std::optional<std::vector<float>> samples(std::span<const std::uint8_t> bytes) {
  // Must come first, as the checks below read fixed offsets up to byte 43.
  if (bytes.size() < headerSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  if (!tagAt(p, "RIFF") || !tagAt(p + 8, "WAVE") || !tagAt(p + 12, "fmt ") || !tagAt(p + 36, "data")) {
    return std::nullopt;
  }
  if (get32(p + 16) != 16 || get16(p + 20) != 1 || get16(p + 22) != 1 || get32(p + 24) != sampleRate ||
      get16(p + 34) != 16) {
    return std::nullopt;
  }
  // Held in 64 bits so that adding the header size below cannot wrap. Bytes after the data chunk
  // are ignored, and a size of zero yields an empty vector, not nothing.
  const std::uint64_t size = get32(p + 40);
  if (size % 2 != 0 || headerSize + size > bytes.size()) return std::nullopt;
  const auto count = static_cast<std::size_t>(size / 2);
  std::vector<float> out;
  out.reserve(count);
  const std::uint8_t* cursor = p + headerSize;
  std::uint16_t block[kBlock];
  float converted[kBlock];
  for (std::size_t start = 0; start < count; start += kBlock) {
    const std::size_t n = std::min(kBlock, count - start);
    // Copied rather than read through a cast pointer, since the input bytes need not be aligned
    // for 16-bit access.
    std::memcpy(block, cursor + start * 2, n * 2);
    for (std::size_t i = 0; i < n; ++i) {
      converted[i] = static_cast<float>(static_cast<std::int16_t>(toLittleEndian(block[i]))) / 32767.0F;
    }
    out.insert(out.end(), converted, converted + n);
  }
  return out;
}

std::chrono::milliseconds duration(std::int64_t frames) {
  // Multiplying before dividing keeps the part below a second: 8,001 frames give 8,001,000 /
  // 16,000 = 500 ms.
  return std::chrono::milliseconds(frames * 1000 / sampleRate);
}

}  // namespace brevanto::VoiceWAV
