/*
 * Pins down when a typed English word may be closed because the next letter fits no listed word,
 * and how many of its letters to keep. autoCloseLength is tested on the whole decision, then
 * isJudgeable on the accepted casing and wordEnd on the length.
 */
#include <gtest/gtest.h>

#include "core/english/EnglishTokenBoundary.h"

namespace brevanto {
namespace {

// Keys are lower case and the display forms carry the casing. No word has a frequency, so closing
// must not depend on one.
EnglishLexicon boundaryLexicon() {
  return EnglishLexicon({{"hello", "hello"},
                         {"good", "good"},
                         {"goods", "goods"},
                         {"paper", "paper"},
                         {"papers", "papers"},
                         {"class", "class"},
                         {"nasa", "NASA"},
                         {"i", "i"},
                         {"is", "is"},
                         {"api", "api"},
                         {"apis", "APIs"},
                         {"play", "play"},
                         {"played", "played"},
                         {"playe", "playe"}},
                        {});
}

TEST(EnglishTokenBoundaryTest, ClosesWhenTheNextLetterLeavesEveryWord) {
  const EnglishLexicon lexicon = boundaryLexicon();
  struct Case {
    std::string raw;
    std::string next;
    std::optional<std::size_t> expected;
  };
  // The expected number is the length kept. "goodsh" starts no word, and Goods without its last
  // letter is still listed, so 4 letters stay and the s goes on to what follows. Class keeps all 5
  // because "clas" is not listed. The next input must be exactly one lower-case letter, so "W",
  // "wo" and "" never close.
  const std::vector<Case> cases = {
      {"Hell", "o", std::nullopt},
      {"Hello", "w", 5},
      {"Goods", "h", 4},
      {"Papers", "x", 5},
      {"Class", "z", 5},
      {"Nasa", "x", 4},
      {"Nasas", "q", std::nullopt},
      {"A", "x", std::nullopt},
      {"Hello", "W", std::nullopt},
      {"HEllo", "w", std::nullopt},
      {"Hello", "wo", std::nullopt},
      {"Hello", "", std::nullopt},
      // The shorter word must keep at least two letters.
      {"Is", "x", 2},
      // A word with its own casing is never shortened.
      {"Apis", "x", 4},
      {"Playe", "d", std::nullopt},  // "played" continues it
      {"Played", "x", 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnglishTokenBoundary::autoCloseLength(c.raw, c.next, lexicon), c.expected)
        << c.raw << " + " << c.next;
  }
}

TEST(EnglishTokenBoundaryTest, EmptyLexiconNeverCloses) {
  const EnglishLexicon empty = EnglishLexicon::empty();
  for (const std::string raw : {"Hello", "Goods", "A", "Nasa"}) {
    EXPECT_EQ(EnglishTokenBoundary::autoCloseLength(raw, "x", empty), std::nullopt) << raw;
  }
}

TEST(EnglishTokenBoundaryTest, JudgesOnlyOneCapitalThenLowerCase) {
  // A lone capital can be judged although it is too short to close.
  for (const std::string raw : {"Hello", "H"}) EXPECT_TRUE(EnglishTokenBoundary::isJudgeable(raw));
  // Only ASCII letters qualify, so an accented letter rules a word out in either position.
  for (const std::string raw :
       {"", "HELLO", "hello", "Hello2", "HeLlo", "H\xC3\xA9llo", "\xC3\x89t"}) {
    EXPECT_FALSE(EnglishTokenBoundary::isJudgeable(raw)) << raw;
  }
}

TEST(EnglishTokenBoundaryTest, WordEndNeedsAListedWordOfTwoLetters) {
  const EnglishLexicon lexicon = boundaryLexicon();
  EXPECT_EQ(EnglishTokenBoundary::wordEnd("i", lexicon), std::nullopt);
  EXPECT_EQ(EnglishTokenBoundary::wordEnd("", lexicon), std::nullopt);
  // The whole input must be listed first; a listed word inside it, here hello, is not enough.
  EXPECT_EQ(EnglishTokenBoundary::wordEnd("hellos", lexicon), std::nullopt);
  EXPECT_EQ(EnglishTokenBoundary::wordEnd("papers", lexicon), 5u);
  EXPECT_EQ(EnglishTokenBoundary::wordEnd("nasa", lexicon), 4u);
}

}  // namespace
}  // namespace brevanto
