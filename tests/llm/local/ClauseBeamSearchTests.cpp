/*
 * Checks the index of Hanzi tokens and the beam search that turns a list of allowed characters per
 * syllable into ranked readings. The index groups tokens by first character, and the search uses
 * it to extend partial readings by one token at a time. On a planted bigram table the scores are
 * known, which pins down pruning, tie order and merging of readings. On a random model the search
 * is compared with an exhaustive one that shares the index but recomputes every forward pass.
 */
#include "llm/local/ClauseBeamSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/lexicon/PinyinReadingIndex.h"
#include "llm/local/CandidateScoring.h"
#include "llm/runtime/Ops.h"
#include "platform/Text.h"
#include "platform/runtime/Cancellation.h"
#include "platform/runtime/Task.h"
#include "tests/llm/local/ScoringSearchFixtures.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

using testing::BigramTable;
using testing::qwen3Tokenizer;
using testing::singleId;
using Texts = std::vector<std::string>;
using Syllables = std::vector<std::vector<std::string>>;

#define REQUIRE_TOKENIZER()                                                                          \
  if (!qwen3Tokenizer()) GTEST_SKIP() << "the Qwen3 tokenizer is not installed (scripts/bootstrap puts it " \
                                         "into build/npm/llm-tokenizer)"

// Built on the first call and then shared by all tests. It dereferences the tokenizer, so callers
// must have passed REQUIRE_TOKENIZER first.
const HanziTokenIndex& qwenIndex() {
  static const HanziTokenIndex index = hanziTokenIndex(*qwen3Tokenizer());
  return index;
}

TEST(HanziTokenIndexTest, HoldsTheQwenVocabularysHanziTokensByFirstCharacter) {
  REQUIRE_TOKENIZER();
  const HanziTokenIndex& index = qwenIndex();
  // Counted apart from the tokenizer.json by a byte-level decode in Python.
  std::size_t byLength[5] = {0, 0, 0, 0, 0};
  for (const auto& [first, tokens] : index.byFirst) {
    // Starts below zero so that id 0 would also count as ascending.
    std::int32_t previous = -1;
    for (const auto& token : tokens) {
      // These two are assertions because the code after them relies on the range: front() needs
      // one character, and byLength has slots up to 4.
      ASSERT_GE(token.characters.size(), 1u);
      ASSERT_LE(token.characters.size(), 4u);
      EXPECT_EQ(token.characters.front(), first);
      EXPECT_GT(token.id, previous) << "ascending ids under " << first;
      previous = token.id;
      for (const auto& character : token.characters) {
        EXPECT_TRUE(PinyinReadingIndex::isHanziCharacter(character)) << token.id;
      }
      ++byLength[token.characters.size()];
    }
  }
  EXPECT_EQ(index.byFirst.size(), 9004u);
  // Equals the number of first characters, as expected when each of them also has a token of its
  // own.
  EXPECT_EQ(byLength[1], 9004u);
  EXPECT_EQ(byLength[2], 11535u);
  EXPECT_EQ(byLength[3], 3100u);
  EXPECT_EQ(byLength[4], 1739u);
  const auto& ni = index.byFirst.at("你");
  EXPECT_EQ(ni.front().id, 56568);  // 你 itself
  EXPECT_TRUE(std::any_of(ni.begin(), ni.end(), [](const auto& t) {
    return t.id == 108386 && t.characters == std::vector<std::string>{"你", "好"};
  }));
}

// Ids 0 to 5 exist, 6 to 1028 are 1023 gaps, and 1029 is still found. Ids 1030 to 2053 are 1024
// gaps, so the scan ends before 2054. Among the low ids, 1 is dropped for having five characters,
// 2 for its Latin letter, and 0 and 5 for holding no Hanzi.
TEST(HanziTokenIndexTest, StopsAtTheThousandTwentyFourthMissingIdAndKeepsOnlyShortHanziTokens) {
  // Byte-level vocabulary entries: "ä" is the lone byte E4, the start of a
  // character, which decodes to U+FFFD.
  const std::string json = R"({"model":{"type":"BPE","vocab":{"a":0,"ä":5},"merges":[]},"added_tokens":[
      {"id":1,"content":"你好我们是","special":false},
      {"id":2,"content":"你a","special":false},
      {"id":3,"content":"你们","special":false},
      {"id":4,"content":"我们是学","special":false},
      {"id":1029,"content":"你","special":false},
      {"id":2054,"content":"好","special":false}]})";
  const auto tokenizer = Tokenizer::parse(json);
  const HanziTokenIndex index = hanziTokenIndex(*tokenizer);
  ASSERT_EQ(index.byFirst.size(), 2u);
  const auto& ni = index.byFirst.at("你");
  ASSERT_EQ(ni.size(), 2u);
  EXPECT_EQ(ni[0].id, 3);  // 你们, ascending
  EXPECT_EQ(ni[1].id, 1029);  // after 1023 missing ids
  EXPECT_EQ(index.byFirst.at("我").front().characters, (std::vector<std::string>{"我", "们", "是", "学"}));
  EXPECT_FALSE(index.byFirst.contains("好"));  // after 1024 missing ids: never reached
}

