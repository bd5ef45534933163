#include "core/llm/CompletionPrompt.h"

namespace brevanto {

std::string CompletionPrompt::wrap(std::string_view typed, std::string_view context) {
  std::string out;
  if (!context.empty()) {
    out += contextLabel;
    out += context;
    out += '\n';
  }
  out += typedLabel;
  out += typed;
  out += '\n';
  out += continueLabel;
  return out;
}

const std::vector<PolishStyleShot>& CompletionPrompt::defaultShots() {
  static const std::vector<PolishStyleShot> shots = {
      {wrap("我今天有点", ""), "不舒服"},
      {wrap("明天下午三点开会,别忘了", ""), "带电脑"},
      {wrap("东西我放你桌上了,记得", "你在哪"), "拿一下"},
      {wrap("报告我发你邮箱了,有问题", "报告写完了吗"), "随时说"},
  };
  return shots;
}

}  // namespace brevanto
