#pragma once

// The permission tab: the accessibility and input-method sections over
// PermissionPageModel, the version stamp in the footer, and the onboarding
// sheet as a dialog.

#include <memory>

#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

std::unique_ptr<SettingsPageView> makePermissionView(SettingsContext& context);

}  // namespace brevanto::settings
