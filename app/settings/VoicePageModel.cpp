/*
 * Holds what the voice page shows and turns its button presses into calls on the link, the
 * microphone permission or a program launcher. Static functions map a state to a row's text, icon
 * and button, so the rows are worked out afresh whenever they are asked for. Answers may come at
 * once or later; they update the stored values and then call onChange. Callbacks given to the link
 * or the permission hold a weak pointer to alive_ and do nothing once the page is gone.
 */
#include "app/settings/VoicePageModel.h"

#include <cmath>
#include <utility>

#include "app/settings/ProgramLauncher.h"
#include "llm/models/ModelPreset.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {

// Access is reported as granted, and a request runs `done` straight away, inside the call.
MicrophonePermission MicrophonePermission::system() {
  return {[] { return MicrophoneAccess::authorized; }, [](std::function<void()> done) { done(); }};
}

const std::vector<std::string_view>& VoicePageModel::voiceCaptions() {
  static const std::vector<std::string_view> captions = {
      "按一下快捷键开始录，再按一下结束，出字落在光标处。说错了按 Esc 取消；两次按键之间不到 0.4 秒当误触，什么也不会发生。",
      "一次最多说 5 分钟，到了就自己停下来。",
      "识别失败（比如断网）时这段话会留着，不用重说——退出或重启之后也还在：再按一下快捷键就重试。",
  };
  return captions;
}

VoicePageModel::StatusRow VoicePageModel::microphoneRow(MicrophoneAccess access) {
  constexpr const char* off = "microphone-disabled-symbolic";
  switch (access) {
    case MicrophoneAccess::notDetermined:
      return {"还没问过你要不要给麦克风", off, Tone::mustAct, std::nullopt,
              Button{"请求权限", true, Action::requestAccess}};
    case MicrophoneAccess::restricted:
      return {std::string(wording::microphoneRestricted.onLinux), off, Tone::mustAct, std::nullopt,
              Button{"打开系统设置", false, Action::openSettings}};
    case MicrophoneAccess::denied:
      return {"麦克风被拒绝了", off, Tone::mustAct, std::nullopt, Button{"打开系统设置", false, Action::openSettings}};
    case MicrophoneAccess::authorized:
      return {std::string(wording::microphoneAuthorized.onLinux), "audio-input-microphone-symbolic", Tone::granted, std::nullopt, std::nullopt};
    // An unknown access gets no button, because neither asking nor the settings is known to help.
    // A value outside the enum ends in the same row.
    case MicrophoneAccess::unknown:
      break;
  }
  return {"麦克风状态不明", off, Tone::mustAct, std::nullopt, std::nullopt};
}

int VoicePageModel::percentage(double fraction) {
  // A value from the bus may be anything; the bar and the text stay in range.
  if (!(fraction > 0)) return 0;
  if (fraction >= 1) return 100;
  return static_cast<int>(std::trunc(fraction * 100));
}

VoicePageModel::StatusRow VoicePageModel::modelRow(const VoiceModelState& state, bool developerMode) {
  const Button download{"下载", true, Action::download};
  switch (state.kind) {
    case VoiceModelState::Kind::downloading: {
      const int percent = percentage(state.fraction);
      // The bar takes a fraction within range unrounded, so it moves more finely than the text.
      // Outside the range it follows the percentage: 1.7 gives 100 and so 1.0, while -0.5 and NaN
      // give 0.0.
      const double shown = state.fraction >= 0 && state.fraction <= 1 ? state.fraction : percent / 100.0;
      return {"正在下载 " + std::to_string(percent) + "%", "", Tone::secondary, shown,
              Button{"取消", false, Action::cancel}};
    }
    case VoiceModelState::Kind::failed:
      // The raw reason is shown in developer mode; otherwise a plain sentence stands in for it.
      return {developerMode ? "下载失败（" + state.reason + "）" : "下载失败，检查一下网络再试", "dialog-warning-symbolic",
              Tone::failed, std::nullopt, download};
    case VoiceModelState::Kind::missing:
      return {"还没下载", "content-loading-symbolic", Tone::secondary, std::nullopt, download};
    case VoiceModelState::Kind::ready:
      break;
  }
  return {std::string(wording::speechModelPresent.onLinux), "emblem-ok-symbolic", Tone::granted, std::nullopt, std::nullopt};
}

std::string VoicePageModel::deviceLine(const std::optional<std::string>& name) {
  // A device with an empty name is treated like no device, which avoids empty quotation marks in
  // the line.
  if (!name || name->empty()) return std::string(wording::noRecordingDevice.onLinux);
  return "现在按快捷键，会用「" + *name + "」录音。";
}

std::string VoicePageModel::modelCaption() {
  return std::string(llm::VoiceModel::displayName) + "，" + std::string(llm::VoiceModel::approxDownloadDescription) +
         "。下载之后断网也能用；没有登录的时候，语音输入就靠它识别。";
}

const std::vector<VoicePageModel::HowItWorksRow>& VoicePageModel::howItWorks() {
  static const std::vector<HowItWorksRow> rows = {
      {"weather-overcast-symbolic", "登录之后，由云端服务识别，并自动整理成可以直接发出去的书面中文",
       "去掉「嗯」「那个」，改口只留最后那版，口述条目排成 1. 2. 3.；整理没通过检查时上屏识别原文。"},
      {"computer-symbolic", std::string(wording::onDeviceRecognitionRow.onLinux),
       "要先下载下面那个模型。实测本地模型改不动口语和同音错，所以这条路只负责把话听准。"},
      {"accessories-dictionary-symbolic", std::nullopt, "你的词库两头都用：识别时当热词，整理时当术语表。"},
  };
  return rows;
}

