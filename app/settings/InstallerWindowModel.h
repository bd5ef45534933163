#pragma once

// The installer window, the settings program's first screen while Brevanto
// is not installed: it explains what installing does, runs the installer
// (copy the engine into the user's install folder, make IBus read its
// component, enable it), then checks once a second whether IBus has the
// engine enabled. After 10 seconds without that it says it is still
// waiting, keeps checking and offers to ask IBus again; once enabled it
// says how to start typing. The install and every check talk to IBus and
// the file system, so they run off the main loop; their results come back
// on it. Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ibus/IBusRegistrationState.h"
#include "app/ibus/InputSourceInstaller.h"
#include "app/settings/BackgroundCalls.h"
#include "app/settings/PageTimer.h"
#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

// What the window asks of the installer; tests give their own.
struct InstallerOperations {
  // The install folder, shown before anything is copied.
  std::filesystem::path destination;
  // Throws InstallError, or any other error (a failed copy step).
  std::function<InstallReport()> install;
  std::function<IBusRegistrationState()> registration;
  // Asks IBus to enable the engine (the parent, then the mode).
  std::function<void()> enableBoth;
  std::function<void()> select;

  // The engine beside this program (the build tree or a `make install`
  // folder), installed for the current user.
  static InstallerOperations forEngineBeside(const std::filesystem::path& programFolder);
  // Over an installer made elsewhere (tests: a fake IBus).
  static InstallerOperations over(std::shared_ptr<const InputSourceInstaller> installer);
};

// Whether the settings program opens on the installer: not when it runs
// from an installed copy, when ibus-daemon lists the engine from an
// installed component, or when an engine already answers on the session
// bus (it is in use, wherever it came from).
bool needsInstall(const std::filesystem::path& programPath, const std::filesystem::path& homeDirectory,
                  const std::optional<IBusRegistrationState>& registration, bool engineAnswers);

struct InstallerPhase {
  enum class Kind { ready, installing, waitingForConsent, consentTimedOut, done, failed };
  Kind kind = Kind::ready;
  // waitingForConsent, consentTimedOut, done.
  InstallReport report;
  // waitingForConsent: seconds since the current poll began.
  double elapsed = 0;
  // failed.
  std::string message;
  std::string detail;
};

enum class InstallerAction { install, retryEnable, quit, selectNow, openInputSourceSettings, finish, retry };

struct InstallerButton {
  std::string title;
  InstallerAction action;
  // Return presses it.
  bool isDefault = false;
  // The one action that moves the user forward.
  bool prominent = false;
  // After the row's flexible space.
  bool trailing = false;
  friend bool operator==(const InstallerButton&, const InstallerButton&) = default;
};

// One piece of a phase's content, top to bottom.
struct InstallerBlock {
  enum class Kind {
    text,      // a wrapping text in `style`
    headline,  // a label with an icon in the headline font, in `tone`
    bullet,    // an icon in the accent colour, then a wrapping callout text
    progress,  // a bar at `fraction`
    spinner,   // a small spinner beside `text`
    raw,       // selectable monospaced caption lines (`text`, one per line)
    buttons,   // a row of `buttons`
  };
  enum class Style { callout, calloutBold, calloutSecondary, selectableCallout };
  enum class Tone { plain, green, red };
  Kind kind = Kind::text;
  std::string text;
  std::string iconName;
  Style style = Style::callout;
  Tone tone = Tone::plain;
  double fraction = 0;
  // Leading indent in pixels (the rows under a bullet).
  int indent = 0;
  std::vector<InstallerButton> buttons;
};

class InstallerWindowModel {
 public:
  static constexpr std::string_view title = "安装 Brevanto";
  static constexpr std::string_view subtitle = "会纠错的双拼输入法 · 第一个候选是改好错别字的整句";
  static constexpr int width = 520;
  static constexpr auto pollInterval = std::chrono::seconds(1);
  static constexpr auto consentLimit = std::chrono::seconds(10);

  InstallerWindowModel(SettingsContext& context, InstallerOperations operations);
  ~InstallerWindowModel();
  InstallerWindowModel(const InstallerWindowModel&) = delete;
  InstallerWindowModel& operator=(const InstallerWindowModel&) = delete;

  const InstallerPhase& phase() const noexcept { return phase_; }
  // Whether the next check of the consent poll is waiting for its second.
  bool awaitsNextCheck() const noexcept { return nextCheck_.isPending(); }
  std::vector<InstallerBlock> content() const;
  // The row at the foot of the window.
  std::vector<InstallerButton> buttons() const;
  void press(InstallerAction action);

  void install();
  // Replaces the running consent poll with a new one, counted from now.
  void startConsentPoll(InstallReport report);

  // Told after every change of what the window shows.
  std::function<void()> onChange;
  // "退出" and "完成": the window closes and the program ends.
  std::function<void()> onQuit;

 private:
  void check(std::uint64_t poll);
  void setPhase(InstallerPhase phase);
  void changed() const;

  SettingsContext& context_;
  std::shared_ptr<InstallerOperations> operations_;
  InstallerPhase phase_;
  // Bumped by every new poll; a check's result counts only for its own.
  std::uint64_t poll_ = 0;
  runtime::Clock::Instant pollStart_{};
  PageTimer nextCheck_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last: its tasks end before what they use goes.
  BackgroundCalls calls_;
};

}  // namespace brevanto::settings
