#pragma once

// The continuation prompt every back-end sends: fixed instructions, four
// worked examples and the frame of the typed text with its context.

#include <string>
#include <string_view>
#include <vector>

#include "core/llm/PolishStyleShot.h"

namespace brevanto {

struct CompletionPrompt {
  static constexpr std::string_view contextLabel = "上文:";
  static constexpr std::string_view typedLabel = "已输入:";
  static constexpr std::string_view continueLabel = "续写:";
  // ASCII commas, ideographic full stops, an ASCII space on each side of 12.
  static constexpr std::string_view systemInstructions =
      "你是中文输入法的续写器。根据上文和用户已输入的半句,只补出接下来最可能的几个字,不要重复已输入的内容,不要换行,不要解释,不超过 12 个字。";

  // With a context: contextLabel, the context and a line feed first; then
  // typedLabel, the typed text, a line feed and continueLabel. Nothing is
  // trimmed or cut here.
  static std::string wrap(std::string_view typed, std::string_view context);
  static const std::vector<PolishStyleShot>& defaultShots();
};

}  // namespace brevanto
