#include "app/settings/gtk/SettingsPages.h"

#include "app/settings/gtk/AccountView.h"
#include "app/settings/gtk/DeveloperView.h"
#include "app/settings/gtk/DictionaryPageView.h"
#include "app/settings/gtk/InputPageView.h"
#include "app/settings/gtk/ModelPageView.h"
#include "app/settings/gtk/PermissionView.h"
#include "app/settings/gtk/VoicePageView.h"

namespace brevanto::settings {

// One line per tab, so that each page's own change replaces only its line.
SettingsPageFactory settingsPageFactory(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::input: return &makeInputPageView;
    case SettingsTab::voice: return &makeVoicePageView;
    case SettingsTab::model: return &makeModelPageView;
    case SettingsTab::account: return &makeAccountView;
    case SettingsTab::dictionary: return &makeDictionaryPageView;
    case SettingsTab::permission: return &makePermissionView;
    case SettingsTab::developer: return &makeDeveloperView;
  }
  return &makeInputPageView;  // not reached: every tab has its page
}

}  // namespace brevanto::settings
