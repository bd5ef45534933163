#pragma once

// The developer tab: the raw state the model back-end and the hosted
// service report, the data folder, the command that follows the engine's
// log (with a copy button that reads "已复制" for two seconds), three
// switches that other parts read from the user defaults, and the button
// that turns developer mode off. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/settings/DeveloperLink.h"
#include "app/settings/PageTimer.h"
#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

class DeveloperPageModel {
 public:
  struct Switch {
    std::string_view key;
    bool absent;  // what a missing or non-Boolean value reads as
  };
  static constexpr Switch ruvoRanking{"BrevantoRuvoRanking", false};
  static constexpr Switch glassActive{"BrevantoGlassActiveAppearance", true};
  static constexpr Switch glassPieces{"BrevantoGlassPieces", false};
  static constexpr runtime::Clock::Duration copiedDuration = std::chrono::seconds(2);
  // The engine's log when the daemon starts it (unless $BREVANTO_LOG_FILE
  // names another file).
  static constexpr std::string_view engineLogName = "engine.log";

  struct DetailRow {
    std::string name;
    std::string value;
    friend bool operator==(const DetailRow&, const DetailRow&) = default;
  };

  explicit DeveloperPageModel(SettingsContext& context);

  // Refreshes the back-end's status once (as "重新读一次状态" does).
  void appeared();
  void rereadStatus();

  // "后端", "可用性", "模型".
  std::vector<DetailRow> backendRows() const;
  const std::string& statusLine() const noexcept { return status_.statusLine; }
  // "地址", "环境" and, with a custom endpoint, "自定义远端".
  std::vector<DetailRow> serverRows() const;
  // The data folder with the home folder as "~".
  std::string dataFolderText() const;
  void openDataFolder();

  const std::string& logCommand() const noexcept { return logCommand_; }
  std::string copyButtonTitle() const { return copied_ ? "已复制" : "复制命令"; }
  bool copied() const noexcept { return copied_; }
  void copyLogCommand();
  // What puts a text on the clipboard (the view's); none: nothing is put.
  std::function<void(const std::string&)> copyToClipboard;

  bool switchValue(const Switch& which) const;
  void setSwitch(const Switch& which, bool on);

  // Soon after, on the loop (the page goes away with it).
  void turnOffDeveloperMode();
  // The note under the switch-off button, with the number of taps.
  static std::string reopenNote();

  std::function<void()> onChange;

 private:
  void changed() const;

  SettingsContext& context_;
  DeveloperLink link_;
  DeveloperStatus status_;
  std::string logCommand_;
  bool copied_ = false;
  PageTimer copiedTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// "~/…" for a path under the home folder, else the path itself.
std::string abbreviatedWithTilde(const std::filesystem::path& path);
// The command that follows a log file as it grows.
std::string logFollowCommand(const std::filesystem::path& logFile);

}  // namespace brevanto::settings
