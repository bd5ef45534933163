#pragma once

// The page each tab of the settings window shows.

#include "app/settings/SettingsFrameModel.h"
#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

SettingsPageFactory settingsPageFactory(SettingsTab tab);

}  // namespace brevanto::settings
