/*
 * Works out the per-user folders from the XDG variables, with fallbacks under the home folder. The
 * functions only compose paths: nothing is created or checked on disk, and the environment is read
 * again on each call.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/BundleIdentifier.h"

namespace brevanto::platform {
namespace {

// An empty HOME counts as unset; the password database comes next, and "/" is the last resort, so
// the result is not empty.
std::filesystem::path homeDirectory() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

// XDG base directories must be absolute; a relative value is ignored.
std::filesystem::path xdgDirectory(const char* variable, const char* fallback) {
  // Testing the first character also rejects an empty value.
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return value;
  return homeDirectory() / fallback;
}

}  // namespace

std::filesystem::path applicationSupportDirectory() { return xdgDirectory("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path appDataDirectory() {
  return applicationSupportDirectory() / std::string(kBundleIdentifier);
}

std::filesystem::path lexiconOverrideDirectory() { return applicationSupportDirectory() / "Brevanto"; }

std::filesystem::path userDefaultsPath() {
  return xdgDirectory("XDG_CONFIG_HOME", ".config") / std::string(kBundleIdentifier) / "defaults.json";
}

}  // namespace brevanto::platform
