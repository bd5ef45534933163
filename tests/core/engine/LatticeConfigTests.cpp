/*
 * Pins the default values of LatticeConfig and checks that a copy is independent of its source. A
 * changed default has to be matched here.
 */
#include <gtest/gtest.h>

#include "core/engine/LatticeConfig.h"
#include "core/scheme/PunctuationTable.h"

namespace brevanto {
namespace {

TEST(LatticeConfigTest, DefaultsAreTheValuesInUse) {
  const LatticeConfig config;
  // The doubles are compared exactly. That works even for values like 0.6 and 0.1, which have no
  // exact binary form, because both sides come from the same literal with no arithmetic in
  // between.
  EXPECT_EQ(config.lengthBonusPerSyllable, 0.5);
  EXPECT_EQ(config.contextWeight, 1.0);
  EXPECT_EQ(config.sentenceStartWeight, 0.5);
  EXPECT_EQ(config.sentenceEndWeight, 0.6);
  EXPECT_EQ(config.floorLogFreq, -1.0);
  EXPECT_EQ(config.maxSpanSyllables, 8);
  EXPECT_EQ(config.englishLogPrior, -2.0);
  EXPECT_EQ(config.englishMinLetters, 2);
  EXPECT_EQ(config.englishMaxLetters, 20);
  EXPECT_EQ(config.maxEdgesPerSpan, 16);
  EXPECT_EQ(config.nbestMaxEdgesPerSpan, 16);
  EXPECT_EQ(config.maxCandidateSyllables, 4);
  EXPECT_TRUE(config.tailCandidateEnabled);
  EXPECT_EQ(config.minCharsForLLM, 1);
  EXPECT_EQ(config.clauseBoundary, PunctuationTable::clauseSeparators());
  EXPECT_EQ(config.historyWeight, 1.0);
  EXPECT_EQ(config.cacheWeight, 0.1);
  EXPECT_EQ(config.cacheDecayChars, 300.0);
  EXPECT_EQ(config.cacheMinWordLength, 1);
  EXPECT_EQ(config.contextBeforeChars, 1000);
  EXPECT_EQ(config.contextAfterChars, 500);
}

TEST(LatticeConfigTest, ClauseBoundaryHoldsTheSeparatorsAndCopiesByValue) {
  const LatticeConfig config;
  for (const char* separator : {",", ".", "!", "?", "，", "。", "！", "？"}) {
    EXPECT_TRUE(config.clauseBoundary.contains(std::string_view(separator))) << separator;
  }
  EXPECT_FALSE(config.clauseBoundary.contains(std::string_view("a")));
  // The edits go to the copy only. If the two shared one character set, the original would now
  // hold "a" as well and the next check would fail.
  LatticeConfig changed = config;
  changed.clauseBoundary.insert("a");
  changed.cacheWeight = 0.0;
  EXPECT_FALSE(config.clauseBoundary.contains(std::string_view("a")));
  EXPECT_NE(changed, config);
  EXPECT_EQ(LatticeConfig(), config);
}

}  // namespace
}  // namespace brevanto
