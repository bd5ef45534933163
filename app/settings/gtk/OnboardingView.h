#pragma once

// The onboarding sheet as a dialog over the settings window: four steps
// and the button that opens the desktop's input-source settings.

#include <gtk/gtk.h>

#include <functional>

#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

// Shows the sheet; `closed` runs once when it goes, however it was closed.
void presentOnboarding(GtkWindow* parent, SettingsContext& context, std::function<void()> closed);

}  // namespace brevanto::settings
