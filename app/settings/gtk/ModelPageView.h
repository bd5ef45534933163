#pragma once

// The model tab's view over ModelPageModel: the back-end picker and status
// rows, the endpoint editor, the local model with its download control, and
// the rate-limit switch.

#include <memory>

#include "app/settings/SettingsContext.h"
#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

std::unique_ptr<SettingsPageView> makeModelPageView(SettingsContext& context);

}  // namespace brevanto::settings
