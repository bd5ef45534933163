/*
 * Pins down the exact wording of the completion prompt, its token and length budgets, and the gate
 * for model replies. The gate test runs a table of replies through one validator, which first
 * strips labels, quotes and already typed text and then judges what is left. Prompt strings are
 * compared whole, so a change of wording has to be made here too.
 */
#include <gtest/gtest.h>

#include "core/llm/CompletionPrompt.h"
#include "core/llm/ProviderRequests.h"

namespace brevanto {
namespace {

using Kind = CompletionRejection::Kind;

CompletionGateOutcome accepted(std::string text) {
  return CompletionGateOutcome::accepted(std::move(text));
}
CompletionGateOutcome rejected(CompletionRejection r) { return CompletionGateOutcome::rejected(r); }
CompletionGateOutcome rejected(Kind kind) { return rejected(CompletionRejection::of(kind)); }

TEST(CompletionPromptTest, FrameAndExamples) {
  // Empty preceding text drops the context line altogether instead of leaving a label with nothing
  // after it.
  EXPECT_EQ(CompletionPrompt::wrap("我今天有点", ""), "已输入:我今天有点\n续写:");
  EXPECT_EQ(CompletionPrompt::wrap("东西我放你桌上了,记得", "你在哪"),
            "上文:你在哪\n已输入:东西我放你桌上了,记得\n续写:");
  const auto& shots = CompletionPrompt::defaultShots();
  ASSERT_EQ(shots.size(), 4U);
  EXPECT_EQ(shots[0].user, "已输入:我今天有点\n续写:");
  EXPECT_EQ(shots[0].assistant, "不舒服");
  EXPECT_EQ(shots[1].user, "已输入:明天下午三点开会,别忘了\n续写:");
  EXPECT_EQ(shots[3].user, "上文:报告写完了吗\n已输入:报告我发你邮箱了,有问题\n续写:");
  EXPECT_EQ(shots[3].assistant, "随时说");
  EXPECT_EQ(CompletionPrompt::systemInstructions,
            "你是中文输入法的续写器。根据上文和用户已输入的半句,只补出接下来最可能的几个字,"
            "不要重复已输入的内容,不要换行,不要解释,不超过 12 个字。");
}

TEST(CompletionPromptTest, Budgets) {
  struct Case {
    std::string text;
    std::int64_t tokens;
    std::int64_t limit;
  };
  // In these rows the token budget is twice the character limit plus 8: a limit of 8 gives 24, 12
  // gives 32 and 24 gives 56.
  const Case cases[] = {{"我今天有点", 24, 8},
                        {std::string(30, 'a'), 56, 24},
                        {"一二三四五六七八九十甲乙", 32, 12},
                        {"", 24, 8}};
  for (const Case& c : cases) {
    EXPECT_EQ(CompletionRequest(1, c.text, "前").maxTokens, c.tokens) << c.text;
    EXPECT_EQ(CompletionBudget::maxChars(static_cast<std::int64_t>(c.text.size() == 30 ? 30 : 0)),
              c.text.size() == 30 ? 24 : 8);
  }
  // 12 lies between the floor of 8 and the ceiling of 24, so it passes unchanged.
  EXPECT_EQ(CompletionBudget::maxChars(12), 12);
}

TEST(CompletionValidatorTest, EvaluateCases) {
  const std::string feel = "我今天有点";
  const std::string meet = "明天下午三点开会,别忘了";
  struct Case {
    const char* name;
    std::string reply;
    std::string source;
    CompletionGateOutcome expected;
  };
  // 别忘了带电脑 loses the three characters it shares with the end of the source, and a reply equal to
  // the source has nothing left and counts as empty. Digits are compared as whole runs, so a 3 in
  // the source does not cover 30. A Latin letter passes if the source has it, but two characters
  // in a row from the source count as repetition: 带P走 passes and 带PC走 fails.
  const Case cases[] = {
      {"full-width label", "续写：不舒服", feel, accepted("不舒服")},
      {"curly quotes", "\u201C不舒服\u201D", feel, accepted("不舒服")},
      {"label and typed text", " 已输入:我今天有点不舒服 ", feel, accepted("不舒服")},
      {"two labels, two passes", "上文:续写:不舒服", feel, accepted("不舒服")},
      {"overlap of three", "别忘了带电脑", meet, accepted("带电脑")},
      {"the typed text itself", meet, meet, rejected(Kind::empty)},
      {"inner line break", "带\n电脑", meet, rejected(Kind::multiLine)},
      {"trailing line break", "带电脑\n", meet, accepted("带电脑")},
      {"nine of eight", "一二三四五六七八九", feel, rejected(CompletionRejection::tooLong(9, 8))},
      {"invented digit", "带2台电脑", meet, rejected(Kind::inventedDigits)},
      {"source digit", "要带3份", "下午3点开会", accepted("要带3份")},
      {"30 is not 3", "要带30份", "下午3点开会", rejected(Kind::inventedDigits)},
      {"foreign letter", "带PC", meet, rejected(Kind::symbolNoise)},
      {"letter from the source", "带P走", "记得PC", accepted("带P走")},
      {"a pair from the source", "带PC走", "记得PC", rejected(Kind::repeatsSource)},
      {"repeats a pair", "开会带电脑", meet, rejected(Kind::repeatsSource)},
      {"one character", "会", meet, accepted("会")},
      {"emoji is noise here", "好😀", feel, rejected(Kind::symbolNoise)},
  };
  const CompletionValidator validator;
  for (const Case& c : cases) {
    EXPECT_EQ(validator.evaluate(c.reply, c.source), c.expected) << c.name;
  }
  // A shared pair of punctuation marks is not repetition.
  EXPECT_FALSE(CompletionValidator::repeatsSource("，。", "好，。"));
  EXPECT_EQ(CompletionValidator::overlapLength("", "好"), std::nullopt);
  EXPECT_EQ(CompletionRejection::tooLong(9, 8).text(), "tooLong(9,8)");
}

}  // namespace
}  // namespace brevanto
