#include "app/settings/gtk/SettingsPages.h"

#include "app/settings/gtk/AccountView.h"
#include "app/settings/gtk/DeveloperView.h"
#include "app/settings/gtk/PermissionView.h"
#include "app/settings/gtk/PlaceholderPageView.h"

namespace brevanto::settings {

// One line per tab, so that each page's own change replaces only its line.
SettingsPageFactory settingsPageFactory(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::input: return &makePlaceholderPageView<SettingsTab::input>;
    case SettingsTab::voice: return &makePlaceholderPageView<SettingsTab::voice>;
    case SettingsTab::model: return &makePlaceholderPageView<SettingsTab::model>;
    case SettingsTab::account: return &makeAccountView;
    case SettingsTab::dictionary: return &makePlaceholderPageView<SettingsTab::dictionary>;
    case SettingsTab::permission: return &makePermissionView;
    case SettingsTab::developer: return &makeDeveloperView;
  }
  return &makePlaceholderPageView<SettingsTab::input>;
}

}  // namespace brevanto::settings
