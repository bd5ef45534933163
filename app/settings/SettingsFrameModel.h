#pragma once

// Which pages the settings window has, in which order, under which label
// and icon. The developer page is there only while developer mode is on;
// the window hears of a change at once and adds or removes that tab while
// it stays open. The frame stores no setting and calls no operation.
// Main thread only.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "app/environment/DeveloperMode.h"

namespace brevanto::settings {

enum class SettingsTab { input, voice, model, account, dictionary, permission, developer };

struct SettingsTabItem {
  SettingsTab tab;
  std::string_view label;
  // A freedesktop icon name (the Adwaita theme has each).
  std::string_view iconName;
  friend bool operator==(const SettingsTabItem&, const SettingsTabItem&) = default;
};

class SettingsFrameModel {
 public:
  // The window's fixed size, whichever page is shown.
  static constexpr int width = 480;
  static constexpr int height = 460;

  using TabsObserver = std::function<void(const std::vector<SettingsTabItem>& tabs)>;

  explicit SettingsFrameModel(DeveloperMode& developerMode);
  SettingsFrameModel(const SettingsFrameModel&) = delete;
  SettingsFrameModel& operator=(const SettingsFrameModel&) = delete;

  // The tabs shown now, the first shown when the window opens.
  const std::vector<SettingsTabItem>& tabs() const noexcept { return state_->tabs; }
  // Told the new list each time developer mode adds or removes its tab.
  void observeTabs(TabsObserver observer) { state_->observers.push_back(std::move(observer)); }

  static const SettingsTabItem& item(SettingsTab tab);

 private:
  struct State {
    std::vector<SettingsTabItem> tabs;
    std::vector<TabsObserver> observers;
    void rebuild(bool developerModeOn);
  };
  // The developer switch cannot forget an observer, so it holds this only
  // weakly: a frame closed before the switch changes is simply not told.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace brevanto::settings