// microphone_ is initialised by calling permission_, so permission_ has to stay declared before it
// in the class.
VoicePageModel::VoicePageModel(SettingsContext& context, VoiceLink& link, MicrophonePermission permission)
    : context_(context),
      link_(link),
      permission_(std::move(permission)),
      microphone_(permission_.status()) {
  // The link cannot drop an observer and may outlive the page, hence the weak pointer.
  link_.observeModelState([alive = std::weak_ptr<bool>(alive_), this](const VoiceModelState& state) {
    if (!alive.expired()) setModelState(state);
  });
  // Without a running engine the answer comes back inside this call. onChange is still empty then,
  // so the view gets no notice and reads the values itself.
  readSwitches();
}

void VoicePageModel::readSwitches() {
  link_.switches([alive = std::weak_ptr<bool>(alive_), this](VoiceLink::Switches switches) {
    if (alive.expired()) return;
    // Compared before switches_ is overwritten. A different preference can mean a different
    // device, so the name is read again, but not before a first read has been asked for. For
    // example, a device read sent with true is repeated with false when the stored switch turns
    // out to be off.
    const bool preferenceChanged = switches.prefersExternalMicrophone != switches_.prefersExternalMicrophone;
    switches_ = switches;
    if (preferenceChanged && devicesRead_) recomputeDevice();
    changed();
  });
}

void VoicePageModel::setVoiceEnabled(bool on) {
  // The engine registers or frees the hot key; the page says nothing.
  link_.setVoiceEnabled(on);
  // The switch shows the new value at once, without waiting for the engine's answer.
  switches_.voiceEnabled = on;
  changed();
}

void VoicePageModel::setPrefersExternalMicrophone(bool on) {
  const bool differs = on != switches_.prefersExternalMicrophone;
  link_.setPrefersExternalMicrophone(on);
  switches_.prefersExternalMicrophone = on;
  // Has to follow the assignment, because recomputeDevice passes on the preference held in
  // switches_.
  if (differs) recomputeDevice();
  changed();
}

std::optional<std::string> VoicePageModel::modelIdentifier() const {
  if (!context_.developerMode.isOn()) return std::nullopt;
  return std::string(llm::VoiceModel::modelID);
}

void VoicePageModel::press(Action action) {
  switch (action) {
    case Action::requestAccess:
      permission_.request([alive = std::weak_ptr<bool>(alive_), this] {
        if (alive.expired()) return;
        // The request's callback carries no verdict, so the access is read again.
        microphone_ = permission_.status();
        changed();
      });
      return;
    case Action::openSettings: {
      // The desktop's sound settings, else PulseAudio's own mixer.
      ProgramLauncher& launcher = launcherOf(context_);
      // The mixer is tried if the settings program is missing or fails to launch. If neither is
      // available, the press does nothing.
      if (!(launcher.isAvailable("gnome-control-center") && launcher.launch({"gnome-control-center", "sound"})) &&
          launcher.isAvailable("pavucontrol")) {
        launcher.launch({"pavucontrol", "--tab=4"});
      }
      return;
    }
    case Action::download:
      // A second press during a download is ignored. Otherwise the earlier notice goes first, so a
      // refusal now sets it anew.
      if (modelState_.kind == VoiceModelState::Kind::downloading) return;
      modelNotice_.reset();
      // The engine's state follows as it changes.
      link_.downloadModel([alive = std::weak_ptr<bool>(alive_), this](bool started) {
        // A download that was taken needs nothing here; the link's observer brings its progress.
        if (alive.expired() || started) return;
        modelNotice_ = std::string(needsEngineText);
        changed();
      });
      return;
    case Action::cancel:
      if (modelState_.kind != VoiceModelState::Kind::downloading) return;
      link_.cancelModelDownload();
      // The engine says the same; the row offers "下载" again at once.
      setModelState(VoiceModelState::missing());
      return;
  }
}

void VoicePageModel::appeared() {
  // The switches are asked for first: without a running engine they are answered at once, and the
  // device read below already uses the stored preference.
  readSwitches();
  recomputeDevice();
  link_.refreshModelState([alive = std::weak_ptr<bool>(alive_), this](VoiceModelState state) {
    if (!alive.expired()) setModelState(state);
  });
}

void VoicePageModel::becameActive() {
  microphone_ = permission_.status();
  // The access row is refreshed without waiting for the device's answer, which brings its own
  // change.
  changed();
  recomputeDevice();
}

void VoicePageModel::recomputeDevice() {
  // Set when the read is asked for, not when it is answered, so that a changed preference arriving
  // in between still starts a new read.
  devicesRead_ = true;
  link_.inputDeviceName(switches_.prefersExternalMicrophone,
                        [alive = std::weak_ptr<bool>(alive_), this](std::optional<std::string> name) {
                          if (alive.expired()) return;
                          inputDeviceName_ = std::move(name);
                          changed();
                        });
}

void VoicePageModel::setModelState(const VoiceModelState& state) {
  // An unchanged state is dropped without a notice to the view. This also keeps modelNotice_ in
  // place: after a refused download, a refresh that says missing once more returns here, and the
  // sentence stays readable.
  if (state == modelState_) return;
  modelState_ = state;
  modelNotice_.reset();
  changed();
}

void VoicePageModel::changed() const {
  if (onChange) onChange();
}

}  // namespace brevanto::settings
