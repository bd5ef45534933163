#pragma once

// A tab whose page is not built yet: one plain line in the page's place.

#include <memory>
#include <string_view>

#include "app/settings/SettingsFrameModel.h"
#include "app/settings/gtk/SettingsPageView.h"

namespace brevanto::settings {

std::string_view placeholderText(SettingsTab tab);
std::unique_ptr<SettingsPageView> makePlaceholderView(std::string_view text);

// The factory shape the page table wants, one per tab.
template <SettingsTab tab>
std::unique_ptr<SettingsPageView> makePlaceholderPageView(SettingsContext&) {
  return makePlaceholderView(placeholderText(tab));
}

}  // namespace brevanto::settings
