#include "app/voice/VoiceRecorder.h"

#include "core/diagnostics/BrevantoLog.h"

namespace brevanto {

PulseVoiceRecorder::PulseVoiceRecorder(runtime::MainLoop& loop, DeviceList devices)
    : loop_(loop), devices_(std::move(devices)), self_(std::make_shared<PulseVoiceRecorder*>(this)) {}

PulseVoiceRecorder::~PulseVoiceRecorder() {
  *self_ = nullptr;
  teardown();
}

void PulseVoiceRecorder::start(bool preferExternal) {
  if (microphone_) return;
  const std::optional<VoiceInputDevice> chosen = VoiceInputDevices::resolve(devices_(), preferExternal);
  activeInput_ = chosen;
  auto capture = std::make_shared<VoiceCapture>();
  const std::uint64_t recording = ++recording_;
  std::optional<std::string> source;
  // The default needs no switch: the server records from it anyway.
  if (chosen && !chosen->isSystemDefault) source = chosen->sourceName;
  platform::PulseMicrophone::Opened opened = platform::PulseMicrophone::open(
      source, [capture](std::span<const float> samples, platform::PcmFormat format) { capture->absorb(samples, format); },
      [&loop = loop_, self = std::weak_ptr<PulseVoiceRecorder*>(self_), recording] {
        loop.post([self, recording] {
          if (const auto alive = self.lock(); alive && *alive) (*alive)->configurationChanged(recording);
        });
      });
  if (opened.sourceRefused) {
    BrevantoLog::voice().error("input device switch failed status=%{public}d — falling back to the system default", -1);
    activeInput_.reset();
  }
  using Error = platform::PulseMicrophone::OpenError;
  switch (opened.error) {
    case Error::none:
      break;
    case Error::noServer:
    case Error::noInputDevice:
      throw VoiceError::backendFailed("noInputDevice");
    case Error::engineStart:
      throw VoiceError::backendFailed("engineStart");
  }
  if (!platform::MonoResampler::make(opened.microphone->format().rate, opened.microphone->format().channels)) {
    throw VoiceError::backendFailed("noConverter");
  }
  capture_ = std::move(capture);
  microphone_ = std::move(opened.microphone);
}

VoiceClip PulseVoiceRecorder::stop() { return VoiceAudio::clip(teardown()); }

std::vector<float> PulseVoiceRecorder::teardown() {
  if (!microphone_) return {};
  // No buffer arrives once the microphone is gone.
  microphone_.reset();
  std::vector<float> samples = capture_ ? capture_->take() : std::vector<float>{};
  capture_.reset();
  return samples;
}

void PulseVoiceRecorder::configurationChanged(std::uint64_t recording) {
  if (!microphone_ || recording != recording_) return;
  BrevantoLog::voice().notice("audio configuration changed mid-recording");
  if (onInterrupted) {
    onInterrupted();
    if (microphone_) teardown();
  } else {
    teardown();
  }
}

}  // namespace brevanto