// The search on the planted bigram table, so every score is known.
class PlantedClauseSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!qwen3Tokenizer()) return;
    const Tokenizer& t = *qwen3Tokenizer();
    const std::int32_t newline = 198;  // the last token of the prompt opening
    auto id = [&](const char* text) { return singleId(t, text); };
    // 我 leads after the prompt, then 你, then the single token 你好. Tests that leave 我 out of their
    // syllables are decided by the other entries, among them the tie of 号 and 好 at 3.
    table.logits[newline] = {{id("你"), 8.0f}, {id("你好"), 7.0f}, {id("尼"), 6.0f}, {id("号"), 3.0f},
                             {id("好"), 3.0f}, {id("我"), 9.0f}};
    // 好 is not listed here, which makes 你 followed by 好 a much worse path than the single token
    // 你好.
    table.logits[id("你")] = {{id("号"), 6.0f}};
    table.logits[id("我")] = {{id("门"), 8.0f}, {id("们"), 2.0f}};
    suite = testing::bigramSuiteModel(table);
    model = &suite->loaded;
  }
  static void TearDownTestSuite() { suite.reset(); }
  void SetUp() override { REQUIRE_TOKENIZER(); }

  static Texts search(const Syllables& syllables, std::int64_t beamWidth = 8, std::int64_t results = 10,
                      const std::string& context = "") {
    return searchClause(*model, qwenIndex(), context, syllables, beamWidth, results);
  }
  // Newline is mapped straight to its id, so "\n" as the previous text stands for the state after
  // an empty context.
  static double lp(const char* previous, const char* next) {
    const Tokenizer& t = *qwen3Tokenizer();
    return table.logProbability(std::string(previous) == "\n" ? 198 : singleId(t, previous), singleId(t, next));
  }

  static inline BigramTable table;
  static inline std::unique_ptr<testing::SuiteModel> suite;
  static inline LoadedModel* model = nullptr;
};

TEST_F(PlantedClauseSearchTest, EmptyResults) {
  // Guards the case below that needs a first syllable no token starts with; if the index held this
  // character, that case would test something else.
  ASSERT_FALSE(qwenIndex().byFirst.contains("𠀀"));
  const struct {
    const char* what;
    Syllables syllables;
    std::int64_t beamWidth;
    std::int64_t results;
  } cases[] = {
      {"no syllables", {}, 8, 10},
      {"beam width 0", {{"你"}, {"好"}}, 0, 10},
      {"no results asked", {{"你"}, {"好"}}, 8, 0},
      {"a negative result count reads as none", {{"你"}, {"好"}}, 8, -1},
      {"no token starts the first syllable", {{"𠀀"}, {"好"}}, 8, 10},
      {"a syllable allows nothing", {{"你"}, {}, {"好"}}, 8, 10},
      {"the last syllable allows nothing", {{"你"}, {}}, 8, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.syllables, c.beamWidth, c.results), Texts{}) << c.what;
}

TEST_F(PlantedClauseSearchTest, OneSyllableRanksItsSingleCharacterTokens) {
  // 你 8, 尼 6, then 好 and 号 tie at 3: ascending text puts 号 (U+53F7) first.
  EXPECT_EQ(search({{"好", "号", "你", "尼"}}, 4, 10), (Texts{"你", "尼", "号", "好"}));
  // Three per row: the tie at the cut keeps the earlier listed 好.
  EXPECT_EQ(search({{"好", "号", "你", "尼"}}, 3, 10), (Texts{"你", "尼", "好"}));
  // The result count cuts the finished ranking, whereas the beam width above limits what is kept
  // while searching.
  EXPECT_EQ(search({{"好", "号", "你", "尼"}}, 4, 2), (Texts{"你", "尼"}));
  // 你好 would cross the clause's end.
  EXPECT_EQ(search({{"你"}}), (Texts{"你"}));
}

