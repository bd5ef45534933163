/*
 * Downmixes interleaved float buffers to mono and resamples them to 16 kHz for speech input.
 * make() creates a soxr stream when the rates differ; a null soxr_ then tells convert() and
 * flush() that no resampling is needed. Call convert() for each buffer in order, as soxr carries
 * filter state across calls, and flush() after the last one.
 */
#include "platform/pulse/MonoResampler.h"

#include <soxr.h>

namespace brevanto::platform {

std::unique_ptr<MonoResampler> MonoResampler::make(std::uint32_t inputRate, std::uint32_t channels) {
  if (inputRate == 0 || channels == 0) return nullptr;
  std::unique_ptr<MonoResampler> resampler(new MonoResampler(inputRate, channels));
  if (inputRate != outputRate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One channel, since convert() averages the channels before soxr sees them.
    resampler->soxr_ = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr || resampler->soxr_ == nullptr) return nullptr;
  }
  return resampler;
}

MonoResampler::~MonoResampler() {
  if (soxr_ != nullptr) soxr_delete(soxr_);
}

std::size_t MonoResampler::outputCapacity(std::size_t frames, std::uint32_t inputRate) {
  const std::uint64_t scaled = static_cast<std::uint64_t>(frames) * outputRate;
  // 100 frames at 48000 Hz: 1600000 / 48000 rounds up to 34, plus 1 gives 35. inputRate must not
  // be 0.
  return static_cast<std::size_t>((scaled + inputRate - 1) / inputRate) + 1;
}

bool MonoResampler::convert(std::span<const float> interleaved, std::vector<float>& out) {
  // Integer division leaves out an incomplete last frame: 7 floats in stereo make 3 frames.
  const std::size_t frames = interleaved.size() / channels_;
  if (frames == 0) return true;
  std::span<const float> mono = interleaved.first(frames * channels_);
  if (channels_ > 1) {
    mono_.resize(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
      float sum = 0;
      for (std::uint32_t channel = 0; channel < channels_; ++channel) sum += interleaved[frame * channels_ + channel];
      mono_[frame] = sum / static_cast<float>(channels_);
    }
    mono = mono_;
  }
  if (soxr_ == nullptr) {
    out.insert(out.end(), mono.begin(), mono.end());
    return true;
  }
  converted_.resize(outputCapacity(frames, rate_));
  std::size_t used = 0;
  std::size_t produced = 0;
  if (soxr_process(soxr_, mono.data(), frames, &used, converted_.data(), converted_.size(), &produced) != nullptr) {
    return false;
  }
  out.insert(out.end(), converted_.begin(), converted_.begin() + static_cast<std::ptrdiff_t>(produced));
  return true;
}

void MonoResampler::flush(std::vector<float>& out) {
  if (soxr_ == nullptr) return;
  converted_.resize(outputRate / 10);
  for (;;) {
    std::size_t produced = 0;
    // A null input tells soxr that the recording has ended. It hands out the rest in pieces of up
    // to 1600 samples until a call produces none.
    if (soxr_process(soxr_, nullptr, 0, nullptr, converted_.data(), converted_.size(), &produced) != nullptr) return;
    if (produced == 0) return;
    out.insert(out.end(), converted_.begin(), converted_.begin() + static_cast<std::ptrdiff_t>(produced));
  }
}

}  // namespace brevanto::platform
