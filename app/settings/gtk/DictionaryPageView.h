#pragma once

// The dictionary tab: the personal word list (filter, search, chip grid,
// selection mode, the developer events table) with its word editor, then
// the learning-data, lexicon-sources and privacy sections.

#include <memory>

#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

std::unique_ptr<SettingsPageView> makeDictionaryPageView(SettingsContext& context);

}  // namespace brevanto::settings
