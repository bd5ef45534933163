#include "core/voice/VoiceWAV.h"

#include <cmath>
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

bool tagAt(const std::uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

std::int16_t pcmValue(float x) {
  if (std::isnan(x)) return 0;
  if (x <= -1.0F) return -32767;
  // Truncation toward zero, so both ends are ±32767.
  return static_cast<std::int16_t>(std::fmin(x, 1.0F) * 32767.0F);
}

}  // namespace

std::vector<std::uint8_t> data(std::span<const float> samples) {
  const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(headerSize + dataBytes);
  std::uint8_t* p = out.data();
  std::memcpy(p, "RIFF", 4);
  put32(p + 4, dataBytes + 36);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put32(p + 16, 16);
  put16(p + 20, 1);
  put16(p + 22, 1);
  put32(p + 24, sampleRate);
  put32(p + 28, sampleRate * 2);
  put16(p + 32, 2);
  put16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put32(p + 40, dataBytes);
  std::uint8_t* cursor = p + headerSize;
  for (const float x : samples) {
    put16(cursor, static_cast<std::uint16_t>(pcmValue(x)));
    cursor += 2;
  }
  return out;
}

std::optional<std::vector<float>> samples(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < headerSize) return std::nullopt;
  const std::uint8_t* p = bytes.data();
  if (!tagAt(p, "RIFF") || !tagAt(p + 8, "WAVE") || !tagAt(p + 12, "fmt ") || !tagAt(p + 36, "data")) {
    return std::nullopt;
  }
  if (get32(p + 16) != 16 || get16(p + 20) != 1 || get16(p + 22) != 1 || get32(p + 24) != sampleRate ||
      get16(p + 34) != 16) {
    return std::nullopt;
  }
  const std::uint64_t size = get32(p + 40);
  if (size % 2 != 0 || headerSize + size > bytes.size()) return std::nullopt;
  std::vector<float> out(static_cast<std::size_t>(size / 2));
  const std::uint8_t* cursor = p + headerSize;
  for (float& x : out) {
    x = static_cast<float>(static_cast<std::int16_t>(get16(cursor))) / 32767.0F;
    cursor += 2;
  }
  return out;
}

std::chrono::milliseconds duration(std::int64_t frames) {
  return std::chrono::milliseconds(frames * 1000 / sampleRate);
}

}  // namespace brevanto::VoiceWAV