TEST_F(PlantedClauseSearchTest, ATokenIsPlacedOnlyWhereEveryCharacterIsAllowed) {
  // 你好 is the likeliest start, but 好 is not allowed at the second syllable.
  EXPECT_EQ(search({{"你"}, {"号"}}), (Texts{"你号"}));
  // Characters repeated within a syllable neither produce the reading twice nor change it.
  EXPECT_EQ(search({{"你", "你"}, {"号", "号"}}), (Texts{"你号"}));
}

TEST_F(PlantedClauseSearchTest, AReadingOfSeveralSplitsComesOnceWithItsBestScore) {
  const double token = lp("\n", "你好");
  const double split = lp("\n", "你") + lp("你", "好");
  const double other = lp("\n", "你") + lp("你", "号");
  // These two orderings make the test meaningful. If the later, worse split replaced the first
  // score, 你好 would fall below 你号 and the expected order would flip.
  ASSERT_GT(token, other);
  ASSERT_GT(other, split);
  // Recorded first from the one token, then again (worse) from two.
  EXPECT_EQ(search({{"你"}, {"好", "号"}}), (Texts{"你好", "你号"}));
  EXPECT_EQ(search({{"你", "你"}, {"号", "好", "号"}}), (Texts{"你好", "你号"}));
}

TEST_F(PlantedClauseSearchTest, AReadingFinishedBehindAFullBeamIsNotRecorded) {
  // Step one: 我 (mean −3) outranks the finished 我们 (mean −6). With one
  // slot 我 takes it and 我们 is dropped; 我 then continues only with 门.
  ASSERT_GT(lp("\n", "我"), lp("\n", "我们") / 2);
  EXPECT_EQ(search({{"我"}, {"们", "门"}}, 1), (Texts{"我门"}));
  // With two slots both survive the first step. The final order follows the total score, where 我门
  // is still ahead.
  EXPECT_EQ(search({{"我"}, {"们", "门"}}, 2), (Texts{"我门", "我们"}));
}

TEST_F(PlantedClauseSearchTest, TheContextConditionsTheFirstToken) {
  EXPECT_EQ(search({{"门", "们"}}), (Texts{"们", "门"}));  // equal after the prompt: by text
  // 们 is listed first and also sorts first by text, so 门 can lead only through its higher logit
  // after 我, 8 against 2.
  EXPECT_EQ(search({{"们", "门"}}, 8, 10, "我"), (Texts{"门", "们"}));
}

TEST_F(PlantedClauseSearchTest, ACancelledTaskEndsWithTheCancellationError) {
  // Keeps the search from starting before the cancellation is requested, so the expected error
  // does not depend on scheduling.
  std::atomic<bool> go = false;
  auto task = runtime::spawn([&] {
    while (!go) std::this_thread::yield();
    return search({{"你"}, {"好"}});
  });
  task.cancel();
  go = true;
  EXPECT_THROW(task.get(), runtime::CancellationError);
}

