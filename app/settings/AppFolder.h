#pragma once

// The folder of this app's own data ($XDG_DATA_HOME/<bundle id>): the user
// dictionary, the secrets, the styles and the engine's log live there. The
// context's data folder is that folder.

#include <filesystem>

#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

inline std::filesystem::path appFolderOf(const SettingsContext& context) {
  return context.dataFolder;
}

}  // namespace brevanto::settings
