/*
 * Works out where models are stored and where other tools' snapshots may lie. An environment
 * lookup is turned into a Folders value, with the password database and fixed paths as fallbacks,
 * and the path functions then choose from that value alone. The overloads without arguments read
 * the environment afresh on each call.
 */
#include "llm/models/MLXModelPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace brevanto::llm::MLXModelPaths {
namespace {

std::optional<std::filesystem::path> absoluteValue(const EnvironmentLookup& lookup, const char* name) {
  const std::optional<std::string> value = lookup(name);
  // A relative or empty value counts as unset, so HF_HOME=cache is ignored and no result depends
  // on the working directory.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs, the file xdg-user-dir reads: a
// line XDG_DOCUMENTS_DIR="$HOME/..." or "/...". A value equal to the home
// folder means the user turned the folder off.
std::optional<std::filesystem::path> userDocumentsDirectory(const std::filesystem::path& configHome,
                                                            const std::filesystem::path& home) {
  std::ifstream in(configHome / "user-dirs.dirs");
  std::string line;
  std::optional<std::filesystem::path> found;
  while (std::getline(in, line)) {
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
    if (!line.starts_with(key)) continue;
    std::string_view value = std::string_view(line).substr(key.size());
    // The length check stops a lone quote from passing as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    std::filesystem::path path;
    if (value.starts_with("$HOME")) {
      std::string_view rest = value.substr(5);
      // Rejects a longer variable name: "$HOMEWORK/x" leaves "WORK/x", which doesn't start with a
      // slash.
      if (!rest.empty() && rest.front() != '/') continue;
      path = home.string() + std::string(rest);
    } else if (value.starts_with("/")) {
      path = std::string(value);
    } else {
      continue;
    }
    // Appending an empty component gives both sides a trailing slash, so "$HOME" and "$HOME/" both
    // match home. The last well-formed line wins, and one naming home clears an earlier result.
    found = (path / "").lexically_normal() == (home / "").lexically_normal() ? std::nullopt
                                                               : std::optional(path);
  }
  return found;
}

}  // namespace

Folders systemFolders() {
  return systemFolders([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // Building a std::string from a null pointer is undefined, so an unset variable must return
    // here.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

Folders systemFolders(const EnvironmentLookup& lookup) {
  Folders folders;
  std::optional<std::filesystem::path> home = absoluteValue(lookup, "HOME");
  if (!home) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
      home = std::filesystem::path(pw->pw_dir);
    }
  }
  // Only folders.home falls back to "/"; the local `home` stays empty, so applicationSupport is
  // not derived from the root and documents stays unset.
  folders.home = home.value_or("/");
  folders.applicationSupport = absoluteValue(lookup, "XDG_DATA_HOME");
  if (!folders.applicationSupport && home) folders.applicationSupport = *home / ".local" / "share";
  const std::filesystem::path configHome =
      absoluteValue(lookup, "XDG_CONFIG_HOME").value_or(folders.home / ".config");
  if (home) folders.documents = userDocumentsDirectory(configHome, *home);
  folders.hubCacheOverride = absoluteValue(lookup, "HF_HUB_CACHE");
  folders.hfHome = absoluteValue(lookup, "HF_HOME");
  folders.xdgCacheHome = absoluteValue(lookup, "XDG_CACHE_HOME");
  folders.temporary = absoluteValue(lookup, "TMPDIR").value_or("/tmp");
  return folders;
}

std::filesystem::path defaultCacheDirectory(const Folders& folders) {
  // With only HOME=/home/u set, the root is /home/u/.local/share; the temporary folder serves when
  // there is neither a data folder nor a home.
  const std::filesystem::path root = folders.applicationSupport.value_or(folders.temporary);
  return root / std::string(bundleID) / "models";
}

std::filesystem::path huggingFaceHubCache(const Folders& folders) {
  // The most specific setting wins. The override is used as it stands, while HF_HOME=/data/hf
  // gives /data/hf/hub.
  if (folders.hubCacheOverride) return *folders.hubCacheOverride;
  if (folders.hfHome) return *folders.hfHome / "hub";
  if (folders.xdgCacheHome) return *folders.xdgCacheHome / "huggingface" / "hub";
  return folders.home / ".cache" / "huggingface" / "hub";
}

std::filesystem::path documentsHuggingFaceCache(const Folders& folders) {
  return folders.documents.value_or(folders.home / "Documents") / "huggingface";
}

std::filesystem::path defaultCacheDirectory() { return defaultCacheDirectory(systemFolders()); }
std::filesystem::path huggingFaceHubCache() { return huggingFaceHubCache(systemFolders()); }
std::filesystem::path documentsHuggingFaceCache() { return documentsHuggingFaceCache(systemFolders()); }

}  // namespace brevanto::llm::MLXModelPaths
