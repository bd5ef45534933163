/*
 * Exercises CharacterSet through edits, lookups and comparison, with members given as strings or
 * as single code points. Both lookup forms have to agree after each insert or erase.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/scheme/CharacterSet.h"

namespace brevanto {
namespace {

TEST(CharacterSetTest, AsciiAndOtherMembersAgreeAfterEdits) {
  // "\r\n" is one member, so "\r" alone is absent.
  CharacterSet set{"a", "\uFF0C", "\r\n"};
  EXPECT_TRUE(set.contains("a"));
  EXPECT_TRUE(set.contains(U'a'));
  EXPECT_TRUE(set.contains("\uFF0C"));
  EXPECT_TRUE(set.contains(U'\uFF0C'));
  EXPECT_TRUE(set.contains("\r\n"));
  EXPECT_FALSE(set.contains("\r"));
  EXPECT_FALSE(set.contains("b"));
  EXPECT_FALSE(set.contains("ab"));

  // insert and erase return whether the set changed.
  EXPECT_FALSE(set.insert("a"));
  EXPECT_TRUE(set.erase("a"));
  EXPECT_FALSE(set.contains("a"));
  EXPECT_FALSE(set.contains(U'a'));
  EXPECT_FALSE(set.erase("a"));
  EXPECT_TRUE(set.insert("a"));
  EXPECT_TRUE(set.contains("a"));
  // Iteration follows byte order: 0x0D, then 0x61, then 0xEF.
  EXPECT_EQ(std::vector<std::string>(set.begin(), set.end()),
            (std::vector<std::string>{"\r\n", "a", "\uFF0C"}));
}

TEST(CharacterSetTest, EqualityIsByContent) {
  CharacterSet a{"x", "y"};
  CharacterSet b{"y"};
  EXPECT_NE(a, b);
  b.insert(CharacterSet{"x"});
  EXPECT_EQ(a, b);
  EXPECT_EQ(CharacterSet{}, CharacterSet{});
  EXPECT_TRUE(CharacterSet{}.empty());
}

}  // namespace
}  // namespace brevanto
