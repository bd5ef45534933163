/*
 * Checks the adapter that joins a conversion engine to the text around the caret. updateContext
 * stores a context, and later recompute calls must give what the wrapped engine gives when it is
 * copied with that same context. The wrapped engine itself stays free of context, so the tests can
 * use it as the reference to compare against. The last test covers the base interface, whose
 * defaults ask for no surrounding text and keep none.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/ConversionCandidateEngine.h"
#include "core/engine/ConversionEngine.h"
#include "core/english/EnglishLexicon.h"
#include "core/english/EnglishWordListWriter.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/MappedBytes.h"
#include "core/scheme/FlypyScheme.h"
#include "core/engine/CandidateEngine.h"
#include "platform/SharedBytes.h"

namespace brevanto {
namespace {

// A small engine in which 是 beats 事 on "ui" by lexicon frequency alone, so
// a recency cache holding 事 (or an overlay boost) visibly flips the choice.
// 的 carries most of the total count, which keeps every probability small.
ConversionEngine fixtureEngine(LatticeConfig config = {}) {
  // On "ui", 是 at 5.0 leads 事 at 4.0 by a narrow margin. The tests that flip this choice depend on
  // that order and on the small gap.
  const std::vector<LexiconWriterKey> keys = {
      {"de", {{"的", 10.0f}}},    {"hc", {{"好", 3.0f}}},     {"ni", {{"你", 3.0f}}},
      {"nihc", {{"你好", 4.0f}}}, {"qk", {{"情", 3.0f}}},     {"ui", {{"是", 5.0f}, {"事", 4.0f}}},
      {"uiqk", {{"事情", 3.0f}}}, {"uijx", {{"世界", 4.0f}}}, {"zo", {{"做", 3.0f}}},
  };
  auto lexicon = std::make_shared<const LexiconStore>(writeLexicon(keys), FlypyScheme::flypy());

  AssociationSource source;
  // Word ids follow the order of this list, with 你好 as 0 and 世界 as 3, so reordering it changes
  // which words the pair below links. It must also keep 事, because a test below looks up its id
  // and dereferences the result.
  source.words = {"你好", "事", "事情", "世界", "做"};
  source.pairs = {{0, 3, 1.5}};
  source.tokenTotal = 100;
  WordAssociationModel association(
      MappedBytes(platform::SharedBytes::fromVector(writeAssociationV1(source))));

  const std::string words = writeEnglishWordList({
      {"hello", "hello", "", 5.0},
      {"ok", "OK", "", 5.5},
  });
  return ConversionEngine(std::move(lexicon), FlypyScheme::flypy(), std::move(association),
                          std::move(config), EnglishLexicon::fromTsv(words));
}

EngineResult plainConvert(const ConversionEngine& engine,
                          const std::vector<CompositionSegment>& segments,
                          const UserBoostOverlay& overlay = UserBoostOverlay::empty()) {
  // The focus is fixed at 0 because recompute takes no focus and its results report 0. Another
  // value here would make the full result comparisons fail.
  return engine.convert(segments, overlay, 0);
}

TEST(ConversionCandidateEngineTest, StartsWithoutContextAndTheConfiguredWindow) {
  const ConversionCandidateEngine adapter(fixtureEngine());
  EXPECT_EQ(adapter.conversionContext(), ConversionContext::none());
  // The pair holds the characters wanted before the caret first, then those after it.
  EXPECT_EQ(adapter.contextWindow(), (std::pair<std::int64_t, std::int64_t>{1000, 500}));

  LatticeConfig narrow;
  narrow.contextBeforeChars = 12;
  narrow.contextAfterChars = 0;
  const ConversionCandidateEngine narrowAdapter(fixtureEngine(narrow));
  EXPECT_EQ(narrowAdapter.contextWindow(), (std::pair<std::int64_t, std::int64_t>{12, 0}));
}

TEST(ConversionCandidateEngineTest, RawKeysAndOneKeysSegmentConvertAlike) {
  ConversionCandidateEngine adapter(fixtureEngine());
  UserBoostOverlay::BoostTable table;
  // The boost is added to the stored value, which lifts 事 from 4.0 to 12.0, well past 是 at 5.0.
  table["ui"]["事"] = 8.0f;
  const UserBoostOverlay empty;
  const UserBoostOverlay boosted(table);
  // The runs cover empty input, a one-syllable word, a two-syllable word, an odd last key, a
  // separator between clauses, an English word and a closing separator.
  const std::vector<std::string> keyRuns = {"",           "ui",    "nihc", "nihcx",
                                            "nihc，uijx", "hello", "ui。"};

  for (const bool withContext : {false, true}) {
    // Set once, the context stays in force for every recompute of the second round. In the first
    // round the adapter still has none, so the copy made below converts like the plain engine.
    if (withContext) adapter.updateContext("做事", "世界");
    const ConversionEngine contextual = adapter.engine().withContext(adapter.conversionContext());
    for (const std::string& keys : keyRuns) {
      for (const UserBoostOverlay* overlay : {&empty, &boosted}) {
        const EngineResult raw = adapter.recompute(keys, *overlay);
        // Raw keys must act as shorthand for a single keys segment. Comparing whole results also
        // covers the preedit, the candidates and the clauses, not just the best text.
        EXPECT_EQ(raw, adapter.recompute({CompositionSegment::keys(keys)}, *overlay)) << keys;
        EXPECT_EQ(raw, plainConvert(contextual, {CompositionSegment::keys(keys)}, *overlay))
            << keys;
        EXPECT_EQ(raw.focus, 0);
      }
    }
  }
}

TEST(ConversionCandidateEngineTest, SegmentsAndOverlayReachTheEngine) {
  ConversionCandidateEngine adapter(fixtureEngine());
  const std::vector<CompositionSegment> segments = {CompositionSegment::keys("nihc"),
                                                    CompositionSegment::literal("OK"),
                                                    CompositionSegment::keys("ui")};
  const EngineResult plain = adapter.recompute(segments, UserBoostOverlay::empty());
  // The wrapped engine can serve as the reference without a copy here, because no context has been
  // set on the adapter.
  EXPECT_EQ(plain, plainConvert(adapter.engine(), segments));
  EXPECT_EQ(plain.engineBest, "你好OK是");

  UserBoostOverlay::BoostTable table;
  table["ui"]["事"] = 8.0f;
  EXPECT_EQ(adapter.recompute(segments, UserBoostOverlay(table)).engineBest, "你好OK事");
}

TEST(ConversionCandidateEngineTest, ConvertsWithTheContextInForce) {
  ConversionCandidateEngine adapter(fixtureEngine());
  const UserBoostOverlay none;
  // Without this starting point, the switch to 事 further down would not show that the context
  // caused it.
  ASSERT_EQ(adapter.recompute("ui", none).engineBest, "是");

  adapter.updateContext("我们做事", "");
  const ConversionContext expected = adapter.engine().context("我们做事", "");
  EXPECT_EQ(adapter.conversionContext(), expected);
  // The run 我们做事 ends in the known word 事, so the history is the id of that word and not a clause
  // start.
  EXPECT_EQ(adapter.conversionContext().history(),
            ConversionContext::History::word(*adapter.engine().association().wordID("事")));
  // The text before the caret puts 事 in the cache, and that is enough to overcome the 5.0 against
  // 4.0 lead of 是.
  EXPECT_EQ(adapter.recompute("ui", none).engineBest, "事");
  EXPECT_EQ(adapter.recompute("ui", none),
            plainConvert(adapter.engine().withContext(expected), {CompositionSegment::keys("ui")}));
  // The wrapped engine itself never takes a context.
  EXPECT_EQ(adapter.engine().conversionContext(), ConversionContext::none());
  EXPECT_EQ(adapter.engine().convert("ui", none, 0).engineBest, "是");
}

TEST(ConversionCandidateEngineTest, EachUpdateReplacesTheWholeContext) {
  ConversionCandidateEngine adapter(fixtureEngine());
  // The reference is used across all the updates below, and it can act as a neutral reference only
  // because updates leave the wrapped engine without a context.
  const ConversionEngine& engine = adapter.engine();
  struct Update {
    std::string before;
    std::string after;
  };
  // Every update is compared with a context built afresh from its own texts,
  // after a first update that would leak history and cache if it carried over.
  const std::vector<Update> updates = {
      {"做事", ""},   {"", "事情"},       {"世界。", "你好"}, {"hello ", ""},
      {"你好", "做"}, {"事", "事情世界"}, {"", ""},
  };
  for (const Update& u : updates) {
    // This first update fills both history and cache, so anything the second one failed to replace
    // would show up as a difference from the fresh context.
    adapter.updateContext("你好世界做事", "事情");
    adapter.updateContext(u.before, u.after);
    // Two empty texts must give the empty context itself, so the engine is not asked to build one
    // in that case.
    const ConversionContext fresh = (u.before.empty() && u.after.empty())
                                        ? ConversionContext::none()
                                        : engine.context(u.before, u.after);
    EXPECT_EQ(adapter.conversionContext(), fresh) << u.before << "|" << u.after;
    EXPECT_EQ(adapter.recompute("uiqk", UserBoostOverlay::empty()),
              plainConvert(engine.withContext(fresh), {CompositionSegment::keys("uiqk")}))
        << u.before << "|" << u.after;
  }
}

TEST(ConversionCandidateEngineTest, EmptyTextsRestoreThePlainEngine) {
  ConversionCandidateEngine adapter(fixtureEngine());
  const std::vector<CompositionSegment> keys = {CompositionSegment::keys("ui，nihc")};
  const EngineResult plain = plainConvert(adapter.engine(), keys);

  adapter.updateContext("做事", "事情");
  ASSERT_NE(adapter.conversionContext(), ConversionContext::none());
  // The context has to change the result first. Otherwise the final comparison would pass even if
  // clearing the context did nothing.
  ASSERT_NE(adapter.recompute(keys, UserBoostOverlay::empty()), plain);

  adapter.updateContext("", "");
  EXPECT_EQ(adapter.conversionContext(), ConversionContext::none());
  EXPECT_TRUE(adapter.conversionContext().isEmpty());
  EXPECT_EQ(adapter.recompute(keys, UserBoostOverlay::empty()), plain);
}

TEST(ConversionCandidateEngineTest, TextAfterTheCaretAloneGivesACacheButNoHistory) {
  ConversionCandidateEngine adapter(fixtureEngine());
  // Segmentation takes the fewest words, so 做事情 becomes 做 and 事情 rather than 做, 事 and 情. That is
  // why 事情 is the word to look for in the cache.
  adapter.updateContext("", "做事情");
  const ConversionContext& context = adapter.conversionContext();
  EXPECT_EQ(context.history(), ConversionContext::History::clauseStart());
  EXPECT_FALSE(context.historyWord().has_value());
  EXPECT_GT(context.cacheMass(), 0.0);
  EXPECT_TRUE(context.cache().contains("事情"));
  EXPECT_EQ(context, adapter.engine().context("", "做事情"));

  // Text before the caret that ends in no Han character gives no history either.
  adapter.updateContext("做事 ", "");
  EXPECT_EQ(adapter.conversionContext().history(), ConversionContext::History::clauseStart());
  EXPECT_TRUE(adapter.conversionContext().cache().contains("事"));
}

// An engine that provides only the conversions.
class ConversionOnlyEngine final : public CandidateEngine {
 public:
  EngineResult recompute(std::string_view rawKeys, const UserBoostOverlay&) override {
    EngineResult r;
    // Each overload leaves a different mark, the keys as text here and the segment count as focus
    // below, so a result shows which one ran.
    r.engineBest = std::string(rawKeys);
    return r;
  }
  EngineResult recompute(const std::vector<CompositionSegment>& segments,
                         const UserBoostOverlay&) override {
    EngineResult r;
    r.focus = static_cast<std::int64_t>(segments.size());
    return r;
  }
};

TEST(CandidateEngineTest, DefaultsWantAndKeepNoContext) {
  ConversionOnlyEngine engine;
  // Calls go through the base type, as in code that knows only the interface. The context methods
  // are not overridden, so their defaults run, while recompute still reaches the derived class.
  CandidateEngine& seen = engine;
  EXPECT_EQ(seen.contextWindow(), (std::pair<std::int64_t, std::int64_t>{0, 0}));
  // The default update drops both texts, so the context read next is still the empty one.
  seen.updateContext("做事", "事情");
  EXPECT_EQ(seen.conversionContext(), ConversionContext::none());
  EXPECT_TRUE(seen.conversionContext().isEmpty());
  EXPECT_EQ(seen.recompute("ab", UserBoostOverlay::empty()).engineBest, "ab");
}

}  // namespace
}  // namespace brevanto
