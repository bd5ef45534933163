#pragma once

// The sample store of one recording: each buffer from the microphone is
// converted to 16 kHz mono as it comes and appended, up to five minutes
// (4,800,000 samples; later audio is dropped while the recording goes on).
// Buffers arrive on the audio thread; take() runs on the main thread; the
// lock is held only to count, append and take, never while converting.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/voice/VoiceTypes.h"
#include "platform/pulse/MonoResampler.h"
#include "platform/pulse/PulseMicrophone.h"

namespace brevanto {

namespace VoiceAudio {
inline constexpr std::size_t maxFrames =
    static_cast<std::size_t>(VoiceClip::maxDuration.count()) * 16000 / 1000;
// The first maxFrames samples.
std::vector<float> truncate(std::vector<float> samples);
// The clip of the samples, capped.
VoiceClip clip(std::vector<float> samples);
}  // namespace VoiceAudio

class VoiceCapture {
 public:
  VoiceCapture() = default;
  VoiceCapture(const VoiceCapture&) = delete;
  VoiceCapture& operator=(const VoiceCapture&) = delete;

  // Audio thread. A buffer that cannot be converted is dropped; a format
  // change mid-recording starts a new converter.
  void absorb(std::span<const float> interleaved, platform::PcmFormat format);
  // Main thread: the samples so far (the converter's tail included), and
  // the store left empty.
  std::vector<float> take();
  std::size_t count() const;

 private:
  std::unique_ptr<platform::MonoResampler> resampler_;  // audio thread
  platform::PcmFormat format_;
  std::vector<float> converted_;
  mutable std::mutex mutex_;
  std::vector<float> samples_;
};

}  // namespace brevanto
