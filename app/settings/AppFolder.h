#pragma once

// The folder of this app's own data inside the context's Application
// Support folder: the user dictionary, the secrets, the styles and the
// engine's log live there.

#include <filesystem>

#include "app/settings/SettingsContext.h"
#include "platform/BundleIdentifier.h"

namespace brevanto::settings {

inline std::filesystem::path appFolderOf(const SettingsContext& context) {
  return context.dataFolder / platform::kBundleIdentifier;
}

}  // namespace brevanto::settings
