#pragma once

// The permission tab: whether other applications' fields can be read (the
// desktop's accessibility bus, AT-SPI, answers) and whether IBus knows the
// input method, has it among its input sources and uses it now. Both are
// read again when the page appears, when the program becomes active, when
// the onboarding sheet closes and on "重新检查". The buttons open the
// desktop's own settings. In developer mode the raw registration line is
// shown. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/ibus/IBusRegistrationState.h"
#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

// What the page reads of the desktop; tests give their own.
struct PermissionChecks {
  std::function<bool()> accessibilityReachable;
  std::function<IBusRegistrationState()> registration;

  // AT-SPI and the running ibus-daemon.
  static PermissionChecks system();
};

// How a setup state looks: a label with its icon and colour, and the
// explanation under it.
struct SetupState {
  enum class Tone { done, mustAct };
  std::string label;
  std::string iconName;
  Tone tone = Tone::mustAct;
  std::string explanation;
  friend bool operator==(const SetupState&, const SetupState&) = default;
};

class PermissionPageModel {
 public:
  enum class InstallStatus { ready, notEnabled, notRegistered };
  struct InstallSnapshot {
    InstallStatus status = InstallStatus::notRegistered;
    std::string verifyLine;
    friend bool operator==(const InstallSnapshot&, const InstallSnapshot&) = default;
  };

  static constexpr std::string_view checkingText = "正在检查输入法在系统里的状态…";

  static InstallSnapshot snapshot(const IBusRegistrationState& state);

  PermissionPageModel(SettingsContext& context, PermissionChecks checks = PermissionChecks::system());

  bool isReachable() const noexcept { return reachable_; }
  SetupState accessibilityState() const;
  // The controls of the unreachable state: the button that opens the
  // desktop's accessibility settings and its hint.
  bool showsRequestButton() const noexcept { return !reachable_; }
  static std::string requestHint();

  // Absent until the first check.
  const std::optional<InstallSnapshot>& install() const noexcept { return install_; }
  std::optional<SetupState> installState() const;
  // Only in developer mode, once checked.
  std::optional<std::string> verifyLine() const;

  void appeared() { recheck(); }
  void becameActive() { recheck(); }
  void recheck();
  // Reads the bus again and, while it still does not answer, opens the
  // desktop's accessibility settings.
  void request();

  bool isShowingOnboarding() const noexcept { return showingOnboarding_; }
  void showOnboarding();
  // However the sheet closed: both states are read again.
  void onboardingClosed();

  std::function<void()> onChange;

 private:
  void changed() const;

  SettingsContext& context_;
  PermissionChecks checks_;
  bool reachable_;
  std::optional<InstallSnapshot> install_;
  bool showingOnboarding_ = false;
};

}  // namespace brevanto::settings
