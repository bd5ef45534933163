/*
 * Filters one fixed table of tabs by the developer switch and hands observers the new list when
 * the switch changes. The table's order is the order shown, and rebuild keeps it by refilling the
 * list from the start.
 */
#include "app/settings/SettingsFrameModel.h"

#include <array>

namespace brevanto::settings {
namespace {

constexpr std::array<SettingsTabItem, 7> allTabs = {{
    {SettingsTab::input, "输入", "input-keyboard-symbolic"},
    {SettingsTab::voice, "语音", "audio-input-microphone-symbolic"},
    {SettingsTab::model, "模型", "computer-symbolic"},
    {SettingsTab::account, "账号", "avatar-default-symbolic"},
    {SettingsTab::dictionary, "词典", "accessories-dictionary-symbolic"},
    {SettingsTab::permission, "权限", "security-high-symbolic"},
    {SettingsTab::developer, "开发者", "applications-engineering-symbolic"},
}};

}  // namespace

SettingsFrameModel::SettingsFrameModel(DeveloperMode& developerMode) {
  state_->rebuild(developerMode.isOn());
  developerMode.observe([weak = std::weak_ptr<State>(state_)](const bool& on) {
    // The locked pointer keeps the state alive while the observers run, even if one of them
    // destroys the frame.
    const std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    state->rebuild(on);
    for (const TabsObserver& observer : state->observers) observer(state->tabs);
  });
}

const SettingsTabItem& SettingsFrameModel::item(SettingsTab tab) {
  for (const SettingsTabItem& each : allTabs) {
    if (each.tab == tab) return each;
  }
  // Reached only for a value that is not in the table; the reference must point somewhere, so the
  // input tab is returned.
  return allTabs.front();
}

void SettingsFrameModel::State::rebuild(bool developerModeOn) {
  tabs.clear();
  for (const SettingsTabItem& each : allTabs) {
    if (each.tab == SettingsTab::developer && !developerModeOn) continue;
    tabs.push_back(each);
  }
}

}  // namespace brevanto::settings
