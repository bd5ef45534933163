/*
 * Gathers a recording by converting and appending buffers until the cap, then hands everything
 * over at once. The lock guards samples_ alone; the converter, its format and the scratch buffer
 * have none, so absorb must have ended before take runs.
 */
#include "app/voice/VoiceCapture.h"

#include <algorithm>
#include <utility>

namespace brevanto {

std::vector<float> VoiceAudio::truncate(std::vector<float> samples) {
  if (samples.size() > maxFrames) samples.resize(maxFrames);
  return samples;
}

VoiceClip VoiceAudio::clip(std::vector<float> samples) { return VoiceClip(truncate(std::move(samples))); }

void VoiceCapture::absorb(std::span<const float> interleaved, platform::PcmFormat format) {
  if (interleaved.empty() || format.channels == 0) return;
  {
    // A full store returns before the conversion, and this scope frees the lock before the slow
    // part.
    std::lock_guard lock(mutex_);
    if (samples_.size() >= VoiceAudio::maxFrames) return;
  }
  if (!resampler_ || format.rate != format_.rate || format.channels != format_.channels) {
    resampler_ = platform::MonoResampler::make(format.rate, format.channels);
    format_ = format;
  }
  if (!resampler_) return;
  converted_.clear();
  if (!resampler_->convert(interleaved, converted_) || converted_.empty()) return;
  std::lock_guard lock(mutex_);
  // With 100 samples of room and 160 converted, the first 100 are kept. The inner min keeps the
  // unsigned subtraction from wrapping.
  const std::size_t room = VoiceAudio::maxFrames - std::min(VoiceAudio::maxFrames, samples_.size());
  const std::size_t kept = std::min(room, converted_.size());
  samples_.insert(samples_.end(), converted_.begin(), converted_.begin() + static_cast<std::ptrdiff_t>(kept));
}

std::vector<float> VoiceCapture::take() {
  std::vector<float> tail;
  // The microphone has stopped: nothing converts any more.
  if (resampler_) resampler_->flush(tail);
  std::lock_guard lock(mutex_);
  const std::size_t room = VoiceAudio::maxFrames - std::min(VoiceAudio::maxFrames, samples_.size());
  samples_.insert(samples_.end(), tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(std::min(room, tail.size())));
  // The exchange leaves an empty vector behind, so a second take does not return these samples
  // again.
  return std::exchange(samples_, {});
}

std::size_t VoiceCapture::count() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

}  // namespace brevanto
