/*
 * Checks how typed keys are cut into clauses and how an EngineResult joins clause texts back into
 * a sentence. Two helpers build clauses and results by hand, so the expected values need no engine
 * and no lexicon. The split tests pass key strings to ClauseSplit; the result tests ask which
 * clause is active or rankable and what stitching gives before or after a clause, with empty
 * results and out-of-range indices included.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/engine/EngineResult.h"

namespace brevanto {
namespace {

using Segment = ClauseSplit::Segment;

const CharacterSet& chineseSeparators() {
  static const CharacterSet set{"，", "。", "？", "！"};
  return set;
}

ClauseConversion clause(std::string keys, std::string text,
                        std::optional<std::string> separator = std::nullopt,
                        bool isLiteral = false) {
  ClauseConversion c;
  c.keys = std::move(keys);
  c.text = std::move(text);
  c.separator = std::move(separator);
  c.isLiteral = isLiteral;
  return c;
}

// Joins text and separator in clause order, so 你好 with ， followed by 世界 without one gives 你好，世界.
// The loop has to finish before the clauses are moved into the result.
EngineResult resultOf(std::vector<ClauseConversion> clauses) {
  EngineResult r;
  for (const ClauseConversion& c : clauses) {
    r.engineBest += c.text;
    if (c.separator) r.engineBest += *c.separator;
  }
  r.clauses = std::move(clauses);
  return r;
}

struct SplitCase {
  const char* name;
  std::string keys;
  CharacterSet separators;
  std::vector<Segment> expected;
};

// A separator closes the segment before it and opens another, so n separators give n + 1 segments,
// empty ones included: ，， gives three. The last segment carries no separator, which tells an open
// clause from a closed one.
TEST(ClauseSplitTest, CutsKeysAtSeparators) {
  const CharacterSet zh = chineseSeparators();
  const std::vector<SplitCase> cases = {
      {"two clauses", "ab，cd", zh, {{"ab", "，"}, {"cd", std::nullopt}}},
      {"closed run ends in an empty clause", "ab，", zh, {{"ab", "，"}, {"", std::nullopt}}},
      {"empty keys", "", zh, {{"", std::nullopt}}},
      {"only separators", "，，", zh, {{"", "，"}, {"", "，"}, {"", std::nullopt}}},
      {"leading separator", "。ab", zh, {{"", "。"}, {"ab", std::nullopt}}},
      {"mixed separators", "a？b！c", zh, {{"a", "？"}, {"b", "！"}, {"c", std::nullopt}}},
      {"no separator set", "ab，cd。", CharacterSet{}, {{"ab，cd。", std::nullopt}}},
      {"ASCII separators",
       "ab,cd;",
       CharacterSet{",", ";"},
       {{"ab", ","}, {"cd", ";"}, {"", std::nullopt}}},
      // A separator followed by a combining mark is a different character.
      {"separator inside a cluster", "ab，\u0301cd", zh, {{"ab，\u0301cd", std::nullopt}}},
      {"CR LF is one character",
       "a\r\nb",
       CharacterSet{"\r\n"},
       {{"a", "\r\n"}, {"b", std::nullopt}}},
      {"lone CR is not CR LF", "a\rb", CharacterSet{"\r\n"}, {{"a\rb", std::nullopt}}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(ClauseSplit::split(c.keys, c.separators), c.expected) << c.name;
  }
}

// Trailing empty segments are passed over: a，b，， splits into a, b and two empty segments, and the
// answer is b. When no segment has keys the answer is an empty string.
TEST(ClauseSplitTest, LastKeyedClauseIsTheLastNonEmptyClause) {
  struct Case {
    std::string keys;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nihc，", "nihc"}, {"nihc，wo", "wo"}, {"，，", ""},   {"", ""},
      {"nihc", "nihc"},   {"a，b，，", "b"},  {"，wo", "wo"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClauseSplit::lastKeyedClause(c.keys, chineseSeparators()), c.expected) << c.keys;
  }
  // Without separators nothing is cut, whatever the keys hold.
  EXPECT_EQ(ClauseSplit::lastKeyedClause("ab，cd", CharacterSet{}), "ab，cd");
}

TEST(EngineResultTest, ActiveClauseIsTheLastAndNeedsClauses) {
  const EngineResult r = resultOf({clause("nihc", "你好", "，"), clause("uijx", "世界")});
  EXPECT_EQ(r.activeClause().text, "世界");
  EXPECT_THROW(static_cast<void>(EngineResult{}.activeClause()), std::logic_error);
}

// The search goes back from the end to the nearest clause with keys; literals have none and are
// passed over. If no clause has keys the last index is the answer, as with two literals giving 1,
// and -1 is left for a result without clauses.
TEST(EngineResultTest, RankableClauseIsTheLastWithKeys) {
  struct Case {
    const char* name;
    std::vector<ClauseConversion> clauses;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"trailing empty clause",
       {clause("ab", "甲", "，"), clause("cd", "乙", "，"), clause("", "")},
       1},
      {"single empty clause", {clause("", "")}, 0},
      {"literal passed over", {clause("ab", "甲"), clause("", "hello", std::nullopt, true)}, 0},
      {"only literals",
       {clause("", "hi", std::nullopt, true), clause("", "yo", std::nullopt, true)},
       1},
      {"last has keys", {clause("", ""), clause("ab", "甲")}, 1},
      {"no clauses", {}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resultOf(c.clauses).rankableClauseIndex(), c.expected) << c.name;
  }
}

// upTo is a count of clauses, not an index: 1 gives clause 0 with its separator. A missing count
// takes the whole sentence, zero or less takes nothing, and 99 is cut down to the three clauses
// present. Overrides are keyed by clause index, and those outside the stitched range, such as 7,
// have no effect.
TEST(EngineResultTest, StitchedUpToRebuildsTheFirstClauses) {
  const EngineResult r =
      resultOf({clause("nihc", "你好", "，"), clause("uijx", "世界", "。"), clause("", "")});
  struct Case {
    std::optional<std::int64_t> upTo;
    std::map<std::int64_t, std::string> overrides;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {}, "你好，世界。"},
      {0, {}, ""},
      {-1, {}, ""},
      {-1, {{0, "您好"}}, ""},
      {1, {{0, "您好"}}, "您好，"},
      {2, {{1, "天下"}}, "你好，天下。"},
      {99, {}, "你好，世界。"},
      {std::nullopt, {{2, "尾"}, {7, "无"}}, "你好，世界。尾"},
      // An override replaces the text only: the separator stays.
      {std::nullopt, {{0, ""}}, "，世界。"},
  };
  for (const Case& c : cases) {
    // A missing upTo is printed as -100 because -1 is itself a case in the table.
    EXPECT_EQ(r.stitched(c.upTo, c.overrides), c.expected) << (c.upTo ? *c.upTo : -100);
  }
  EXPECT_EQ(r.stitched(std::nullopt, {}), r.engineBest);
  EXPECT_EQ(EngineResult{}.stitched(std::nullopt, {}), "");
}

TEST(EngineResultTest, StitchedAfterGivesTheRestOfTheSentence) {
  const EngineResult r = resultOf({clause("nihc", "你好", "，"), clause("uijx", "世界")});
  // With a single index the call gives what follows that clause's text, beginning with its own
  // separator. Adding overrides selects the other form, which builds the sentence up to a count.
  EXPECT_EQ(r.stitched(0), "，世界");
  EXPECT_EQ(r.stitched(1), "");
  EXPECT_EQ(r.stitched(1, {{0, "您好"}}), "您好，");

  const EngineResult three =
      resultOf({clause("a", "甲"), clause("", "hi", std::nullopt, true), clause("b", "乙", "。")});
  EXPECT_EQ(three.stitched(0), "hi乙。");
  EXPECT_EQ(three.stitched(2), "。");

  // Unlike the count above, this index has to name an existing clause: with two clauses, 2 is
  // already one too many.
  EXPECT_THROW(static_cast<void>(r.stitched(2)), std::out_of_range);
  EXPECT_THROW(static_cast<void>(r.stitched(-1)), std::out_of_range);
}

}  // namespace
}  // namespace brevanto
