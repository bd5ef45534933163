#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "core/engine/ContextBuilder.h"
#include "core/engine/ConversionContext.h"
#include "core/lexicon/AssociationWriter.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

using History = ConversionContext::History;

WordAssociationModel model(std::vector<std::string> words) {
  AssociationSource source;
  source.words = std::move(words);
  return WordAssociationModel(platform::SharedBytes::fromVector(writeAssociationV1(source)));
}

// 0 你好, 1 世界, 2 你, 3 好, 4 甲乙, 5 乙丙, 6 an eight-character word, 7 a nine-character one.
const WordAssociationModel& vocabulary() {
  static const WordAssociationModel m =
      model({"你好", "世界", "你", "好", "甲乙", "乙丙", "一二三四五六七八", "一二三四五六七八九"});
  return m;
}

std::vector<std::string_view> characters(std::string_view text) {
  return platform::graphemeClusters(text);
}

TEST(ConversionContextTest, FilterMarksTheFirstScalarsOfCachedWords) {
  const ConversionContext context(History::clauseStart(), std::nullopt,
                                  {{"中国", 1.0}, {"a", 0.5}, {"", 2.0}}, 3.5);
  ASSERT_EQ(context.firstScalarFilter().size(), ConversionContext::filterWords);
  EXPECT_TRUE(context.mayCache(U'中'));
  EXPECT_TRUE(context.mayCache(U'a'));
  EXPECT_TRUE(context.mayCache(char32_t{0x14E2D}));  // same low 16 bits as 中
  EXPECT_FALSE(context.mayCache(U'国'));
  EXPECT_FALSE(context.mayCache(U'b'));
  std::size_t bits = 0;
  for (const std::uint64_t word : context.firstScalarFilter())
    bits += static_cast<std::size_t>(std::popcount(word));
  EXPECT_EQ(bits, 2u);  // the empty key sets none
  EXPECT_EQ(context.cachedWordCount(), 3u);
  EXPECT_FALSE(context.isEmpty());

  const ConversionContext noCache(History::clauseStart(), "中", {}, 3.0);
  EXPECT_TRUE(noCache.firstScalarFilter().empty());
  EXPECT_FALSE(noCache.mayCache(U'中'));
  EXPECT_TRUE(noCache.isEmpty());  // the history word and the mass are not looked at
  EXPECT_FALSE(ConversionContext(History::word(1), "你", {}, 0.0).isEmpty());
}

TEST(ConversionContextTest, NoneIsTheEmptyContext) {
  const ConversionContext& none = ConversionContext::none();
  EXPECT_EQ(none.history(), History::clauseStart());
  EXPECT_FALSE(none.historyWord().has_value());
  EXPECT_TRUE(none.cache().empty());
  EXPECT_EQ(none.cacheMass(), 0.0);
  EXPECT_TRUE(none.firstScalarFilter().empty());
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(&none, &ConversionContext::none());
  EXPECT_EQ(none, ConversionContext(History::clauseStart(), std::nullopt, {}, 0.0));
  EXPECT_NE(none, ConversionContext(History::unknown(), std::nullopt, {}, 0.0));
  EXPECT_NE(History::word(1), History::word(2));
}

TEST(ContextBuilderTest, HanziRunsAreMaximalAndPositioned) {
  const std::vector<std::string_view> text = characters("a你好，世界b中\xCC\x81国");
  const auto runs = ContextBuilder::hanziRuns(text);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].start, 1);
  EXPECT_EQ(runs[0].characters, (std::vector<std::string_view>{"你", "好"}));
  EXPECT_EQ(runs[1].start, 4);
  EXPECT_EQ(runs[1].characters, (std::vector<std::string_view>{"世", "界"}));
  EXPECT_EQ(runs[2].start, 8);  // 中 with a combining mark is no Han character
  EXPECT_EQ(runs[2].characters, (std::vector<std::string_view>{"国"}));
  EXPECT_TRUE(ContextBuilder::hanziRuns({}).empty());
}

