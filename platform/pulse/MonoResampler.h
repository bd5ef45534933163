#pragma once

// Turns interleaved float audio of any rate and channel count into 16 kHz
// mono, one buffer at a time (channels averaged, then resampled by libsoxr,
// which keeps its filter state from buffer to buffer). A 16 kHz mono input
// passes through untouched.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct soxr;

namespace brevanto::platform {

class MonoResampler {
 public:
  static constexpr std::uint32_t outputRate = 16000;

  // Null when the converter cannot be made (a rate or channel count of 0).
  static std::unique_ptr<MonoResampler> make(std::uint32_t inputRate, std::uint32_t channels);
  ~MonoResampler();
  MonoResampler(const MonoResampler&) = delete;
  MonoResampler& operator=(const MonoResampler&) = delete;

  // Room for one buffer's output: frames × 16000 ÷ rate, rounded up, plus 1.
  static std::size_t outputCapacity(std::size_t frames, std::uint32_t inputRate);
  // Appends the converted samples to `out`; false when conversion failed
  // (the buffer is then dropped).
  bool convert(std::span<const float> interleaved, std::vector<float>& out);
  // Appends what the filter still holds at the end of a recording.
  void flush(std::vector<float>& out);

 private:
  MonoResampler(std::uint32_t inputRate, std::uint32_t channels) : rate_(inputRate), channels_(channels) {}

  std::uint32_t rate_;
  std::uint32_t channels_;
  ::soxr* soxr_ = nullptr;
  std::vector<float> mono_;
  std::vector<float> converted_;
};

}  // namespace brevanto::platform
