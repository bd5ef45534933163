/*
 * Covers the mapping from typed ASCII keys to Chinese punctuation, and the QuoteState that decides
 * between an opening and a closing quote. map reads the state and, when given a pointer, flips the
 * half that belongs to the typed quote. unwind flips the same halves for text that is removed, so
 * the caller's state follows the text. The character sets at the end are checked against the
 * mapping's output.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/scheme/PunctuationTable.h"

namespace brevanto {
namespace {

using QuoteState = PunctuationTable::QuoteState;

TEST(PunctuationTableTest, FixedMapHoldsExactlyTheTwentyReplacements) {
  const std::pair<const char*, const char*> expected[] = {
      {",", "\uFF0C"}, {".", "\u3002"}, {"?", "\uFF1F"},       {"!", "\uFF01"},
      {";", "\uFF1B"}, {":", "\uFF1A"}, {"\\", "\u3001"},      {"(", "\uFF08"},
      {")", "\uFF09"}, {"<", "\u300A"}, {"^", "\u2026\u2026"}, {"_", "\u2014\u2014"},
      {"~", "\uFF5E"}, {"$", "\uFFE5"}, {"[", "\u3010"},       {"]", "\u3011"},
      {"{", "\u300E"}, {"}", "\u300F"}, {"`", "\u00B7"},       {">", "\u300B"},
  };
  // The size check together with the lookups below makes the match exact: an extra entry would
  // change the size, a missing one would make at() throw.
  EXPECT_EQ(PunctuationTable::fixedMap().size(), 20u);
  QuoteState state = QuoteState::initial();
  for (const auto& [key, replacement] : expected) {
    SCOPED_TRACE(key);
    EXPECT_EQ(PunctuationTable::fixedMap().at(key), replacement);
    EXPECT_TRUE(PunctuationTable::isMappable(key));
    EXPECT_EQ(PunctuationTable::map(key, &state), replacement);
    // Only quote keys may change the state; the fixed replacements leave it alone.
    EXPECT_EQ(state, QuoteState::initial());
  }
  EXPECT_FALSE(PunctuationTable::fixedMap().contains("\""));
  EXPECT_FALSE(PunctuationTable::fixedMap().contains("'"));
}

TEST(PunctuationTableTest, OtherKeysAreNotMappable) {
  for (const char* key :
       {"a", "Z", "0", "9", "-", "+",  "=",      "/",      "@",      "#",      "%",
        "&", "*", "|", " ", "",  ",,", "\uFF0C", "\u201C", "\u4F60", ",\u0301"}) {
    EXPECT_FALSE(PunctuationTable::isMappable(key)) << "'" << key << "'";
    // Starting from a state other than the initial one would expose a map call that reset it on a
    // key it does not handle.
    QuoteState state(false, true);
    EXPECT_EQ(PunctuationTable::map(key, &state), std::nullopt) << "'" << key << "'";
    EXPECT_EQ(state, QuoteState(false, true));
  }
  EXPECT_TRUE(PunctuationTable::isMappable("\""));
  EXPECT_TRUE(PunctuationTable::isMappable("'"));
}

TEST(PunctuationTableTest, DoubleQuotesAlternateAndReturnToTheStart) {
  QuoteState state = QuoteState::initial();
  std::vector<std::string> typed;
  for (int i = 0; i < 4; ++i) typed.push_back(PunctuationTable::map("\"", &state).value());
  EXPECT_EQ(typed, (std::vector<std::string>{"\u201C", "\u201D", "\u201C", "\u201D"}));
  EXPECT_EQ(state, QuoteState::initial());
}

// The first flag belongs to double quotes and the second to single quotes; true means the next one
// opens. From (true, true), a single quote gives (true, false), a double quote (false, false), and
// another single quote closes and gives (false, true).
TEST(PunctuationTableTest, EachQuoteKindHasItsOwnParity) {
  QuoteState state = QuoteState::initial();
  EXPECT_EQ(PunctuationTable::map("'", &state), "\u2018");
  EXPECT_EQ(state, QuoteState(true, false));
  EXPECT_EQ(PunctuationTable::map("\"", &state), "\u201C");
  EXPECT_EQ(state, QuoteState(false, false));
  EXPECT_EQ(PunctuationTable::map("'", &state), "\u2019");
  EXPECT_EQ(state, QuoteState(false, true));
}

TEST(PunctuationTableTest, ByValueFormLeavesTheCallersStateAlone) {
  const QuoteState state = QuoteState::initial();
  // Passing the state by value gives an opening quote both times, because the flip is not written
  // back.
  EXPECT_EQ(PunctuationTable::map("\"", state), "\u201C");
  EXPECT_EQ(PunctuationTable::map("\"", state), "\u201C");
  EXPECT_EQ(state, QuoteState::initial());
  EXPECT_EQ(PunctuationTable::map("'", QuoteState(true, false)), "\u2019");
  EXPECT_THROW(PunctuationTable::map("\"", nullptr), std::invalid_argument);
}

// Each curly quote flips its own flag, whether it is an opening or a closing one, so only odd or
// even counts matter. One left and two right single quotes make three flips, which turns (true,
// true) into (true, false). Straight quotes do not count.
TEST(PunctuationTableTest, UnwindFlipsOncePerCurlyQuote) {
  const struct {
    const char* text;
    QuoteState from;
    QuoteState expected;
  } cases[] = {
      {"\u201Cni\u201D", QuoteState::initial(), QuoteState::initial()},
      {"\u201D", QuoteState::initial(), QuoteState(false, true)},
      {"\u201C", QuoteState(false, false), QuoteState(true, false)},
      {"\u2018ab\u2019\u2019", QuoteState::initial(), QuoteState(true, false)},
      {"\u201C\u2018", QuoteState::initial(), QuoteState(false, false)},
      {"\"'nihc,", QuoteState::initial(), QuoteState::initial()},
      {"", QuoteState(false, true), QuoteState(false, true)},
      // A quote carrying a combining mark is another character.
      {"\u201D\u0301", QuoteState::initial(), QuoteState::initial()},
      // Other characters sharing the quotes' lead bytes.
      {"\u2014\u2026\u2022", QuoteState::initial(), QuoteState::initial()},
  };
  for (const auto& c : cases) {
    QuoteState state = c.from;
    state.unwind(c.text);
    EXPECT_EQ(state, c.expected) << "text '" << c.text << "'";
  }

  QuoteState state = QuoteState::initial();
  // The left double quote and the right single quote each flip one flag, giving (false, false);
  // the quote with a combining mark flips nothing. The next unwind continues from that state.
  state.unwind(std::vector<std::string>{"\u201C", "a", "\u2019", "\u201D\u0301"});
  EXPECT_EQ(state, QuoteState(false, false));
  const std::string_view views[] = {"\u2018"};
  state.unwind(views);
  EXPECT_EQ(state, QuoteState(false, true));
}

TEST(PunctuationTableTest, UnwindUndoesWhatMapDid) {
  QuoteState state = QuoteState::initial();
  std::string typed;
  for (const char* key : {"\"", "'", "\"", "\"", ",", "'"}) {
    typed += PunctuationTable::map(key, &state).value();
  }
  // Three double and two single quotes leave (false, true), which proves that unwind has something
  // to undo.
  EXPECT_NE(state, QuoteState::initial());
  state.unwind(typed);
  EXPECT_EQ(state, QuoteState::initial());
}

TEST(PunctuationTableTest, MappedCharactersAndClauseSeparators) {
  const CharacterSet& mapped = PunctuationTable::mappedCharacters();
  const CharacterSet& separators = PunctuationTable::clauseSeparators();
  // The twenty replacements give twenty distinct characters, since the doubled ellipsis and dash
  // each count once as a single character. The four curly quotes bring the total to 24. Separators
  // add the ASCII comma, full stop, exclamation mark and question mark, making 28.
  EXPECT_EQ(mapped.size(), 24u);
  EXPECT_EQ(separators.size(), 28u);
  for (const std::string& c : mapped) EXPECT_TRUE(separators.contains(c)) << c;
  for (const char* c : {"\u2026", "\u2014", "\u201C", "\u201D", "\u2018", "\u2019", "\u00B7",
                        "\uFFE5", "\u3010", "\u300E", "\uFF1B", "\uFF1A"}) {
    EXPECT_TRUE(mapped.contains(c)) << c;
  }
  EXPECT_FALSE(mapped.contains("\u2026\u2026"));
  EXPECT_FALSE(mapped.contains(","));

  for (const char* c : {"\uFF0C", ",", ".", "!", "?", "\u3002", "\u201C"}) {
    EXPECT_TRUE(separators.contains(c)) << c;
  }
  // Other ASCII punctuation does not separate clauses, although keys such as ";" and ":" do map to
  // characters that do.
  for (const char* c : {";", ":", "\"", "'", "(", "^", "a", "", "\uFF0C\u0301"}) {
    EXPECT_FALSE(separators.contains(c)) << c;
  }
  EXPECT_TRUE(separators.contains(U'\uFF0C'));
  EXPECT_TRUE(separators.contains(U'?'));
  EXPECT_FALSE(separators.contains(U';'));
}

}  // namespace
}  // namespace brevanto