TEST(ContextBuilderTest, SegmentationUsesFewestWordsAndLongestLastWords) {
  using Words = std::vector<ContextBuilder::SegmentedWord>;
  const std::optional<std::uint32_t> none;
  const struct {
    const char* text;
    Words expected;
  } cases[] = {
      {"你好世界", {{"你好", 0u}, {"世界", 1u}}},
      {"你好界", {{"你好", 0u}, {"界", none}}},
      // Two words either way; the end keeps its longer last word.
      {"甲乙丙", {{"甲", none}, {"乙丙", 5u}}},
      {"一二三四五六七八", {{"一二三四五六七八", 6u}}},
      // Words are at most eight characters long.
      {"一二三四五六七八九", {{"一二三四五六七八", 6u}, {"九", none}}},
      {"界界", {{"界", none}, {"界", none}}},
  };
  for (const auto& c : cases) {
    const auto chars = characters(c.text);
    EXPECT_EQ(ContextBuilder::segmentHanziRun(chars, vocabulary()), c.expected) << c.text;
  }
  EXPECT_TRUE(ContextBuilder::segmentHanziRun({}, vocabulary()).empty());
}

TEST(ContextBuilderTest, HistoryComesFromTheLastWordBeforeTheCaret) {
  const struct {
    const char* before;
    History history;
    std::optional<std::string> word;
  } cases[] = {
      {"", History::clauseStart(), std::nullopt},
      {"你好，", History::clauseStart(), std::nullopt},
      {"你好 ", History::clauseStart(), std::nullopt},
      {"你好a", History::clauseStart(), std::nullopt},
      {"你好\xCC\x81", History::clauseStart(), std::nullopt},  // 好 with a combining mark
      {"世界你好", History::word(0), "你好"},
      {"abc你好世界", History::word(1), "世界"},
      {"你好界", History::unknown(), "界"},
      {"好", History::word(3), "好"},
  };
  for (const auto& c : cases) {
    const ConversionContext context =
        ContextBuilder::build(c.before, "世界", LatticeConfig(), vocabulary());
    EXPECT_EQ(context.history(), c.history) << c.before;
    EXPECT_EQ(context.historyWord(), c.word) << c.before;
  }
}

TEST(ContextBuilderTest, EmptyModelOrNoCacheWeight) {
  const WordAssociationModel empty;
  EXPECT_EQ(ContextBuilder::build("世界你好", "你好", LatticeConfig(), empty),
            ConversionContext::none());

  LatticeConfig noCache;
  noCache.cacheWeight = 0.0;
  const ConversionContext context =
      ContextBuilder::build("世界你好", "你好", noCache, vocabulary());
  EXPECT_TRUE(context.cache().empty());
  EXPECT_EQ(context.cacheMass(), 0.0);
  EXPECT_EQ(context.history(), History::word(0));
}

TEST(ContextBuilderTest, CacheWeightsDecayWithDistanceFromTheCaret) {
  const std::string gap300(300, 'a');
  LatticeConfig noDecay;
  noDecay.cacheDecayChars = 0.0;
  LatticeConfig pairsOnly;
  pairsOnly.cacheMinWordLength = 2;
  const LatticeConfig defaults;
  const struct {
    const char* name;
    std::string before;
    std::string after;
    const LatticeConfig& config;
    std::vector<std::pair<std::string, double>> cache;
    double mass;
  } cases[] = {
      {"ends at the caret", "你好", "", defaults, {{"你好", 1.0}}, 1.0},
      {"ends 300 characters before",
       "世界" + gap300,
       "",
       defaults,
       {{"世界", std::exp(-1.0)}},
       std::exp(-1.0)},
      {"starts right after", "", "你好", defaults, {{"你好", 1.0}}, 1.0},
      {"starts 300 characters after",
       "",
       gap300 + "你好",
       defaults,
       {{"你好", std::exp(-1.0)}},
       std::exp(-1.0)},
      {"no decay", "世界" + gap300, gap300 + "世界", noDecay, {{"世界", 2.0}}, 2.0},
      {"both sides add up",
       "你好世界",
       "世界",
       defaults,
       {{"你好", std::exp(-2.0 / 300.0)}, {"世界", 2.0}},
       2.0 + std::exp(-2.0 / 300.0)},
      // Single characters count in the mass but stay out of the cache.
      {"short words",
       "你好界",
       "",
       pairsOnly,
       {{"你好", std::exp(-1.0 / 300.0)}},
       1.0 + std::exp(-1.0 / 300.0)},
  };
  for (const auto& c : cases) {
    const ConversionContext context =
        ContextBuilder::build(c.before, c.after, c.config, vocabulary());
    EXPECT_EQ(context.cache().size(), c.cache.size()) << c.name;
    for (const auto& [word, weight] : c.cache) {
      const auto found = context.cache().find(word);
      ASSERT_NE(found, context.cache().end()) << c.name << " " << word;
      EXPECT_NEAR(found->second, weight, 1e-12) << c.name << " " << word;
    }
    EXPECT_NEAR(context.cacheMass(), c.mass, 1e-12) << c.name;
  }
}

