/*
 * Supplies the setup guide's texts and its button, chosen by which input source settings program
 * this desktop has. settings() asks the launcher for that, and its result is what steps() and
 * settingsButton() take, so the page should pass the same value to both.
 */
#include "app/settings/OnboardingModel.h"

#include "app/settings/ProgramLauncher.h"

namespace brevanto::settings {

const std::vector<OnboardingModel::Step>& OnboardingModel::steps(InputSourceSettings settings) {
  // The lists are built once and returned by reference, so callers may keep the reference.
  static const std::vector<Step> gnome{
      {1, "打开输入源设置", "点下面的「打开系统设置 ▸ 输入源」，GNOME 设置会打开键盘页，输入源列表就在最上面。",
       "emblem-system-symbolic"},
      {2, "添加简体中文", "点「+」添加输入源，在语言里选「汉语（中国）」。", "accessories-dictionary-symbolic"},
      {3, "勾选 Brevanto", "在汉语的输入法列表里选「Brevanto」，点「添加」。", "object-select-symbolic"},
      {4, "切过来打字", "从顶栏的输入法菜单选 Brevanto，或按 Super+Space 切换，就能在任意应用里打字了。",
       "input-keyboard-symbolic"},
  };
  static const std::vector<Step> ibusSetup{
      {1, "打开输入源设置", "点下面的「打开 IBus 首选项」，它打开在「常规」页，切到「输入法」页。",
       "emblem-system-symbolic"},
      {2, "添加简体中文", "点「添加」，在语言里选「汉语」。", "accessories-dictionary-symbolic"},
      {3, "勾选 Brevanto", "在汉语的输入法列表里选「Brevanto」，点「添加」。", "object-select-symbolic"},
      {4, "切过来打字", "用 IBus 的切换键（默认 Super+Space）或 IBus 面板的输入法菜单切到 Brevanto，就能在任意应用里打字了。",
       "input-keyboard-symbolic"},
  };
  // No settings program to open: the install has already enabled the
  // engine in IBus, so the steps are the commands.
  static const std::vector<Step> none{
      {1, "打开输入源设置", "这台电脑上没有 GNOME 设置，也没有 IBus 首选项（ibus-setup），不用打开什么。",
       "emblem-system-symbolic"},
      {2, "添加简体中文", "不用另外添加：安装时已经把 Brevanto 加进了 IBus 的输入法列表。", "accessories-dictionary-symbolic"},
      {3, "勾选 Brevanto", "在终端里运行 brevanto-ibus --verify，看到 mode_enabled=true 就是已经启用。",
       "object-select-symbolic"},
      {4, "切过来打字", "在终端里运行 ibus engine brevanto 切到 Brevanto，就能在任意应用里打字了；"
       "ibus engine xkb:us::eng 切回键盘。", "input-keyboard-symbolic"},
  };
  switch (settings) {
    case InputSourceSettings::gnome: return gnome;
    case InputSourceSettings::ibusSetup: return ibusSetup;
    case InputSourceSettings::none: break;
  }
  // Reached for none, and for a value outside the enum as well.
  return none;
}

InputSourceSettings OnboardingModel::settings() const { return inputSourceSettings(launcherOf(context_)); }

// The first step of the GNOME and IBus lists quotes these labels word for word, so change both
// together. An empty result means there is nothing to open and no button to show.
std::optional<std::string> OnboardingModel::settingsButton(InputSourceSettings settings) {
  switch (settings) {
    case InputSourceSettings::gnome: return "打开系统设置 ▸ 输入源";
    case InputSourceSettings::ibusSetup: return "打开 IBus 首选项";
    case InputSourceSettings::none: break;
  }
  return std::nullopt;
}

bool OnboardingModel::openInputSourceSettings() {
  // The namespace is spelled out because this method's own name hides the free function.
  return settings::openInputSourceSettings(launcherOf(context_));
}

}  // namespace brevanto::settings
