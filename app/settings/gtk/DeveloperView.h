#pragma once

// The developer tab over DeveloperPageModel.

#include <memory>

#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

std::unique_ptr<SettingsPageView> makeDeveloperView(SettingsContext& context);

}  // namespace brevanto::settings
