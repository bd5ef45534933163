/*
 * Turns two probes of the desktop, the accessibility bus and the IBus registration, into the
 * labels, icons and hints of a page. The results are cached in reachable_ and install_, and the
 * state getters answer from those, so a change on the desktop shows only after recheck or request
 * has probed again. Calls that alter the page's state end in changed, which tells the listener to
 * read the getters anew.
 */
#include "app/settings/PermissionPageModel.h"

#include <utility>

#include "app/ibus/IBusInputSources.h"
#include "app/settings/ProgramLauncher.h"
#include "platform/accessibility/AtspiDesktop.h"
#include "platform/LinuxWording.h"

namespace brevanto::settings {

// Each check builds its own desktop object, so nothing is held between checks. A registration that
// cannot be read becomes a default-constructed state instead of an error.
PermissionChecks PermissionChecks::system() {
  return {[] {
            platform::AtspiDesktop desktop;
            return desktop.isAvailable();
          },
          [] { return IBusInputSources().registrationState().value_or(IBusRegistrationState{}); }};
}

PermissionPageModel::InstallSnapshot PermissionPageModel::snapshot(const IBusRegistrationState& state) {
  InstallSnapshot snapshot;
  if (!state.registered) {
    // A source the daemon does not know has no flags worth showing.
    snapshot.status = InstallStatus::notRegistered;
    snapshot.verifyLine = IBusRegistrationState{}.line();
    return snapshot;
  }
  // Both flags are needed: parentEnabled true with modeEnabled false still gives notEnabled.
  snapshot.status = state.parentEnabled && state.modeEnabled ? InstallStatus::ready : InstallStatus::notEnabled;
  snapshot.verifyLine = state.line();
  return snapshot;
}

// Only the accessibility probe runs here; install_ stays empty until the first recheck. reachable_
// is initialised by calling into checks_, so checks_ must stay declared before it.
PermissionPageModel::PermissionPageModel(SettingsContext& context, PermissionChecks checks)
    : context_(context), checks_(std::move(checks)), reachable_(checks_.accessibilityReachable()) {}

SetupState PermissionPageModel::accessibilityState() const {
  if (reachable_) {
    return {std::string(wording::accessibilityTrusted.onLinux), "security-high-symbolic", SetupState::Tone::done,
            "打字本身从不需要这个权限。现在它开着，所以模型能看到光标之后的文字，同音错字判得更准；"
            "你把话发出去之后，输入法也会学你的用词。密码框、验证码框和终端类应用始终排除在外。"};
  }
  return {std::string(wording::accessibilityUntrusted.onLinux), "security-low-symbolic", SetupState::Tone::mustAct,
          "打字本身从不需要这个权限——没有它，Brevanto 照样能输入、纠错、上屏。授权后多两件事：模型能看到光标之后的文字，"
          "同音错字判得更准；你把话发出去之后，输入法才学得到你的用词。密码框、验证码框和终端类应用始终排除在外。"};
}

std::string PermissionPageModel::requestHint() {
  return "Linux 上不用逐个应用授权，桌面的辅助功能总线（AT-SPI）开着就行。按钮会打开「设置 ▸ 无障碍」，"
         "打开任意一项辅助功能（或者登录时就开着辅助功能总线），切回来这里会自己更新。";
}

std::optional<SetupState> PermissionPageModel::installState() const {
  // Empty keeps "not checked yet" apart from "not registered".
  if (!install_) return std::nullopt;
  switch (install_->status) {
    case InstallStatus::ready:
      return SetupState{"输入法已安装并启用", "emblem-ok-symbolic", SetupState::Tone::done,
                        switchHint(inputSourceSettings(launcherOf(context_)))};
    case InstallStatus::notEnabled:
      return SetupState{"输入法装好了，但系统还没启用它", "dialog-warning-symbolic", SetupState::Tone::mustAct,
                        "多半是还没把它加进输入源。重新走一遍安装向导可以补上这一步。"};
    case InstallStatus::notRegistered:
      return SetupState{"系统里还找不到这个输入法", "dialog-warning-symbolic", SetupState::Tone::mustAct,
                        "Brevanto 得装在 IBus 读取组件的目录里（make install）才会出现在输入源列表。"
                        "安装向导会一步步说明怎么做。"};
  }
  return std::nullopt;
}

std::optional<std::string> PermissionPageModel::verifyLine() const {
  if (!install_ || !context_.developerMode.isOn()) return std::nullopt;
  return install_->verifyLine;
}

void PermissionPageModel::recheck() {
  reachable_ = checks_.accessibilityReachable();
  install_ = snapshot(checks_.registration());
  changed();
}

void PermissionPageModel::request() {
  // Probed afresh, because the bus may have come up since the last check; then nothing is opened
  // and the page only updates.
  reachable_ = checks_.accessibilityReachable();
  if (!reachable_) {
    ProgramLauncher& launcher = launcherOf(context_);
    if (launcher.isAvailable("gnome-control-center")) launcher.launch({"gnome-control-center", "universal-access"});
  }
  changed();
}

void PermissionPageModel::showOnboarding() {
  showingOnboarding_ = true;
  changed();
}

void PermissionPageModel::onboardingClosed() {
  // Cleared first, so the one notification sent by recheck covers both the closed sheet and the
  // new states.
  showingOnboarding_ = false;
  recheck();
}

void PermissionPageModel::changed() const {
  if (onChange) onChange();
}

}  // namespace brevanto::settings
