#pragma once

// The input tab: the three typing switches and the polish style section
// (the list, its buttons, the name alert and the style editor).

#include <memory>

#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

std::unique_ptr<SettingsPageView> makeInputPageView(SettingsContext& context);

}  // namespace brevanto::settings
