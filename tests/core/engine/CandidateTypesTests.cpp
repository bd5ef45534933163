/*
 * Pins down the value types the engine hands out: how a candidate gets its key count, which fields
 * take part in equality, and how key ranges behave at their limits. The tests build the values
 * directly and need no lexicon or engine. Scores compare as plain doubles, so a NaN score makes a
 * value unequal even to itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

#include "core/engine/CandidateTypes.h"

namespace brevanto {
namespace {

TEST(CandidateTest, KeyCountDefaultsToTwoPerSyllable) {
  // With no key count given, it is derived as two keys per syllable, so 3 syllables give 6.
  const Candidate derived(0, "中国人", "vsgorf", 3, std::nullopt, -4.5, CandidateSource::base);
  EXPECT_EQ(derived.keyCount, 6);
  const Candidate english(1, "hello", "hello", 0, 5, -7.0, CandidateSource::englishWord);
  EXPECT_EQ(english.keyCount, 5);
  EXPECT_EQ(english.syllableCount, 0);
  // A given count wins over the derived one: 1 syllable would give 2, but 7 stays.
  const Candidate disagreeing(2, "x", "ab", 1, 7, 0.0, CandidateSource::fallback);
  EXPECT_EQ(disagreeing.keyCount, 7);
}

TEST(CandidateTest, EqualityComparesEveryField) {
  const Candidate base(0, "你好", "nihc", 2, std::nullopt, -1.5, CandidateSource::base);
  // The derived count is stored like a given one: 2 syllables give 4, which equals an explicit 4
  // and differs from the 3 below.
  EXPECT_EQ(base, Candidate(0, "你好", "nihc", 2, 4, -1.5, CandidateSource::base));
  EXPECT_NE(base, Candidate(1, "你好", "nihc", 2, std::nullopt, -1.5, CandidateSource::base));
  EXPECT_NE(base, Candidate(0, "你好", "nihc", 2, 3, -1.5, CandidateSource::base));
  EXPECT_NE(base,
            Candidate(0, "你好", "nihc", 2, std::nullopt, -1.5, CandidateSource::userOverlay));
  EXPECT_NE(base, Candidate(0, "您好", "nihc", 2, std::nullopt, -1.5, CandidateSource::base));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Candidate unscored(0, "你好", "nihc", 2, std::nullopt, nan, CandidateSource::base);
  EXPECT_FALSE(unscored == unscored);
}

TEST(CandidateSourceTest, CasesInDeclarationOrderAndHashable) {
  EXPECT_LT(CandidateSource::base, CandidateSource::userOverlay);
  EXPECT_LT(CandidateSource::userOverlay, CandidateSource::fallback);
  EXPECT_LT(CandidateSource::fallback, CandidateSource::englishWord);
  EXPECT_LT(CandidateSource::englishWord, CandidateSource::english);
  EXPECT_NE(std::hash<CandidateSource>{}(CandidateSource::base),
            std::hash<CandidateSource>{}(CandidateSource::english));
}

TEST(WordSpanTest, KeyCountIsTheRangeLength) {
  EXPECT_EQ((WordSpan{"世界", "uijx", KeyRange(4, 8)}).keyCount(), 4);
  // An empty range is valid and has length 0; only a start after the end, such as 5 and 4, throws.
  EXPECT_EQ((WordSpan{"", "", KeyRange(3, 3)}).keyCount(), 0);
  EXPECT_EQ((WordSpan{}).keyCount(), 0);
  EXPECT_THROW(KeyRange(5, 4), std::invalid_argument);

  const WordSpan span{"世界", "uijx", KeyRange(4, 8)};
  EXPECT_EQ(span, (WordSpan{"世界", "uijx", KeyRange(4, 8)}));
  EXPECT_NE(span, (WordSpan{"世界", "uijx", KeyRange(0, 4)}));
  EXPECT_NE(span, (WordSpan{"世界", "uijz", KeyRange(4, 8)}));
}

TEST(NBestCandidateTest, EqualityFollowsTheSpans) {
  const NBestCandidate whole{"你好", -2.0, {WordSpan{"你好", "nihc", KeyRange(0, 4)}}};
  // Text and score match those of the uncut candidate, so only the different spans can make the
  // two unequal.
  const NBestCandidate cut{
      "你好", -2.0, {WordSpan{"你", "ni", KeyRange(0, 2)}, WordSpan{"好", "hc", KeyRange(2, 4)}}};
  EXPECT_EQ(whole, (NBestCandidate{"你好", -2.0, {WordSpan{"你好", "nihc", KeyRange(0, 4)}}}));
  EXPECT_NE(whole, cut);
  EXPECT_NE(whole, (NBestCandidate{"你好", -2.5, whole.spans}));

  const NBestCandidate nan{"你好", std::nan(""), whole.spans};
  EXPECT_FALSE(nan == nan);
}

}  // namespace
}  // namespace brevanto
