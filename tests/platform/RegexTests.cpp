/*
 * Checks matching, replacing and counting on UTF-8 text, and that a pattern which fails to compile
 * acts as one without matches.
 */
#include "platform/Regex.h"

#include <gtest/gtest.h>

namespace brevanto::platform {
namespace {

TEST(Regex, MatchesAndReplacesWithGroupTemplates) {
  const Regex han(R"(\p{Han}+)");
  EXPECT_EQ(han.matches("ab你好cd世界"), (std::vector<std::string>{"你好", "世界"}));
  // The lookahead needs a Han character after 的, so the 新的 at the end stays whole.
  EXPECT_EQ(Regex("([新旧])的(?=\\p{Han})").replaceAll("旧的数据，新的", "$1"), "旧数据，新的");
  EXPECT_EQ(Regex("(?m)^[0-9]+\\. ").countMatches("1. a\n2. b"), 2u);
}

TEST(Regex, APatternThatDoesNotCompileMatchesNothing) {
  const Regex broken("([unclosed");
  EXPECT_FALSE(broken.isValid());
  EXPECT_TRUE(broken.matches("[unclosed").empty());
  EXPECT_EQ(broken.replaceAll("text", "x"), "text");
}

}  // namespace
}  // namespace brevanto::platform
