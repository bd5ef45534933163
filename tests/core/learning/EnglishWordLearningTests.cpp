/*
 * Checks the word cutter and the two filters built on it. Tables of literal text pin what counts
 * as a candidate, then a small shared lexicon decides which candidates are unknown, and finally a
 * committed text is compared with the field's later text to find what was added.
 */
#include "core/learning/EnglishWordLearning.h"

#include <gtest/gtest.h>

#include "core/english/EnglishLexicon.h"

namespace brevanto {
namespace {

using Words = std::vector<std::string>;

// Built once on first call and shared by the tests that need a word list.
const EnglishLexicon& english() {
  static const EnglishLexicon lexicon({{"hello", "hello"}, {"world", "world"}, {"the", "the"}}, {});
  return lexicon;
}

TEST(EnglishWordLearningTest, CutsTextsIntoCandidateWords) {
  struct Case {
    const char* text;
    Words words;
  };
  // Length limits show at the edges: "ok" (2 letters) is dropped, "caf" (3) kept, 20 letters kept,
  // 21 dropped whole rather than cut short. Chinese characters end a word, while a digit, hyphen
  // or inner dot rejects the pieces around it.
  const Case cases[] = {
      {"hello, world", {"hello", "world"}},
      {"我用Jira管理", {"Jira"}},
      {"see Jira...", {"see", "Jira"}},
      {"Jira#", {"Jira"}},
      {"#tag", {}},
      {"well-known", {}},
      {"node.js", {}},
      {"v1", {}},
      {"abc1", {}},
      {"me@example.com", {}},
      {"https://example.com/path", {}},
      {"don't", {"don"}},
      {"can't", {"can"}},
      {"naïve café", {"caf"}},  // "na" and "ve" are too short
      {"abcdefghijklmnopqrst", {"abcdefghijklmnopqrst"}},
      {"abcdefghijklmnopqrstu", {}},
      {"ok", {}},
      {"Jira Jira", {"Jira", "Jira"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(EnglishWordLearning::words(c.text), c.words) << c.text;
}

TEST(EnglishWordLearningTest, UnknownWordsAreThoseTheListLacks) {
  // "Hello" matches the entry "hello", so lookup ignores case; repeats stay, unlike in addedWords.
  EXPECT_EQ(EnglishWordLearning::unknownWords("Hello Jira, the Jira board", english()), (Words{"Jira", "Jira", "board"}));
}

TEST(EnglishWordLearningTest, AddedWordsAreThoseTheCommitDoesNotAccountFor) {
  EXPECT_EQ(EnglishWordLearning::addedWords("用Jira", "用Jira和Figma", english()), (Words{"Figma"}));
  EXPECT_EQ(EnglishWordLearning::addedWords("用jira", "用Jira", english()), (Words{"Jira"}));  // case-sensitive
  EXPECT_EQ(EnglishWordLearning::addedWords("", "Figma Figma", english()), (Words{"Figma"}));
  EXPECT_EQ(EnglishWordLearning::addedWords("", "Figma Jira Notion", english()), (Words{"Figma", "Jira", "Notion"}));
  // Three new words pass above, but a fourth empties the whole result instead of trimming it.
  EXPECT_EQ(EnglishWordLearning::addedWords("", "Figma Jira Notion Slack", english()), Words{});
  // The commit accounts for one "Jira", so the second still counts as added.
  EXPECT_EQ(EnglishWordLearning::addedWords("Jira", "Jira Jira", english()), (Words{"Jira"}));
}

}  // namespace
}  // namespace brevanto
