#pragma once

// The account tab over AccountPageModel, with the sign-in sheet as a
// dialog.

#include <memory>

#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

std::unique_ptr<SettingsPageView> makeAccountView(SettingsContext& context);

}  // namespace brevanto::settings
