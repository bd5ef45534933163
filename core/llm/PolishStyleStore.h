#pragma once

// The user's polish styles, the selected one and the removed built-in
// styles, kept in styles.json (version 3) in the app's own folder under
// Application Support. Reading is forgiving: an unreadable file counts as
// none and the built-in styles are offered. Every change is saved at once,
// atomically (a temporary file in the same folder, synced, then renamed;
// the folder 0700 and the file 0600); an unreadable file is set aside
// beside it before it is first replaced. A failed save keeps the change in
// memory and logs the errno name only. Main thread only.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/llm/PolishStyle.h"

namespace brevanto {

class PolishStyleStore {
 public:
  static const std::set<std::string, std::less<>>& retiredPresetIDs();
  // <Application Support>/<bundle id>/styles.json.
  static std::filesystem::path applicationSupportDefault(std::string_view bundleID);

  explicit PolishStyleStore(std::filesystem::path fileURL);

  const std::vector<PolishStyle>& styles() const noexcept { return styles_; }
  const std::string& selectedID() const noexcept { return selectedID_; }
  PolishStyle selected() const;
  std::vector<PolishStyle> deletedPresets() const;
  const std::filesystem::path& fileURL() const noexcept { return fileURL_; }

  void select(std::string_view id);
  void update(const PolishStyle& style);
  std::optional<PolishStyle> resetToDefault(std::string_view id);
  PolishStyle addCustom(std::string name);
  // Never the last style; a removed built-in style is remembered.
  bool remove(std::string_view id);
  std::optional<PolishStyle> restorePreset(std::string_view id);

  // The document as it would be written.
  std::string encoded() const;

 private:
  PolishStyle* find(std::string_view id);
  void save();

  std::filesystem::path fileURL_;
  std::vector<PolishStyle> styles_;
  std::string selectedID_;
  std::set<std::string, std::less<>> removedPresets_;
  // The file held bytes that are not a document; set aside before it is
  // first replaced.
  bool keepUnreadableAside_ = false;
};

}  // namespace brevanto
