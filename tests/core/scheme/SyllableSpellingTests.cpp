#include "core/scheme/SyllableSpelling.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevanto {
namespace {

TEST(SyllableSpelling, TellsKeysTypedForChineseFromOtherLetters) {
  struct Case {
    std::string letters;
    bool whole;
    bool keys;
  };
  const std::vector<Case> cases = {
      {"wodeuuru", true, true},   // wo de shu ru
      {"he", true, true},
      {"nih", false, true},       // ni, then the start of a syllable
      {"zuang", false, true},
      {"xei", false, false},      // x cannot take e
      {"jira", false, false},     // ra decodes but is no syllable
      {"github", false, false},
      {"Wode", false, false},     // typed with Shift: meant as a word
      {"", false, false},
      {"h", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SyllableSpelling::spellsWholeSyllables(c.letters, SyllableSpelling::xiaohe()), c.whole) << c.letters;
    EXPECT_EQ(SyllableSpelling::spellsSyllableKeys(c.letters, SyllableSpelling::xiaohe()), c.keys) << c.letters;
  }
}

TEST(SyllableSpelling, FindsWhereAnUnknownWordRunsOnIntoPinyin) {
  const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
      {"Macbookhkle", 7},      // Macbook, hk le
      {"Chatgptzolezsjp", 7},  // Chatgpt, zo le zs jp
      {"Figma", std::nullopt}, // one syllable after it is not enough
      {"Chatgpt", std::nullopt},
      {"Xxwode", 2},
  };
  for (const auto& [token, head] : cases) {
    EXPECT_EQ(SyllableSpelling::englishHeadBeforeSyllables(token, SyllableSpelling::xiaohe()), head) << token;
  }
}

}  // namespace
}  // namespace brevanto
