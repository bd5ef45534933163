/*
 * Checks how a formatter rewrites a typed token into the display casing of a small word list,
 * splitting joined words and digits with spaces. Each token is also passed to changes, which must
 * agree with the text format returns. An inert formatter with an empty list shows the opposite
 * case, where nothing is altered.
 */
#include <gtest/gtest.h>

#include "core/english/CasingFormatter.h"

namespace brevanto {
namespace {

// The keys are lowercase and the second string is the form to show. ab, abc and cd overlap on
// purpose: abcd could be split as ab and cd, but taking the longer abc first leaves d.
EnglishLexicon casingLexicon() {
  return EnglishLexicon({{"json", "JSON"},
                         {"api", "API"},
                         {"hello", "hello"},
                         {"world", "world"},
                         {"file", "file"},
                         {"i", "I"},
                         {"ab", "AB"},
                         {"abc", "ABC"},
                         {"cd", "CD"},
                         {"cafe", "Caf\xC3\xA9"}},
                        {});
}

// A split needs at least one part with a special casing: jsonfile becomes "JSON file", while
// helloworld stays whole. A part that matches no word leaves the entire token as typed, as in
// jsonx.
TEST(CasingFormatterTest, FormatsTokensFromTheWordList) {
  const CasingFormatter formatter(casingLexicon());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"json", "JSON"},
      {"Json", "JSON"},
      {"JSON", "JSON"},
      {"json2", "JSON 2"},
      {"JSON2", "JSON2"},
      {"2json", "2 JSON"},
      {"jsonapi", "JSON API"},
      {"jsonapi2api", "JSON API 2 API"},
      {"helloworld", "helloworld"},
      {"Hello", "Hello"},
      {"jsonx", "jsonx"},
      {"jsonfile", "JSON file"},
      {"e-mail", "e-mail"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a b", "a b"},
      {"2024", "2024"},
      {"", ""},
      {"x", "x"},
      {"a1", "a1"},
      {"i2", "I 2"},
      // Greedy and never undone: "abc" leaves a one-letter tail.
      {"abcd", "abcd"},
      {"cdab", "CD AB"},
      // A display form beyond ASCII with a capital counts as a casing.
      {"cafe", "Caf\xC3\xA9"},
  };
  for (const auto& [token, expected] : cases) {
    EXPECT_EQ(formatter.format(token), expected) << "token '" << token << "'";
    // changes must be true exactly when format returns different text, so JSON gives false
    // although it is in the list.
    EXPECT_EQ(formatter.changes(token), expected != token) << "token '" << token << "'";
  }
}

TEST(CasingFormatterTest, InertFormatterKeepsEveryToken) {
  const CasingFormatter inert = CasingFormatter::inert();
  EXPECT_EQ(inert.lexicon().count(), 0u);
  for (const std::string token : {"json", "jsonapi", "Hello2", ""}) {
    EXPECT_EQ(inert.format(token), token);
    EXPECT_FALSE(inert.changes(token));
  }
}

}  // namespace
}  // namespace brevanto
