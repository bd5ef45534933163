#include "app/settings/LearningDataModel.h"

#include <spawn.h>
#include <sys/wait.h>

#include <system_error>
#include <utility>

extern char** environ;

namespace brevanto::settings {

const std::array<std::string_view, 5>& LearningDataModel::privacyParagraphs() {
  // What this build really does: the dictionary sync runs only while signed
  // in; the model back-ends reach the network only when chosen on the model
  // page (the selection rewrite sends the selected text the same way).
  static const std::array<std::string_view, 5> paragraphs{
      "登录账号后，个人词库里常用的词会同步到 Brevanto "
      "的服务器，这样在另一台电脑上登录也能用同一份词库；"
      "服务器上的那一份随时可以在「账号」页删除。",
      "除了登录后的词库同步，例外只有一个——你在「模型」页选了会联网的模型。选「Brevanto "
      "云端模型」时，"
      "光标附近的文字、正在打的句子和你选中要润色的文字会经我们的服务器转给模型；服务器不保存内容，"
      "只记字数用来计量。"
      "选自定义远端时，同样的文字连同你填的 API 密钥发到你自己填的地址。",
      "云端模型的候选和纠错都是模型生成的，可能有错，按不按由你。",
      "上下文读取与学习默认开启，密码框等安全输入场景强制排除，永不读取、永不学习。",
      "学习只保存不超过 20 "
      "个字符的短片段，从不保存完整字段内容；这些片段只存在这台电脑上，随时可以在上面一键清除。",
  };
  return paragraphs;
}

LearningDataModel::LearningDataModel(DictionaryLink& link, DeveloperMode& developerMode,
                                     std::filesystem::path noticesFolder, OpenFile open)
    : link_(link),
      developerMode_(developerMode),
      noticesFolder_(std::move(noticesFolder)),
      open_(open ? std::move(open) : OpenFile(openWithDesktop)) {}

void LearningDataModel::requestClear() {
  if (isClearing_) return;
  confirming_ = true;
  changed();
}

void LearningDataModel::cancelClear() {
  confirming_ = false;
  changed();
}

void LearningDataModel::confirmClear() {
  confirming_ = false;
  if (isClearing_) return;
  isClearing_ = true;
  clearResult_.reset();
  changed();
  link_.clearLearningData([this, alive = alive_](LinkResult<Done> result) {
    if (!*alive) return;
    if (result.ok()) {
      clearResult_ = "已清除。";
    } else {
      // The detail is taken now: a later switch of developer mode keeps it.
      clearResult_ = "没能清除，再试一次。";
      if (developerMode_.isOn()) *clearResult_ += "（" + result.error + "）";
    }
    isClearing_ = false;
    changed();
  });
}

std::optional<std::string> LearningDataModel::sourcesLine() {
  if (!developerMode_.isOn()) return std::nullopt;
  // Fixed for the engine's life: asked once.
  if (!sources_) sources_ = link_.lexiconSources();
  return "这一份装的是：" + *sources_;
}

std::optional<std::filesystem::path> LearningDataModel::noticesFile() const {
  const std::filesystem::path file = noticesFolder_ / std::string(noticesFileName);
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

void LearningDataModel::openThirdPartyNotices() {
  if (const auto file = noticesFile()) open_(*file);
}

void LearningDataModel::setPrivacyExpanded(bool expanded) {
  privacyExpanded_ = expanded;
  changed();
}

bool LearningDataModel::openWithDesktop(const std::filesystem::path& file) {
  const std::string path = file.string();
  char program[] = "gio";
  char verb[] = "open";
  std::string argument = path;
  char* argv[] = {program, verb, argument.data(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, program, nullptr, nullptr, argv, environ) != 0) return false;
  // gio returns once the handler is started; reap it so no zombie stays.
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace brevanto::settings
