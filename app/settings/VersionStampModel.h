#pragma once

// The name and version at the foot of the permission page, and the door to
// developer mode: every tap goes to DeveloperMode, whose answer becomes the
// hint under the stamp ("再点 3 次开启开发者工具", "开发者工具已开启"). The
// hint goes 2.5 seconds after the last tap; every tap restarts the wait.
// Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "app/settings/PageTimer.h"
#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

// What the build says about itself; empty fields are unknown.
struct BuildInfo {
  std::string name;
  std::string version;
  std::string build;

  // This program's own (the project version and build number of the build).
  static BuildInfo current();
};

class VersionStampModel {
 public:
  static constexpr runtime::Clock::Duration hintDuration = std::chrono::milliseconds(2500);

  // "Brevanto 1.0（7）"; the name alone without a version, even with a
  // build; "Brevanto" when the name is unknown.
  static std::string stamp(const BuildInfo& info);

  explicit VersionStampModel(SettingsContext& context, BuildInfo info = BuildInfo::current());

  const std::string& stampText() const noexcept { return stamp_; }
  const std::optional<std::string>& hint() const noexcept { return hint_; }
  void tap();

  // Told after every change of the hint.
  std::function<void()> onChange;

 private:
  void changed() const;

  SettingsContext& context_;
  std::string stamp_;
  std::optional<std::string> hint_;
  PageTimer hideTimer_;
};

}  // namespace brevanto::settings
