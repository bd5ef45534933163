#pragma once

#include <filesystem>

namespace brevanto::platform {

// $XDG_DATA_HOME, default ~/.local/share: the Application Support folder.
std::filesystem::path applicationSupportDirectory();
// The app's own folder, named after the bundle identifier.
std::filesystem::path appDataDirectory();
// Lexicon override folder, named after the product: <support>/Brevanto.
std::filesystem::path lexiconOverrideDirectory();
// $XDG_CONFIG_HOME/<bundle id>/defaults.json (config home default ~/.config).
std::filesystem::path userDefaultsPath();

}  // namespace brevanto::platform