// Every token path, extended one token per step from fresh forward passes
// (no cache re-indexing), with what a beam too wide to prune keeps: per step
// the best path of each text, finished readings merged with max.
Texts bruteForce(LoadedModel& loaded, const HanziTokenIndex& index, const std::string& context,
                 const Syllables& syllables, std::size_t results) {
  const Tokenizer& tokenizer = *loaded.tokenizer;
  TextModel& model = *loaded.model;
  auto prefix = startPromptTokens(tokenizer);
  const auto contextTokens = tokenizer.encode(context);
  prefix.insert(prefix.end(), contextTokens.begin(), contextTokens.end());
  const std::size_t s = syllables.size();
  // A character is checked against the list of its own syllable, so position must be below the
  // syllable count; the length check in the loop ensures this.
  auto allowed = [&](std::size_t position, const std::string& character) {
    const auto& list = syllables[position];
    return std::find(list.begin(), list.end(), character) != list.end();
  };
  struct Path {
    std::vector<std::int32_t> tokens;
    std::size_t position = 0;
    double score = 0.0;
  };
  // Keyed by text. Each character covers one syllable, so paths with equal text have reached the
  // same position and differ just in their tokens and score.
  std::map<std::string, Path> rows{{"", Path{}}};
  std::map<std::string, double> finished;
  // Ends after at most as many rounds as there are syllables: each token covers at least one, and
  // finished paths are not carried over.
  while (!rows.empty()) {
    std::map<std::string, Path> next;
    for (const auto& [text, path] : rows) {
      std::vector<std::int32_t> ids = prefix;
      ids.insert(ids.end(), path.tokens.begin(), path.tokens.end());
      // A fresh cache and the full prefix for every path cost time but keep this result
      // independent of the cache handling in the search under test.
      auto cache = model.makeCache();
      const FloatArray hidden = model.forwardHidden(TokenBatch::single(ids), cache);
      // Only the last position predicts the next token, so the pointer skips the hidden rows of
      // all earlier ones.
      FloatArray logits = model.logits(hidden.data() + (ids.size() - 1) * static_cast<std::size_t>(model.config().hiddenSize), 1);
      logSoftmax(logits.span());
      // Stops a token from extending the same path twice when a syllable lists a character more
      // than once.
      std::set<std::int32_t> used;
      for (const auto& first : syllables[path.position]) {
        const auto tokens = index.byFirst.find(first);
        if (tokens == index.byFirst.end()) continue;
        for (const auto& token : tokens->second) {
          const std::size_t count = token.characters.size();
          if (path.position + count > s || used.contains(token.id)) continue;
          bool fits = true;
          // Starts at 1 because the index lookup has already matched the first character against
          // this syllable.
          for (std::size_t k = 1; k < count; ++k) fits = fits && allowed(path.position + k, token.characters[k]);
          if (!fits) continue;
          used.insert(token.id);
          Path extended = path;
          extended.tokens.push_back(token.id);
          extended.position += count;
          extended.score += static_cast<double>(logits.data()[token.id]);
          std::string extendedText = text;
          for (const auto& c : token.characters) extendedText += c;
          if (extended.position == s) {
            // The same text can finish in different rounds, for example 今天 as one token in the
            // first and as 今 plus 天 in the second, so the better score is kept across rounds.
            auto [it, inserted] = finished.try_emplace(extendedText, extended.score);
            if (!inserted) it->second = std::max(it->second, extended.score);
          } else if (auto it = next.find(extendedText); it == next.end() || it->second.score < extended.score) {
            // The strict comparison leaves the earlier path in place when scores are equal.
            next[extendedText] = extended;
          }
        }
      }
    }
    rows = std::move(next);
  }
  std::vector<std::pair<std::string, double>> ranked(finished.begin(), finished.end());
  // Higher totals come first and equal ones go by ascending text, the same order the search must
  // return for the lists to match.
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; });
  Texts texts;
  for (std::size_t i = 0; i < std::min(results, ranked.size()); ++i) texts.push_back(ranked[i].first);
  return texts;
}

TEST(RandomModelClauseSearchTest, AWideBeamAgreesWithBruteForceUpToFourSyllables) {
  REQUIRE_TOKENIZER();
  ::brevanto::testing::TempDir folder;
  // Uses the full Qwen vocabulary size, because token ids from the real index are used to look up
  // this model's logits.
  testing::writeRandomHybridModel(folder.path(), testing::kQwenVocabulary);
  LoadedModel model = testing::loadModel(folder.path(), qwen3Tokenizer());
  // 今天, 天天 and 天气 are tokens too: readings come through several splits.
  const Syllables clause = {{"今", "金"}, {"天", "田"}, {"天"}, {"气", "器"}};
  for (std::size_t s = 1; s <= clause.size(); ++s) {
    const Syllables syllables(clause.begin(), clause.begin() + static_cast<std::ptrdiff_t>(s));
    const Texts expected = bruteForce(model, qwenIndex(), "昨天", syllables, 100);
    // Two empty lists would compare equal, so this makes sure that there is something to agree on.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(searchClause(model, qwenIndex(), "昨天", syllables, 1000, 100), expected) << s << " syllables";
  }
  // A narrow beam returns a subset of the readings, never more than asked.
  const Texts narrow = searchClause(model, qwenIndex(), "昨天", clause, 2, 3);
  EXPECT_LE(narrow.size(), 3u);
  EXPECT_FALSE(narrow.empty());
}

}  // namespace
}  // namespace brevanto::llm
