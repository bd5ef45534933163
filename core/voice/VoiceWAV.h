#pragma once

// The one WAV layout dictation audio uses on the wire and on disk: 16 kHz,
// mono, 16-bit PCM behind a plain 44-byte header.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brevanto::VoiceWAV {

inline constexpr std::uint32_t sampleRate = 16000;
inline constexpr std::size_t headerSize = 44;

// The WAV bytes of mono samples in −1…1 (clamped; NaN writes 0).
std::vector<std::uint8_t> data(std::span<const float> samples);
// The samples of a file in exactly this layout; nothing for any other
// layout, a truncated data chunk or an odd data size. Never throws.
std::optional<std::vector<float>> samples(std::span<const std::uint8_t> bytes);
// frames × 1000 ÷ 16,000 milliseconds, rounded toward zero.
std::chrono::milliseconds duration(std::int64_t frames);

}  // namespace brevanto::VoiceWAV