// Han characters U+5000 + i, joined.
std::string run(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) platform::appendUtf8(out, static_cast<char32_t>(0x5000 + i));
  return out;
}

TEST(ContextBuilderTest, HistoryReadsOnlyTheLast32CharactersWhileTheCacheReadsAll) {
  // Over all 40 characters the fewest words run through A (4 ..< 12) and end
  // in T1 (36 ..< 40); without the first 8 characters, B (8 ..< 16) gives
  // fewer words ending in T2 (32 ..< 40).
  const WordAssociationModel m =
      model({run(4, 12), run(12, 20), run(20, 28), run(28, 36), run(36, 40),  // 0-4
             run(8, 16), run(16, 24), run(24, 32), run(32, 40)});             // 5-8
  const ConversionContext context = ContextBuilder::build(run(0, 40), "", LatticeConfig(), m);
  EXPECT_EQ(context.history(), History::word(8));
  EXPECT_EQ(context.historyWord(), run(32, 40));
  for (const std::string& word : {run(0, 1), run(3, 4), run(4, 12), run(28, 36), run(36, 40)}) {
    EXPECT_TRUE(context.cache().contains(word));
  }
  EXPECT_FALSE(context.cache().contains(run(32, 40)));
  EXPECT_FALSE(context.cache().contains(run(8, 16)));
  EXPECT_EQ(context.cache().size(), 9u);
}

TEST(ContextBuilderTest, LongTextsAreCutByCharactersNotBytes) {
  // Fillers of one character each but several scalars or bytes: a combining
  // sequence, CR LF, a family emoji, flags (whose pairing depends on every
  // flag before them) and a Han character with a combining mark.
  const std::vector<std::string> fillers = {
      "e\xCC\x81",
      "\r\n",
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
      "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3",
      "\xE4\xB8\xAD\xCC\x81",
      "x"};
  const auto filler = [&fillers](std::size_t count, std::size_t phase) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += fillers[(i / 7 + phase + i) % fillers.size()];
    return out;
  };
  // 好 lies 699 characters before the caret; 你 lies 1100 before it, outside
  // the 1000 characters read; and far more text precedes them.
  std::string before;
  for (int i = 0; i < 5000; ++i) before += "你好世界" + filler(3, static_cast<std::size_t>(i));
  before += "你" + filler(400, 1) + "好" + filler(699, 2);
  // After the caret 好 starts at character 499, 你 at 500 (outside the 500 read).
  const std::string after = filler(499, 3) + "好你" + std::string(100000, 'z') + "世界";
  ASSERT_EQ(platform::graphemeCount(filler(699, 2)), 699u);

  const ConversionContext context =
      ContextBuilder::build(before, after, LatticeConfig(), vocabulary());
  ASSERT_EQ(context.cache().size(), 1u);
  const double expected = std::exp(-699.0 / 300.0) + std::exp(-499.0 / 300.0);
  EXPECT_NEAR(context.cache().at("好"), expected, 1e-12);
  EXPECT_NEAR(context.cacheMass(), expected, 1e-12);
  EXPECT_EQ(context.history(), History::clauseStart());

  // Reading nothing before the caret (a zero or negative window).
  LatticeConfig blind;
  blind.contextBeforeChars = -5;
  blind.contextAfterChars = 0;
  const ConversionContext nothing = ContextBuilder::build("世界你好", "你好", blind, vocabulary());
  EXPECT_EQ(nothing.history(), History::clauseStart());
  EXPECT_TRUE(nothing.cache().empty());
}

TEST(ContextBuilderTest, ShortWindowsCutMidText) {
  LatticeConfig narrow;
  narrow.contextBeforeChars = 3;
  narrow.contextAfterChars = 2;
  // The last three characters before the caret: flag, 你, 好 (the flags before
  // pair up from the start of the text).
  const std::string flags = "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";
  std::string before;
  for (int i = 0; i < 50; ++i) before += flags;
  before += "世界" + flags + "你好";
  const ConversionContext context = ContextBuilder::build(before, "世界你好", narrow, vocabulary());
  EXPECT_EQ(context.history(), History::word(0));
  EXPECT_EQ(context.historyWord(), "你好");
  ASSERT_EQ(context.cache().size(), 2u);
  EXPECT_DOUBLE_EQ(context.cache().at("你好"), 1.0);
  EXPECT_DOUBLE_EQ(context.cache().at("世界"), 1.0);
  EXPECT_DOUBLE_EQ(context.cacheMass(), 2.0);
}

}  // namespace
}  // namespace brevanto
