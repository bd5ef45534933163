/*
 * Follows whole compositions through convert: segments are split into clauses at separators, each
 * clause is converted, and the parts are joined into the best text, the preedit and the key spans.
 * Only a clause still being typed at the end gets candidates, a tail candidate and an incomplete
 * tail. Clauses that are closed, or followed by a literal, keep an odd key as plain text. The
 * later tests call the static path helpers on handmade edges and run copies of one engine on
 * several threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/engine/ConversionEngine.h"
#include "core/engine/Lattice.h"
#include "core/scheme/Characters.h"
#include "tests/core/engine/ConversionEngineFixture.h"

namespace brevanto {
namespace {

using testing::fixtureEngine;
using Segment = CompositionSegment;

EngineResult convert(const ConversionEngine& engine, std::vector<Segment> segments) {
  // Focus 0 is the start of the clause being typed, not of the whole composition.
  return engine.convert(segments, UserBoostOverlay::empty(), 0);
}

std::vector<std::string> texts(const EngineResult& result) {
  std::vector<std::string> out;
  for (const ClauseConversion& clause : result.clauses) out.push_back(clause.text);
  return out;
}

TEST(ConversionEngineConvert, EmptyCompositions) {
  const ConversionEngine engine = fixtureEngine();
  // No segments at all and one segment without keys must look the same: one default clause rather
  // than an empty list, so a caller can always read the last clause.
  for (const auto& segments : {std::vector<Segment>{}, std::vector<Segment>{Segment::keys("")}}) {
    const EngineResult result = convert(engine, segments);
    ASSERT_EQ(result.clauses.size(), 1U);
    EXPECT_EQ(result.clauses[0], ClauseConversion{});
    EXPECT_EQ(result.engineBest, "");
    EXPECT_EQ(result.preeditDisplay, "");
    EXPECT_EQ(result.preeditCursor, 0);
    EXPECT_TRUE(result.focusCandidates.empty());
    EXPECT_EQ(result.tailCandidate, std::nullopt);
    EXPECT_EQ(result.incompleteTail, std::nullopt);
    EXPECT_FALSE(result.endsAtClauseBoundary);
  }
}

TEST(ConversionEngineConvert, OneClauseWithOddTail) {
  const ConversionEngine engine = fixtureEngine();
  const EngineResult result = engine.convert("nihcx", UserBoostOverlay::empty(), 0);
  EXPECT_EQ(result.engineBest, "你好");
  EXPECT_EQ(result.incompleteTail, "x");
  ASSERT_EQ(result.clauses.size(), 1U);
  EXPECT_EQ(result.clauses[0].incompleteTail, "x");
  EXPECT_EQ(result.clauses[0].hanziCount, 2);
  EXPECT_EQ(result.preeditDisplay, "ni'hc'x");
  // The cursor sits at the end of the display and counts the apostrophes: ni, hc and x with two
  // apostrophes make 7, although only 5 keys were typed.
  EXPECT_EQ(result.preeditCursor, 7);
  // The odd key x belongs to no word, so the path ends at key 4 and the x is reported only as the
  // tail.
  EXPECT_EQ(result.bestPath, (std::vector<WordSpan>{{"你好", "nihc", KeyRange(0, 4)}}));
  EXPECT_EQ(result.syllables, (std::vector<Syllable>{{"ni", "ni", true}, {"hc", "hao", true}}));
  EXPECT_EQ(result.syllableCount, 2);
  // Candidates at position 0 of the clause being typed; the tail candidate
  // is the best single character of the x codes (先 and 新 tie; 先 sorts first).
  ASSERT_FALSE(result.focusCandidates.empty());
  EXPECT_EQ(result.focusCandidates[0].word, "你好");
  ASSERT_TRUE(result.tailCandidate.has_value());
  EXPECT_EQ(result.tailCandidate->word, "先");
  EXPECT_EQ(result.tailCandidate->code, "x");
}

TEST(ConversionEngineConvert, ClausesSeparatorsAndTails) {
  struct Case {
    const char* keys;
    std::vector<std::string> texts;
    std::string engineBest;
    std::string preedit;
    std::optional<std::string> tail;
    bool endsAtBoundary;
    bool hasCandidates;
  };
  // A closing separator opens a new empty clause, so two separators in a row give three clauses.
  // Such an ending sets the boundary flag and leaves nothing to offer candidates for.
  const std::vector<Case> cases = {
      // A closed clause keeps its odd key as typed.
      {"nihcx，wo", {"你好x", "我"}, "你好x，我", "ni'hc'x，wo", std::nullopt, false, true},
      {"nihc，wox", {"你好", "我"}, "你好，我", "ni'hc，wo'x", "x", false, true},
      {"nihc，", {"你好", ""}, "你好，", "ni'hc，", std::nullopt, true, false},
      {"，，", {"", "", ""}, "，，", "，，", std::nullopt, true, false},
  };
  const ConversionEngine engine = fixtureEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    const EngineResult result = engine.convert(c.keys, UserBoostOverlay::empty(), 0);
    EXPECT_EQ(texts(result), c.texts);
    EXPECT_EQ(result.engineBest, c.engineBest);
    EXPECT_EQ(result.preeditDisplay, c.preedit);
    // The cursor counts characters and not bytes, which matters because the separator ， takes
    // three bytes in UTF-8.
    EXPECT_EQ(result.preeditCursor, static_cast<std::int64_t>(characters::count(c.preedit)));
    EXPECT_EQ(result.incompleteTail, c.tail);
    EXPECT_EQ(result.endsAtClauseBoundary, c.endsAtBoundary);
    EXPECT_EQ(!result.focusCandidates.empty(), c.hasCandidates);
    // The last clause is left out because it alone may have a tail. Writing the bound as i + 1
    // also avoids the unsigned wraparound that size() - 1 would give on an empty list.
    for (std::size_t i = 0; i + 1 < result.clauses.size(); ++i) {
      EXPECT_EQ(result.clauses[i].incompleteTail, std::nullopt);
    }
  }
  const EngineResult twoClauses = engine.convert("nihc，wox", UserBoostOverlay::empty(), 0);
  EXPECT_EQ(twoClauses.preeditCursor, 10);
  // Candidates are looked up with the keys of the last clause alone, so position 0 means the w of
  // "wox".
  EXPECT_EQ(twoClauses.focusCandidates, engine.candidates(0, "wox", UserBoostOverlay::empty()));
  // Spans count keys over the whole composition, and the separator takes no position: nihc fills 0
  // to 4 and wo goes on at 4.
  EXPECT_EQ(twoClauses.bestPath, (std::vector<WordSpan>{{"你好", "nihc", KeyRange(0, 4)},
                                                        {"我", "wo", KeyRange(4, 6)}}));
}

TEST(ConversionEngineConvert, LiteralsAndSeveralKeyRuns) {
  const ConversionEngine engine = fixtureEngine();
  // A run that is not the last leaves no empty clause behind its separator;
  // the literal joins the displays with apostrophes and takes no key offset.
  const EngineResult result = convert(engine, {Segment::keys("nihc，"), Segment::keys("wo"),
                                               Segment::literal("OK"), Segment::keys("ui")});
  EXPECT_EQ(texts(result), (std::vector<std::string>{"你好", "我", "OK", "是"}));
  EXPECT_TRUE(result.clauses[2].isLiteral);
  EXPECT_EQ(result.clauses[2].keys, "");
  EXPECT_EQ(result.engineBest, "你好，我OK是");
  EXPECT_EQ(result.preeditDisplay, "ni'hc，wo'OK'ui");
  // Offsets run on across segments, so ui after the literal starts at 6, directly behind wo.
  EXPECT_EQ(result.bestPath, (std::vector<WordSpan>{{"你好", "nihc", KeyRange(0, 4)},
                                                    {"我", "wo", KeyRange(4, 6)},
                                                    {"是", "ui", KeyRange(6, 8)}}));
  EXPECT_EQ(result.hanziCount, 4);
  EXPECT_EQ(result.focusCandidates, engine.candidates(0, "ui", UserBoostOverlay::empty()));

  // A literal last segment: no clause is being typed.
  const EngineResult literalLast =
      convert(engine, {Segment::keys("nihcx"), Segment::literal("OK")});
  // The literal behind it closes the clause, so the x becomes part of the text and is no longer
  // reported as a tail.
  EXPECT_EQ(literalLast.engineBest, "你好xOK");
  EXPECT_TRUE(literalLast.focusCandidates.empty());
  EXPECT_EQ(literalLast.tailCandidate, std::nullopt);
  EXPECT_EQ(literalLast.incompleteTail, std::nullopt);
  EXPECT_EQ(literalLast.preeditDisplay, "ni'hc'x'OK");

  // In the last segment the empty final clause stays.
  const EngineResult trailing = convert(engine, {Segment::keys("wo"), Segment::keys("nihc，")});
  EXPECT_EQ(texts(trailing), (std::vector<std::string>{"我", "你好", ""}));
  EXPECT_TRUE(trailing.endsAtClauseBoundary);
}

TEST(ConversionEngineConvert, CaretHistoryScoresOnlyTheFirstClause) {
  // After 是, 泥 (是 → 泥 is stored at 2.0) beats 你 for "ni".
  const ConversionEngine plain = fixtureEngine();
  const WordAssociationModel& association = plain.association();
  // The cache is empty and its mass 0, so the history word alone can change the result.
  const ConversionEngine engine = plain.withContext(ConversionContext(
      ConversionContext::History::word(*association.wordID("是")), "是", {}, 0.0));
  EXPECT_EQ(plain.convert("ni", UserBoostOverlay::empty(), 0).engineBest, "你");
  EXPECT_EQ(engine.convert("ni", UserBoostOverlay::empty(), 0).engineBest, "泥");
  // The separator starts a new clause with no history, so the second ni falls back to 你.
  EXPECT_EQ(engine.convert("ni，ni", UserBoostOverlay::empty(), 0).engineBest, "泥，你");
  // A literal in front uses up the first place, so the keys after it are already scored without
  // the caret history.
  EXPECT_EQ(convert(engine, {Segment::literal("x"), Segment::keys("ni")}).engineBest, "x你");
  EXPECT_EQ(convert(engine, {Segment::keys("ni"), Segment::keys("ni")}).engineBest, "泥你");
  // The copy changed nothing of the original.
  EXPECT_EQ(plain.conversionContext(), ConversionContext::none());
}

TEST(ConversionEngineConvert, ClosedClausesGetNoCandidates) {
  const ConversionEngine engine = fixtureEngine();
  // The x stands in a closed clause, so it gets no tail candidate even though an x at the end of
  // the composition would.
  const EngineResult result = engine.convert("wox，nihc", UserBoostOverlay::empty(), 0);
  EXPECT_EQ(result.focusCandidates, engine.candidates(0, "nihc", UserBoostOverlay::empty()));
  EXPECT_EQ(result.tailCandidate, std::nullopt);
  EXPECT_EQ(result.focus, 0);
  // Focus counts keys inside the clause being typed, so 2 skips ni and offers words from hc on.
  const EngineResult focused = engine.convert("nihc", UserBoostOverlay::empty(), 2);
  EXPECT_EQ(focused.focus, 2);
  EXPECT_EQ(focused.focusCandidates[0].word, "好");
}

TEST(ConversionEngineConvert, PathOperations) {
  using Source = CandidateSource;
  const std::vector<std::string_view> keys = characters::split("hellonix");
  // The edges must join without gaps, here 0 to 5, 5 to 7 and 7 to 8, because the helpers use
  // these positions to read the keys.
  const std::vector<SpanEdge> path = {
      {0, 5, "hello", "hello", 0, 0, Source::englishWord},
      {5, 7, "你", "ni", 0, 0, Source::base},
      {7, 8, "x", "x", 0, 0, Source::fallback},
  };
  // An English word is shown whole, while other edges are cut every two keys, which is why nihc
  // further down becomes ni'hc.
  EXPECT_EQ(ConversionEngine::keyDisplay(path, keys), "hello'ni'x");
  // The one-key x is missing from the joined text; convert adds it separately where a closed
  // clause needs it.
  EXPECT_EQ(ConversionEngine::joinedText(path), "hello你");
  EXPECT_EQ(ConversionEngine::hanziCount(path), 1);
  // English words get no span; the one-key edge is the caller's to drop.
  EXPECT_EQ(ConversionEngine::spans(path),
            (std::vector<WordSpan>{{"你", "ni", KeyRange(5, 7)}, {"x", "x", KeyRange(7, 8)}}));
  // Only the two-key edge yields a syllable; the English word and the single leftover key yield
  // none.
  EXPECT_EQ(ConversionEngine::syllables(path, keys, fixtureEngine().decoder()),
            (std::vector<Syllable>{{"ni", "ni", true}}));

  const std::vector<std::string_view> nihcx = characters::split("nihcx");
  const std::vector<SpanEdge> words = {{0, 4, "你好", "nihc", 0, 0, Source::base},
                                       {4, 5, "x", "x", 0, 0, Source::fallback}};
  EXPECT_EQ(ConversionEngine::keyDisplay(words, nihcx), "ni'hc'x");

  const std::vector<SpanEdge> english = {{0, 2, "ok", "ok", 0, 0, Source::englishWord},
                                         {2, 4, "go", "go", 0, 0, Source::englishWord},
                                         {4, 6, "ax", "ax", 0, 0, Source::fallback},
                                         {6, 8, "it", "it", 0, 0, Source::englishWord}};
  // A space goes only between two neighbouring English words: ok and go get one, but the
  // placeholder ax between go and it prevents any other.
  EXPECT_EQ(ConversionEngine::joinedText(english), "ok goaxit");
  EXPECT_EQ(ConversionEngine::hanziCount(english), 0);
}

TEST(ConversionEngineConvert, CopiesConvertAloneOnSeveralThreads) {
  const ConversionEngine engine = fixtureEngine();
  const std::vector<std::string> inputs = {"nihcx，wo", "nihc", "woui", "xi，ma"};
  // The expected results are computed before a thread starts, so the threads only read them.
  std::vector<EngineResult> expected;
  for (const std::string& keys : inputs)
    expected.push_back(engine.convert(keys, UserBoostOverlay::empty(), 0));
  std::vector<std::thread> threads;
  // Each thread writes only to its own slot, so the counters need no lock.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The copy is made here on the main thread while the closure is built, and t is captured by
    // value because the loop goes on changing it.
    threads.emplace_back([&, t, copy = engine] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
          if (copy.convert(inputs[i], UserBoostOverlay::empty(), 0) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  // All threads must be joined before the counters are read and before the locals they hold by
  // reference go out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace brevanto
