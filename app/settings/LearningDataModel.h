#pragma once

// The dictionary page's three lower sections: clearing all learning data
// (after a confirmation; a running engine drops its learned boosts at
// once), where the shipped lexicon data comes from with its notices file,
// and the privacy notes, which say what this build reads, keeps and sends.

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/environment/DeveloperMode.h"
#include "app/settings/DictionaryLink.h"

namespace brevanto::settings {

class LearningDataModel {
 public:
  // Opens a file in the user's application for it; false when nothing could
  // be started.
  using OpenFile = std::function<bool(const std::filesystem::path& file)>;

  static constexpr std::string_view learningHeading = "学习数据";
  static constexpr std::string_view clearButton = "清除学习数据";
  static constexpr std::string_view learningCaption =
      "清除后，本地学习到的用词习惯立即失效且不可恢复；本机词库（只读）不受影响。";
  static constexpr std::string_view confirmTitle = "确认清除学习数据？";
  static constexpr std::string_view confirmMessage = "此操作不可撤销。";
  static constexpr std::string_view confirmButton = "清除";
  static constexpr std::string_view cancelButton = "取消";
  static constexpr std::string_view sourcesHeading = "词库出处";
  static constexpr std::string_view noticesButton = "第三方许可…";
  static constexpr std::string_view sourcesCaption =
      "本机词库、读音和词频来自几个开源项目，还有中文维基百科；完整清单和许可证在「第三方许可」里"
      "。";
  static constexpr std::string_view noticesFileName = "THIRD-PARTY-NOTICES.txt";
  static constexpr std::string_view privacyHeading = "隐私";
  static constexpr std::string_view privacySummary =
      "默认全部处理都在本地：不联网、不上传、无遥测。";
  static const std::array<std::string_view, 5>& privacyParagraphs();

  // `noticesFolder`: where the notices file is looked for (the shipped
  // resources); `open`: none opens with `gio open`.
  LearningDataModel(DictionaryLink& link, DeveloperMode& developerMode,
                    std::filesystem::path noticesFolder, OpenFile open = {});

  // Clearing.
  bool isClearing() const noexcept { return isClearing_; }
  bool clearEnabled() const noexcept { return !isClearing_; }
  const std::optional<std::string>& clearResult() const noexcept { return clearResult_; }
  bool confirming() const noexcept { return confirming_; }
  void requestClear();
  void cancelClear();
  // "清除" in the dialog.
  void confirmClear();

  // The developer line ("这一份装的是：…"), only in developer mode.
  std::optional<std::string> sourcesLine();
  // The notices file, none when the installation lacks it (the button then
  // does nothing).
  std::optional<std::filesystem::path> noticesFile() const;
  void openThirdPartyNotices();

  // The privacy notes start collapsed; only the user's control changes it.
  bool privacyExpanded() const noexcept { return privacyExpanded_; }
  void setPrivacyExpanded(bool expanded);

  // Opens `file` with `gio open`, without a shell.
  static bool openWithDesktop(const std::filesystem::path& file);

  std::function<void()> onChange;

 private:
  void changed() const {
    if (onChange) onChange();
  }

  DictionaryLink& link_;
  DeveloperMode& developerMode_;
  std::filesystem::path noticesFolder_;
  OpenFile open_;
  bool isClearing_ = false;
  bool confirming_ = false;
  std::optional<std::string> clearResult_;
  std::optional<std::string> sources_;
  bool privacyExpanded_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~LearningDataModel() { *alive_ = false; }
  LearningDataModel(const LearningDataModel&) = delete;
  LearningDataModel& operator=(const LearningDataModel&) = delete;
};

}  // namespace brevanto::settings
