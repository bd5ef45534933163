#pragma once

// The sheet that walks the user through adding the input method to the
// desktop's input sources by hand, in four fixed steps, with one button
// that opens the desktop's input-source settings. It keeps no state; the
// texts follow what this desktop has (GNOME, the IBus preferences, neither).

#include <optional>
#include <string>
#include <vector>

#include "app/settings/ProgramLauncher.h"
#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

class OnboardingModel {
 public:
  struct Step {
    int id = 0;
    std::string title;
    std::string detail;
    std::string iconName;
    // "1. 打开输入源设置"
    std::string firstLine() const { return std::to_string(id) + ". " + title; }
  };

  static constexpr std::string_view heading = "把 Brevanto 添加为系统输入法";
  static constexpr std::string_view subtitle = "一次性设置，四步做完。已经装过的话，照着走一遍也能把没生效的那一步补上。";

  explicit OnboardingModel(SettingsContext& context) : context_(context) {}

  // The steps as they are on a desktop with these input-source settings.
  static const std::vector<Step>& steps(InputSourceSettings settings);
  // This desktop's.
  InputSourceSettings settings() const;
  // The footer button's title; none where there is nothing to open.
  static std::optional<std::string> settingsButton(InputSourceSettings settings);
  // GNOME's keyboard settings (where its input sources are), else the
  // IBus preferences; false when neither could be started (nothing is
  // shown for it).
  bool openInputSourceSettings();

 private:
  SettingsContext& context_;
};

}  // namespace brevanto::settings
