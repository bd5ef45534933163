/*
 * Checks the gate that decides whether a polished answer may replace the transcript. evaluate()
 * trims the answer and then accepts it or gives one rejection: empty, fenced, preamble, length out
 * of band or changed details. The last test looks at the text helpers clauses() and cleanSpeech()
 * directly.
 */
#include <gtest/gtest.h>

#include "core/voice/VoicePolishPrompt.h"
#include "core/voice/VoicePolishValidator.h"

namespace brevanto {
namespace {

std::string describeOutcome(const VoicePolishGateOutcome& outcome) {
  return outcome.isAccepted() ? "accepted" : VoicePolishValidator::describe(*outcome.rejection);
}

std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

TEST(VoicePolishValidator, EveryPromptExampleIsAccepted) {
  const VoicePolishValidator validator;
  for (const VoicePolishShot& shot : VoicePolishPrompt::shots()) {
    const VoicePolishGateOutcome outcome = validator.evaluate(shot.assistant, shot.user);
    EXPECT_EQ(describeOutcome(outcome), "accepted") << shot.user;
    EXPECT_EQ(outcome.acceptedText, shot.assistant);
  }
}

TEST(VoicePolishValidator, RulesAsACaseTable) {
  struct Case {
    const char* transcript;
    std::string answer;
    const char* verdict;
  };
  // Ten characters allow answers of 4 to 20: three and 21 are out of band, while four and 20 pass
  // that rule and fail the next. A preamble is refused even when the transcript has the same
  // words. Letter case and numbers are details, so XCode for Xcode and 四点 for 三点 are refused, but
  // fillers, repeats and self-corrections may go.
  const std::vector<Case> cases = {
      {"随便什么", " \n\t", "empty"},
      {"随便什么", "```\n随便什么\n```", "fenced"},
      {"以下是整理后的内容", "以下是整理后的内容", "preamble"},
      {"整理后就好", "整理后就好", "preamble"},
      {"一二三四五六七八九十", "一二三", "lengthOutOfBand(3,4...20)"},
      {"一二三四五六七八九十", "一二三四", "changedDetails"},
      {"一二三四五六七八九十", repeat("一", 20), "changedDetails"},
      {"一二三四五六七八九十", repeat("一", 21), "lengthOutOfBand(21,4...20)"},
      {"", "好", "lengthOutOfBand(1,0...0)"},
      {"三点开会", "四点开会", "changedDetails"},
      {"打开 Xcode 看看", "打开 XCode 看看", "changedDetails"},
      {"我明天去，我明天去，你等我", "我明天去，你等我。", "accepted"},
      {"XQ每次都要加", "Xcode 每次都要加", "changedDetails"},
      {"发一下，啊不对先别发", "先别发。", "changedDetails"},
      {"发一下不对先别发", "先别发。", "accepted"},
      {"两点开会嗯不对三点", "三点开会。", "accepted"},
      {"问题出在网络上面网络断了", "问题出在网络上，网络断了。", "accepted"},
      {"嗯，那我们走吧", "那我们走吧。", "accepted"},
      {"好的。嗯，走吧", "好的。走吧。", "accepted"},
      {"版本 3.5 提升了 10%", "版本 3.5 提升了 10%。", "accepted"},
      {"版本 3.5 提升了 10%", "版本 3.6 提升了 10%。", "changedDetails"},
      {"要用 mp3/mp4 格式", "要用mp3/mp4格式", "accepted"},
      {"第一个是买菜第二个是做饭", "1. 买菜\n2. 做饭", "accepted"},
      {"“”（）……", "“”（）", "changedDetails"},
  };
  const VoicePolishValidator validator;
  for (const Case& c : cases) {
    EXPECT_EQ(describeOutcome(validator.evaluate(c.answer, c.transcript)), c.verdict)
        << c.transcript << " / " << c.answer;
  }
}

TEST(VoicePolishValidator, AcceptedTextIsTheTrimmedAnswer) {
  const VoicePolishGateOutcome outcome = VoicePolishValidator().evaluate("  我明天去。\n", "我明天去");
  EXPECT_EQ(outcome, VoicePolishGateOutcome::accepted("我明天去。"));
}

TEST(VoicePolishValidator, ClausesKeepEnglishApartAndMergeRepeats) {
  // English words come wrapped in \x01 marks, so "Go on" can lose its space without turning into
  // one word. The repeated clause appears once.
  EXPECT_EQ(VoicePolishValidator::clauses("我明天去，我明天去。Go on"),
            (std::vector<std::string>{"我明天去", "\x01Go\x01\x01on\x01"}));
  EXPECT_TRUE(VoicePolishValidator::clauses("  “”  ").empty());
  // The filler 啊 goes, 三点 gives way to the corrected 五点, and 你到时候 becomes 到时候你.
  EXPECT_EQ(VoicePolishValidator::cleanSpeech("我们这个接口啊今天下午三点上线呃不对是五点上线你到时候盯一下"),
            "这个接口今天下午五点上线到时候你盯一下");
}

}  // namespace
}  // namespace brevanto
