#include "app/settings/OnboardingModel.h"

#include "app/settings/ProgramLauncher.h"

namespace brevanto::settings {

const std::vector<OnboardingModel::Step>& OnboardingModel::steps() {
  static const std::vector<Step> list{
      {1, "打开输入源设置", "点下面的「打开系统设置 ▸ 输入源」，系统设置会直接停在输入源列表上。",
       "emblem-system-symbolic"},
      {2, "添加简体中文", "点「+」添加输入源，在语言里选「汉语（中国）」。", "accessories-dictionary-symbolic"},
      {3, "勾选 Brevanto", "在汉语的输入法列表里选「Brevanto」，点「添加」。", "object-select-symbolic"},
      {4, "切过来打字", "从顶栏的输入法菜单选 Brevanto，或按 Super+Space 切换，就能在任意应用里打字了。",
       "input-keyboard-symbolic"},
  };
  return list;
}

bool OnboardingModel::openInputSourceSettings() {
  return settings::openInputSourceSettings(launcherOf(context_));
}

}  // namespace brevanto::settings
