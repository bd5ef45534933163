/*
 * Checks how UserBoostOverlay divides a table of key, word and boost into English boosts and span
 * boosts. The constructor keeps the full table for boosts() and equality, and derives the two
 * other views from it. A word goes to the English view when it passes isEnglishWord and its
 * lower-case form equals its key; other words stay in the span view.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/overlay/UserBoostOverlay.h"

namespace brevanto {
namespace {

using Table = UserBoostOverlay::BoostTable;
using English = UserBoostOverlay::EnglishBoost;

TEST(UserBoostOverlayTest, EmptyOverlayHasNoBoosts) {
  for (const UserBoostOverlay& overlay : {UserBoostOverlay::empty(), UserBoostOverlay()}) {
    EXPECT_TRUE(overlay.boosts().empty());
    EXPECT_TRUE(overlay.spanBoosts().empty());
    EXPECT_TRUE(overlay.english().empty());
  }
}

// Both ends of the length range are tested: 2 and 20 letters pass, 1 and 21 fail. A digit, a
// hyphen or a byte outside ASCII rules the word out, even when the length fits.
TEST(UserBoostOverlayTest, EnglishWordIsTwoToTwentyAsciiLetters) {
  const std::string twenty(20, 'a');
  for (const std::string& text : {std::string("ok"), std::string("Hello"), twenty}) {
    EXPECT_TRUE(UserBoostOverlay::isEnglishWord(text)) << text;
  }
  for (const std::string& text :
       {std::string(""), std::string("a"), twenty + "a", std::string("e-mail"), std::string("ok1"),
        std::string("caf\xC3\xA9"), std::string("\xE4\xBD\xA0\xE5\xA5\xBD")}) {
    EXPECT_FALSE(UserBoostOverlay::isEnglishWord(text)) << text;
  }
}

// "hello" holds two spellings of its own key, so the higher boost wins: HELLO at 3.0 beats Hello
// at 2.0. The loser appears in neither derived view, only in boosts(). "ok" under "nihc" is a
// valid English word but not that key's spelling, so it remains a span boost.
TEST(UserBoostOverlayTest, SplitsEnglishWordsOfTheirOwnKeyFromSpanBoosts) {
  const std::string longWord(21, 'a');
  const Table table = {
      {"hello", {{"Hello", 2.0f}, {"HELLO", 3.0f}, {"\xE5\x93\x88\xE5\x96\xBD", 1.0f}}},
      {"world", {{"World", 1.5f}}},
      {"nihc", {{"\xE4\xBD\xA0\xE5\xA5\xBD", 4.0f}, {"ok", 1.0f}}},
      {"ok1", {{"ok", 1.0f}}},
      {"a", {{"a", 1.0f}}},
      {longWord, {{longWord, 1.0f}}},
      {"e-mail", {{"e-mail", 1.0f}}},
      {"Hello", {{"Hello", 1.0f}}},  // the key is not the word's lower-case spelling
  };
  const UserBoostOverlay overlay(table);

  EXPECT_EQ(overlay.boosts(), table);
  EXPECT_EQ(overlay.english(),
            (UserBoostOverlay::EnglishBoosts{{"hello", English{"HELLO", 3.0f}},
                                             {"world", English{"World", 1.5f}}}));
  EXPECT_EQ(overlay.spanBoosts(),
            (Table{{"hello", {{"\xE5\x93\x88\xE5\x96\xBD", 1.0f}}},
                   {"nihc", {{"\xE4\xBD\xA0\xE5\xA5\xBD", 4.0f}, {"ok", 1.0f}}},
                   {"ok1", {{"ok", 1.0f}}},
                   {"a", {{"a", 1.0f}}},
                   {longWord, {{longWord, 1.0f}}},
                   {"e-mail", {{"e-mail", 1.0f}}},
                   {"Hello", {{"Hello", 1.0f}}}}));
  // A key whose words all became English boosts has no span entry.
  EXPECT_FALSE(overlay.spanBoosts().contains("world"));
  // A key without span boosts yields a null pointer, not an empty map, so callers have to test it
  // before use.
  EXPECT_EQ(overlay.spanBoostsFor("world"), nullptr);
  ASSERT_NE(overlay.spanBoostsFor("nihc"), nullptr);
  EXPECT_EQ(overlay.spanBoostsFor("nihc")->size(), 2U);
}

// Ties go to the word first in byte order, whatever order the words were
// given in; a NaN boost never displaces a number.
TEST(UserBoostOverlayTest, EnglishEntryIsDeterministic) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 'H' is 0x48 and 'h' is 0x68, so "Hello" precedes "hello", and "HeLLo" precedes "hELLO". NaN is
  // tried on either spelling because every ordered comparison with it is false, so a plain
  // greater-than test would depend on which word came first.
  const std::vector<std::pair<UserBoostOverlay::WordBoosts, English>> cases = {
      {{{"hello", 2.0f}, {"Hello", 2.0f}}, English{"Hello", 2.0f}},
      {{{"hELLO", 2.0f}, {"hello", 2.0f}, {"HeLLo", 2.0f}}, English{"HeLLo", 2.0f}},
      {{{"Hello", nan}, {"hello", 1.0f}}, English{"hello", 1.0f}},
      {{{"Hello", 1.0f}, {"hello", nan}}, English{"Hello", 1.0f}},
  };
  for (const auto& [words, expected] : cases) {
    const UserBoostOverlay overlay(Table{{"hello", words}});
    ASSERT_EQ(overlay.english().size(), 1u);
    EXPECT_EQ(overlay.english().at("hello"), expected) << expected.word;
    // Losing spellings are dropped here too, and do not fall back into the span view.
    EXPECT_TRUE(overlay.spanBoosts().empty());
  }
}

TEST(UserBoostOverlayTest, EqualityComparesTheTableOnly) {
  const Table table = {{"hello", {{"Hello", 2.0f}}}, {"nihc", {{"\xE4\xBD\xA0", 1.0f}}}};
  // Holds the same entries inserted in the opposite order, which must not affect equality.
  Table reordered;
  reordered.emplace("nihc", table.at("nihc"));
  reordered.emplace("hello", table.at("hello"));
  EXPECT_EQ(UserBoostOverlay(table), UserBoostOverlay(reordered));
  EXPECT_EQ(UserBoostOverlay(Table{}), UserBoostOverlay::empty());

  Table changed = table;
  changed["hello"]["Hello"] = 2.5f;
  EXPECT_NE(UserBoostOverlay(table), UserBoostOverlay(changed));
}

}  // namespace
}  // namespace brevanto
