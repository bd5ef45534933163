/*
 * Checks how typed text becomes the key sequences that can enter it, or else one named failure.
 * Most tests go through keying(), which supplies the shared readings and decoder and a limit of
 * 16, and compare the whole Result, so the number and order of options count too. The limit test
 * builds its own index, because it needs more combinations than the limit lets out.
 */
#include "core/learning/ManualWordKeying.h"

#include <gtest/gtest.h>

#include "tests/core/learning/LearningFixtures.h"

namespace brevanto {
namespace {

using ManualWordKeying::Failure;
using ManualWordKeying::Option;
using ManualWordKeying::Result;
using testing::keys;

Result keying(std::string_view text, std::int64_t limit = 16) {
  return ManualWordKeying::options(text, testing::learningReadings(), testing::learningDecoder(), limit);
}
// Result is a variant, whose comparison does not convert a bare Failure, so the expected value is
// wrapped first.
Result failed(Failure failure) { return failure; }

TEST(ManualWordKeyingTest, ChineseWordsGetOneOptionPerDistinctKeySequence) {
  EXPECT_EQ(keying("张三丰"), Result(std::vector<Option>{{keys("zhang") + keys("san") + keys("feng"), "zhang san feng"}}));
  // A polyphonic character: one option per reading, in combination order.
  EXPECT_EQ(keying("长城"), Result(std::vector<Option>{{keys("chang") + keys("cheng"), "chang cheng"},
                                                       {keys("zhang") + keys("cheng"), "zhang cheng"}}));
  // A reading that cannot be keyed is skipped; "家" keys only as jia.
  EXPECT_EQ(keying(" 家 \n"), Result(std::vector<Option>{{keys("jia"), "jia"}}));
  // A limit of 1 (or less) keeps the first reading of every character.
  EXPECT_EQ(keying("长城", 0), Result(std::vector<Option>{{keys("chang") + keys("cheng"), "chang cheng"}}));
}

TEST(ManualWordKeyingTest, TheLimitCapsCombinationsWithEarlierCharactersVaryingSlowest) {
  // Five readings for each of three characters make 125 combinations, far over the limit of 16.
  const PinyinReadingIndex index(PinyinReadingIndex::Map{
      {"一", {"a", "ba", "ca", "da", "fa"}}, {"二", {"ga", "ha", "ka", "la", "ma"}}, {"三", {"na", "pa", "sa", "ta", "wa"}}});
  const auto result = ManualWordKeying::options("一二三", index, testing::learningDecoder(), 16);
  const auto* options = std::get_if<std::vector<Option>>(&result);
  ASSERT_NE(options, nullptr);
  ASSERT_EQ(options->size(), 16u);
  for (const Option& option : *options) {
    EXPECT_EQ(option.reading.rfind("a ", 0), 0u) << option.reading;
    EXPECT_EQ(option.reading.find("ma"), std::string::npos) << option.reading;  // only four of 二's readings
  }
  EXPECT_EQ(options->front().reading, "a ga na");
  // The last character varies fastest: five options each for ga, ha and ka make 15, so the
  // sixteenth is the first one under la.
  EXPECT_EQ(options->back().reading, "a la na");
}

TEST(ManualWordKeyingTest, EnglishWordsAreKeyedByTheirLowerCase) {
  // The keys are lower case, while the reading keeps the case as typed.
  EXPECT_EQ(keying("Jira"), Result(std::vector<Option>{{"jira", "Jira"}}));
  EXPECT_EQ(keying("  Jira\t"), Result(std::vector<Option>{{"jira", "Jira"}}));
  // One letter is refused, and so are 21 letters (a to u), a space and a digit.
  for (const char* text : {"a", "abcdefghijklmnopqrstu", "hello world", "abc1"}) {
    EXPECT_EQ(keying(text), failed(Failure::notEnglishWord())) << text;
  }
}

TEST(ManualWordKeyingTest, FailuresNameTheirCause) {
  struct Case {
    const char* text;
    Failure failure;
  };
  // Length is judged before content, so seven characters ending in x report tooLong. Otherwise the
  // first offending character is named: é keeps Café from counting as English, and C then fails
  // first.
  const Case cases[] = {
      {"", Failure::empty()},
      {"  \n ", Failure::empty()},
      {"张三丰张三丰张", Failure::tooLong(6)},
      {"张三丰张三丰x", Failure::tooLong(6)},
      {"你 好", Failure::notHanzi(" ")},
      {"Jira是", Failure::notHanzi("J")},
      {"Café", Failure::notHanzi("C")},
      {"张龘", Failure::noReading("龘")},
      {"怪", Failure::unencodable()},
  };
  for (const Case& c : cases) EXPECT_EQ(keying(c.text), failed(c.failure)) << c.text;
  EXPECT_EQ(ManualWordKeying::describe(Failure::notHanzi("C")), "\"C\" is not a Chinese character");
}

}  // namespace
}  // namespace brevanto
