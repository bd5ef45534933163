#pragma once

// The microphone as dictation uses it: one recording at a time from the
// chosen device, converted to 16 kHz mono as it comes, handed back as a
// clip. Main thread only; the owner is told on the main loop when the
// device changes under a running recording. On Linux the microphone needs
// no permission: access is always granted.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/voice/VoiceCapture.h"
#include "app/voice/VoiceInputDevices.h"
#include "core/voice/VoiceTypes.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

class VoiceRecorder {
 public:
  virtual ~VoiceRecorder() = default;
  // Nothing when already recording. Throws VoiceError::backendFailed with
  // "noInputDevice", "noConverter" or "engineStart".
  virtual void start(bool preferExternal) = 0;
  // Ends the recording: the clip of at most five minutes.
  virtual VoiceClip stop() = 0;
  // Ends the recording: the raw samples, uncapped.
  virtual std::vector<float> teardown() = 0;
  virtual bool isRecording() const = 0;
  // The device of the running (or last) recording; none for the server's
  // own choice.
  virtual std::optional<VoiceInputDevice> activeInput() const = 0;
  std::function<void()> onInterrupted;

 protected:
  VoiceRecorder() = default;
  VoiceRecorder(const VoiceRecorder&) = default;
  VoiceRecorder& operator=(const VoiceRecorder&) = default;
};

// Over PulseAudio.
class PulseVoiceRecorder final : public VoiceRecorder {
 public:
  // The device list the recorder chooses from; the server's by default.
  using DeviceList = std::function<std::vector<VoiceInputDevice>()>;

  explicit PulseVoiceRecorder(runtime::MainLoop& loop, DeviceList devices = VoiceInputDevices::available);
  ~PulseVoiceRecorder() override;

  void start(bool preferExternal) override;
  VoiceClip stop() override;
  std::vector<float> teardown() override;
  bool isRecording() const override { return microphone_ != nullptr; }
  std::optional<VoiceInputDevice> activeInput() const override { return activeInput_; }

 private:
  void configurationChanged(std::uint64_t recording);

  runtime::MainLoop& loop_;
  DeviceList devices_;
  std::unique_ptr<platform::PulseMicrophone> microphone_;
  std::shared_ptr<VoiceCapture> capture_;
  std::optional<VoiceInputDevice> activeInput_;
  std::uint64_t recording_ = 0;
  // Cleared when the recorder goes, so a late change report does nothing.
  std::shared_ptr<PulseVoiceRecorder*> self_;
};

}  // namespace brevanto
