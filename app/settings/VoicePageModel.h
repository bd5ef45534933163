#pragma once

// The voice tab: the dictation switch, the microphone's access and the
// preference for an external microphone, the device the next dictation
// records from (by the recorder's own rule), the on-device speech model's
// row with its download and cancel, and how recognition and tidying work.
// Every value comes from the link; the page keeps only the microphone's
// access and the device name as last read, and reads them again when it
// appears and when the program becomes active. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/SettingsContext.h"
#include "app/settings/VoiceLink.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {

enum class MicrophoneAccess { notDetermined, restricted, denied, authorized, unknown };

// The microphone's access as the desktop reports it; tests give their own.
struct MicrophonePermission {
  std::function<MicrophoneAccess()> status;
  // Asks the desktop, then runs `done` on the main thread.
  std::function<void(std::function<void()> done)> request;

  // PulseAudio gives every program of the session its sources: there is no
  // per-application permission to ask for, so access reads as granted.
  static MicrophonePermission system();
};

class VoicePageModel {
 public:
  enum class Tone { granted, mustAct, failed, secondary };
  enum class Action { requestAccess, openSettings, download, cancel };
  struct Button {
    std::string title;
    bool prominent = false;
    Action action = Action::download;
    friend bool operator==(const Button&, const Button&) = default;
  };
  struct StatusRow {
    std::string text;
    std::string iconName;  // empty while a download runs (a progress bar instead)
    Tone tone = Tone::secondary;
    std::optional<double> progress;  // 0 … 1, while downloading
    std::optional<Button> button;
    friend bool operator==(const StatusRow&, const StatusRow&) = default;
  };
  struct HowItWorksRow {
    std::string iconName;
    std::optional<std::string> title;
    std::string caption;
  };

  static constexpr std::string_view voiceSection = "语音输入";
  static constexpr std::string_view voiceSwitchTitle = wording::voiceSwitchTitle.onLinux;
  static const std::vector<std::string_view>& voiceCaptions();
  static constexpr std::string_view microphoneSection = "麦克风";
  static constexpr std::string_view externalSwitchTitle = "连接外接麦克风时优先用它";
  static constexpr std::string_view externalCaption =
      "外接麦克风离你远、录出来发闷时，可以关掉它，用这台电脑自己的麦克风（系统默认的输入设备）。"
      "没接外接麦克风的时候，本来就会用默认的输入设备。";
  static constexpr std::string_view recordingCaption = wording::voiceRecordingCaption.onLinux;
  static constexpr std::string_view privacyCaption = wording::voicePrivacyCaption.onLinux;
  static constexpr std::string_view modelSection = "本地识别模型";
  static constexpr std::string_view howItWorksSection = "识别和整理";
  // Said when "下载" is pressed while no engine runs.
  static constexpr std::string_view needsEngineText =
      "下载要由正在运行的 Brevanto 输入法来做：先在输入法菜单里切到 Brevanto，再点一次「下载」。";

  static StatusRow microphoneRow(MicrophoneAccess access);
  static StatusRow modelRow(const VoiceModelState& state, bool developerMode);
  // The fraction as a whole percentage, cut toward zero (0.999 → 99).
  static int percentage(double fraction);
  static std::string deviceLine(const std::optional<std::string>& name);
  static std::string modelCaption();
  static const std::vector<HowItWorksRow>& howItWorks();

  VoicePageModel(SettingsContext& context, VoiceLink& link,
                 MicrophonePermission permission = MicrophonePermission::system());

  bool voiceEnabled() const noexcept { return switches_.voiceEnabled; }
  bool prefersExternalMicrophone() const noexcept { return switches_.prefersExternalMicrophone; }
  void setVoiceEnabled(bool on);
  void setPrefersExternalMicrophone(bool on);

  StatusRow microphoneRow() const { return microphoneRow(microphone_); }
  std::string deviceLine() const { return deviceLine(inputDeviceName_); }
  StatusRow modelRow() const { return modelRow(modelState_, context_.developerMode.isOn()); }
  const VoiceModelState& modelState() const noexcept { return modelState_; }
  // The refused download's sentence until the state changes.
  const std::optional<std::string>& modelNotice() const noexcept { return modelNotice_; }
  // Only in developer mode.
  std::optional<std::string> modelIdentifier() const;

  // What a row's button does.
  void press(Action action);

  // The device line, then the speech model's state.
  void appeared();
  // The microphone's access, then the device line.
  void becameActive();

  std::function<void()> onChange;

 private:
  void readSwitches();
  void recomputeDevice();
  void setModelState(const VoiceModelState& state);
  void changed() const;

  SettingsContext& context_;
  VoiceLink& link_;
  MicrophonePermission permission_;
  VoiceLink::Switches switches_;
  MicrophoneAccess microphone_;
  std::optional<std::string> inputDeviceName_;
  bool devicesRead_ = false;
  VoiceModelState modelState_ = VoiceModelState::missing();
  std::optional<std::string> modelNotice_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace brevanto::settings
