/*
 * Checks, through tables of answers and expected outcomes, how a model's rewrite of selected text
 * is cleaned, accepted or turned down. The path runs from precheck, which decides whether a
 * selection may be rewritten, through normalize, which strips the wrapping of the reply, to
 * evaluate, which compares the cleaned text with the source. The digit rule in evaluate can be
 * read against the TextRuns cases, which show how runs are found and sorted.
 */
#include <gtest/gtest.h>

#include "core/llm/PolishValidator.h"
#include "core/llm/TextRuns.h"

namespace brevanto {
namespace {

using Kind = PolishRejection::Kind;

// These helpers let a table row state its whole outcome, payload included, so a rejection with the
// right kind but wrong numbers still fails.
PolishGateOutcome accepted(std::string text) { return PolishGateOutcome::accepted(std::move(text)); }
PolishGateOutcome rejected(PolishRejection r) { return PolishGateOutcome::rejected(r); }
PolishGateOutcome rejected(Kind kind) { return rejected(PolishRejection::of(kind)); }

// Labels go only from the front and may be stacked. Quotes go only when they enclose the whole
// text: a lone mark stays, and so does a pair followed by more words.
TEST(PolishValidatorTest, Normalize) {
  struct Case {
    std::string answer;
    std::string expected;
  };
  const Case cases[] = {
      {"改写:  \u201C好的句子\u201D  ", "好的句子"},
      {"输出：原句:好", "好"},
      {"\u201C「好」\u201D", "好"},
      {"\u201C\u201D", ""},
      {"\u201C", "\u201C"},
      {"好 改写:坏", "好 改写:坏"},
      {"改写:\u201C好\u201D 改写:", "\u201C好\u201D 改写:"},
      {"\"'好'\"", "好"},
  };
  for (const Case& c : cases) EXPECT_EQ(PolishValidator::normalize(c.answer), c.expected) << c.answer;
  std::string layered = "好";
  for (int i = 0; i < 9; ++i) layered = "「" + layered + "」";
  // Nine pairs go in and one comes out, so unwrapping stops after eight pairs.
  EXPECT_EQ(PolishValidator::normalize(layered), "「好」");
}

TEST(PolishValidatorTest, EvaluateCases) {
  const PolishStyle& style = PolishStyle::professional();  // 1.4 and 4
  const std::string ten = "一二三四五六七八九十";
  const std::string seven = "一二三四五六七";
  // Repeats a whole string, since the std::string fill constructor takes a single char and a Hanzi
  // is several bytes in UTF-8.
  auto times = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* name;
    std::string answer;
    std::string source;
    // When false, the answer must be one line. When true, the source's line count is the ceiling,
    // and a blank line between two lines does not count.
    bool lines;
    PolishGateOutcome expected;
  };
  // The limit is the source length times 1.4 plus 4, rounded down: ten characters give 14 + 4 =
  // 18, seven give 9.8 + 4 = 13. Digit runs are compared by value as well as by count, so 4 in
  // place of 3 fails at one run each. An answer without digits may drop the source's number.
  // Length is checked before digits, as the last row shows.
  const Case cases[] = {
      {"bare sentence", "改写:  \u201C好的\u201D  ", "好", false, accepted("好的")},
      {"empty after cleaning", "\u201C\u201D", "好", false, rejected(Kind::empty)},
      {"inner line break", "好\n的", "好的", false, rejected(Kind::multiLine)},
      {"CR LF inside", "好\r\n的", "好的", false, rejected(Kind::multiLine)},
      {"trailing break trimmed", "好的\n", "好的", false, accepted("好的")},
      {"two lines for two", "甲\n\n乙", "一\n二", true, accepted("甲\n\n乙")},
      {"three lines for two", "甲\n乙\n丙", "一\n二", true, rejected(Kind::multiLine)},
      {"18 of 18", times("好", 18), ten, false, accepted(times("好", 18))},
      {"19 of 18", times("好", 19), ten, false, rejected(PolishRejection::tooLong(19, 18))},
      {"13.8 floors to 13", times("好", 14), seven, false, rejected(PolishRejection::tooLong(14, 13))},
      {"an added number", "三点和4点", "三点3", false, rejected(PolishRejection::digitRuns(1, 1))},
      {"3 and 4", "3和4", "3点", false, rejected(PolishRejection::digitRuns(1, 2))},
      {"number in Hanzi", "三点", "3点", false, accepted("三点")},
      {"number twice", "3或3", "3点", false, rejected(PolishRejection::digitRuns(1, 2))},
      {"reordered numbers", "2和1", "1和2", false, accepted("2和1")},
      {"Latin in source", "用ABC", "ABC吧", false, accepted("用ABC")},
      {"Latin not in source", "用ABC", "吧", false, rejected(Kind::symbolNoise)},
      {"emoji", "好😀", "好", false, accepted("好😀")},
      {"ZWJ emoji", "好👨‍👩‍👧", "好", false, accepted("好👨‍👩‍👧")},
      {"keycap not in source", "好#️⃣", "好", false, accepted("好#️⃣")},
      {"full-width tilde", "好～", "好", false, accepted("好～")},
      {"percent", "好%", "好", false, rejected(Kind::symbolNoise)},
      {"length before digits", times("1", 19), ten, false, rejected(PolishRejection::tooLong(19, 18))},
  };
  const PolishValidator validator;
  for (const Case& c : cases) {
    EXPECT_EQ(validator.evaluate(c.answer, c.source, style, c.lines), c.expected) << c.name;
  }
  // A style from a damaged file cannot make the limit undefined.
  PolishStyle broken = style;
  // Converting a double this far out of range straight to an integer is undefined behaviour in
  // C++, so even a one-character answer has to end in a plain rejection.
  broken.lengthMaxFactor = -1e300;
  EXPECT_FALSE(validator.evaluate("好", "好", broken, false).isAccepted());
}

TEST(PolishValidatorTest, RejectionTexts) {
  EXPECT_EQ(PolishRejection::tooLong(9, 8).text(), "tooLong(9,max8)");
  EXPECT_EQ(PolishRejection::digitRuns(1, 2).text(), "digitRuns(1,2)");
  EXPECT_EQ(PolishRejection::of(Kind::symbolNoise).text(), "symbolNoise");
}

TEST(TextRunsTest, DigitRuns) {
  EXPECT_TRUE(TextRuns::isDigit("7"));
  EXPECT_TRUE(TextRuns::isDigit("７"));
  EXPECT_TRUE(TextRuns::isDigit("1️⃣"));
  EXPECT_FALSE(TextRuns::isDigit("a"));
  EXPECT_FALSE(TextRuns::isDigit("三"));
  // Runs come back sorted with duplicates kept. That is why reordered numbers pass in evaluate
  // while a repeated one is caught.
  EXPECT_EQ(TextRuns::digitRuns("30个和3个，再30"), (std::vector<std::string>{"3", "30", "30"}));
  EXPECT_EQ(TextRuns::digitRuns("无"), std::vector<std::string>{});
  // A keycap counts as a digit and keeps its full byte sequence inside the run.
  EXPECT_EQ(TextRuns::digitRuns("1️⃣2"), (std::vector<std::string>{"1️⃣2"}));
}

TEST(SelectionPolishTest, Precheck) {
  using SelectionPolish::Refusal;
  using R = std::variant<std::string, Refusal>;
  EXPECT_EQ(SelectionPolish::precheck(std::nullopt), R(Refusal{Refusal::Kind::noSelection, 0, 0}));
  EXPECT_EQ(SelectionPolish::precheck(std::string()), R(Refusal{Refusal::Kind::noSelection, 0, 0}));
  EXPECT_EQ(SelectionPolish::precheck(std::string(" \n\t ")), R(Refusal{Refusal::Kind::blank, 0, 0}));
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "字";
  // The limit counts characters and is inclusive: 2000 pass, although they take 6000 bytes in
  // UTF-8, and one more is refused.
  EXPECT_EQ(SelectionPolish::precheck(many), R(many));
  EXPECT_EQ(SelectionPolish::precheck(many + "字"), R(Refusal{Refusal::Kind::tooLong, 2001, 2000}));
  // Surrounding blanks survive, so the caller gets back exactly the text that was selected.
  EXPECT_EQ(SelectionPolish::precheck(std::string(" 好 ")), R(std::string(" 好 ")));
  EXPECT_TRUE(SelectionPolish::isWorthReporting(Refusal{Refusal::Kind::tooLong, 2001, 2000}));
  EXPECT_FALSE(SelectionPolish::isWorthReporting(Refusal{Refusal::Kind::blank, 0, 0}));
  EXPECT_FALSE(SelectionPolish::isWorthReporting(Refusal{Refusal::Kind::noSelection, 0, 0}));
}

}  // namespace
}  // namespace brevanto
