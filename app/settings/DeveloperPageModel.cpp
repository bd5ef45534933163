/*
 * Holds the developer page's state and turns it into rows, a log command and switch values. The
 * status starts from the stored settings and is replaced when the link answers; each replacement,
 * switch change or copy-title change calls onChange so the view can read the model again. Switches
 * are read from the defaults on demand, not cached here.
 */
#include "app/settings/DeveloperPageModel.h"

#include <glib.h>

#include <cstdlib>

#include "app/settings/AppFolder.h"
#include "app/settings/ProgramLauncher.h"

namespace brevanto::settings {

std::string abbreviatedWithTilde(const std::filesystem::path& path) {
  const char* home = std::getenv("HOME");
  const std::string text = path.string();
  if (home == nullptr || *home == '\0') return text;
  // Trailing slashes are removed so that "/home/a/" and "/home/a" behave alike; a lone "/" is
  // kept.
  std::string prefix = home;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (text == prefix) return "~";
  // The slash after the prefix must be checked too: with the home folder "/home/a", "/home/a/x"
  // becomes "~/x", but "/home/ab" stays as it is.
  if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] == '/') {
    return "~" + text.substr(prefix.size());
  }
  return text;
}

std::string logFollowCommand(const std::filesystem::path& logFile) {
  const std::string path = logFile.string();
  // Plain paths stay readable; anything a shell would split is quoted.
  if (path.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
      std::string::npos) {
    return "tail -F " + path;
  }
  // g_shell_quote returns newly allocated text, which has to be copied into the command before
  // g_free releases it.
  gchar* quoted = g_shell_quote(path.c_str());
  std::string command = std::string("tail -F ") + quoted;
  g_free(quoted);
  return command;
}

namespace {

// The file the engine logs to: the one $BREVANTO_LOG_FILE names (the engine
// started from this environment writes there), else the data folder's.
std::filesystem::path engineLogFile(const SettingsContext& context) {
  if (const char* file = std::getenv("BREVANTO_LOG_FILE"); file != nullptr && *file != '\0') return file;
  return appFolderOf(context) / DeveloperPageModel::engineLogName;
}

}  // namespace

// The log command is computed once here, so a later change of the environment variable does not
// alter it.
DeveloperPageModel::DeveloperPageModel(SettingsContext& context)
    : context_(context),
      link_(context),
      status_(DeveloperLink::storedStatus(context)),
      logCommand_(logFollowCommand(engineLogFile(context))),
      copiedTimer_(context.loop) {}

void DeveloperPageModel::appeared() { rereadStatus(); }

void DeveloperPageModel::rereadStatus() {
  // The reply may come after the page is gone. The weak pointer expires with the model, and it
  // must be tested before any member is touched.
  link_.refreshStatus([this, alive = std::weak_ptr<bool>(alive_)](DeveloperStatus status) {
    if (alive.expired()) return;
    status_ = std::move(status);
    changed();
  });
}

std::vector<DeveloperPageModel::DetailRow> DeveloperPageModel::backendRows() const {
  return {{"后端", status_.backend},
          {"可用性", status_.availability},
          {"模型", status_.modelName.value_or("—")}};
}

std::vector<DeveloperPageModel::DetailRow> DeveloperPageModel::serverRows() const {
  std::vector<DetailRow> rows{{"地址", status_.hostedBaseURL},
                              {"环境", status_.hostedLabel ? "测试（" + *status_.hostedLabel + "）" : "正式"}};
  if (!status_.remoteBaseURL.empty()) rows.push_back({"自定义远端", status_.remoteBaseURL});
  return rows;
}

std::string DeveloperPageModel::dataFolderText() const { return abbreviatedWithTilde(appFolderOf(context_)); }

void DeveloperPageModel::openDataFolder() { openFolder(launcherOf(context_), appFolderOf(context_).string()); }

void DeveloperPageModel::copyLogCommand() {
  if (copyToClipboard) copyToClipboard(logCommand_);
  // A press while the title still reads "已复制" copies again but keeps the
  // first press's two seconds.
  if (copied_) return;
  copied_ = true;
  copiedTimer_.start(copiedDuration, [this] {
    copied_ = false;
    changed();
  });
  changed();
}

// A missing value reads as the switch's own default: true for glassActive, false for glassPieces.
bool DeveloperPageModel::switchValue(const Switch& which) const {
  return context_.defaults.boolean(which.key).value_or(which.absent);
}

void DeveloperPageModel::setSwitch(const Switch& which, bool on) {
  context_.defaults.setBoolean(which.key, on);
  changed();
}

void DeveloperPageModel::turnOffDeveloperMode() {
  // The page goes with the switch: not while its own button's press is
  // still being handled.
  context_.loop.post([&context = context_] {
    context.developerMode.setOn(false);
    DeveloperLink(context).tellEngine(false);
  });
}

std::string DeveloperPageModel::reopenNote() {
  return "关掉之后，这一页会消失，界面回到不显示任何标识符的样子。要再打开：「权限」页底部的版本号上连点 " +
         std::to_string(DeveloperMode::tapsToToggle) + " 次。";
}

void DeveloperPageModel::changed() const {
  if (onChange) onChange();
}

}  // namespace brevanto::settings
