#pragma once

// Where model snapshots are kept and looked up. Every function computes its
// answer anew from the environment and creates no folder.
//
// - The writable cache: <Application Support>/<bundle id>/models; a model's
//   snapshot lies below it in "models/<org>/<model>".
// - The Hugging Face hub cache (read only): $HF_HUB_CACHE, else $HF_HOME/hub,
//   else $XDG_CACHE_HOME/huggingface/hub, else ~/.cache/huggingface/hub, so
//   models fetched with the usual Hugging Face tools are found.
// - The Documents lookup folder (read only): the XDG documents folder (as
//   xdg-user-dir DOCUMENTS names it), else ~/Documents, then "huggingface".

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto::llm::MLXModelPaths {

// Fixed, so the folder name never depends on the running program.
inline constexpr std::string_view bundleID = "org.brevanto.inputmethod.Brevanto";

// The system folders the paths derive from; absent where the system has none.
struct Folders {
  std::optional<std::filesystem::path> applicationSupport;
  std::optional<std::filesystem::path> documents;
  std::filesystem::path home;
  std::optional<std::filesystem::path> hubCacheOverride;  // HF_HUB_CACHE
  std::optional<std::filesystem::path> hfHome;            // HF_HOME
  std::optional<std::filesystem::path> xdgCacheHome;      // XDG_CACHE_HOME
  std::filesystem::path temporary;
};

using EnvironmentLookup = std::function<std::optional<std::string>(const char*)>;

// Reads the folders from the process environment (or `lookup`) and the
// user-dirs file of the XDG configuration folder.
Folders systemFolders();
Folders systemFolders(const EnvironmentLookup& lookup);

std::filesystem::path defaultCacheDirectory(const Folders& folders);
std::filesystem::path huggingFaceHubCache(const Folders& folders);
std::filesystem::path documentsHuggingFaceCache(const Folders& folders);

std::filesystem::path defaultCacheDirectory();
std::filesystem::path huggingFaceHubCache();
std::filesystem::path documentsHuggingFaceCache();

}  // namespace brevanto::llm::MLXModelPaths
