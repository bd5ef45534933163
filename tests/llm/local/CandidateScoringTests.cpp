/*
 * Checks the log-probability totals given to candidate texts that follow a context and come before
 * a shared suffix. A planted bigram table makes every total computable by summing known values,
 * while a random hybrid model compares batches with single runs and with a separate numpy
 * calculation. Each fixture builds its model once per suite, and its tests share it through a
 * static pointer that is valid until the suite is torn down. Tests on the planted table are
 * skipped without the Qwen3 tokenizer; the random model runs on a byte tokenizer instead.
 */
#include "llm/local/CandidateScoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/runtime/Cancellation.h"
#include "platform/runtime/Task.h"
#include "tests/llm/local/ScoringSearchFixtures.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

namespace fs = std::filesystem;
using testing::BigramTable;
using testing::qwen3Tokenizer;
using testing::singleId;

// Has to be a macro: GTEST_SKIP returns from the function it is expanded in, so a helper function
// would end itself and let the test run on with a null tokenizer.
#define REQUIRE_TOKENIZER()                                                                          \
  if (!qwen3Tokenizer()) GTEST_SKIP() << "the Qwen3 tokenizer is not installed (scripts/bootstrap puts it " \
                                         "into build/npm/llm-tokenizer)"

// Encodes the context apart from the prompt opening, so no merge can cross the seam. The last
// token returned is the one that conditions the first candidate token.
std::vector<std::int32_t> prefixOf(const Tokenizer& tokenizer, const std::string& context) {
  auto prefix = startPromptTokens(tokenizer);
  const auto tokens = tokenizer.encode(context);
  prefix.insert(prefix.end(), tokens.begin(), tokens.end());
  return prefix;
}

TEST(CandidateScoringTest, PromptPrefixFollowsTheTokenizersSpecialTokens) {
  REQUIRE_TOKENIZER();
  const Tokenizer& qwen = *qwen3Tokenizer();
  EXPECT_EQ(documentStartToken(qwen), 151643);  // <|endoftext|>
  EXPECT_EQ(startPromptTokens(qwen), (std::vector<std::int32_t>{151644, 872, 198}));  // <|im_start|> user \n

  // Left open inside the added_tokens array; each case supplies its entries and the loop closes
  // the JSON with "]}".
  const std::string model = R"({"model":{"type":"BPE","vocab":{"a":0,"<unk>":1},"merges":[],"unk_token":"<unk>"},
      "added_tokens":[)";
  // With neither a begin nor an end token the prompt falls back to end of text, then to id 0. An
  // end of text that is also the unknown token is passed over, so the last case yields 5 and not
  // 1.
  const struct {
    const char* what;
    std::string added;
    std::string config;
    std::vector<std::int32_t> prompt;
  } cases[] = {
      {"begin token only", R"({"id":5,"content":"<s>","special":true})", R"({"bos_token":"<s>"})", {5}},
      {"end token only", R"({"id":6,"content":"</s>","special":true})", R"({"eos_token":"</s>"})", {6}},
      {"no special tokens", "", "{}", {0}},
      {"end of text", R"({"id":7,"content":"<|endoftext|>","special":true})", R"({"bos_token":null})", {7}},
      {"end of text is the unknown token", R"({"id":1,"content":"<|endoftext|>","special":true},
        {"id":5,"content":"<s>","special":true})", R"({"bos_token":"<s>","unk_token":"<|endoftext|>"})", {5}},
  };
  for (const auto& c : cases) {
    const auto tokenizer = Tokenizer::parse(model + c.added + "]}", c.config);
    EXPECT_EQ(startPromptTokens(*tokenizer), c.prompt) << c.what;
  }
}

TEST(CandidateScoringTest, ChunkWidthKeepsAPassWithinTwoHundredFiftySixPositions) {
  // The width is 256 divided by the row count, rounded down but at least 1. Three rows give 85,
  // since 3 * 85 = 255 fits and 3 * 86 = 258 does not; from 129 rows upward it stays at 1.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{1, 256}, {3, 85},  {16, 16}, {128, 2},
                                                         {255, 1}, {256, 1}, {257, 1}, {300, 1}};
  for (const auto& [n, width] : cases) EXPECT_EQ(scoringChunkWidth(n), width) << n;
}

// Log-probabilities on the planted bigram table: every total is the table's
// sum over the candidate's and the suffix's tokens.
class PlantedScoringTest : public ::testing::Test {
 protected:
  // Returns early without a tokenizer and leaves model null; SetUp then skips every test before it
  // can use the pointer.
  static void SetUpTestSuite() {
    if (!qwen3Tokenizer()) return;
    const Tokenizer& t = *qwen3Tokenizer();
    const std::int32_t newline = 198;
    ni = singleId(t, "你"), hao = singleId(t, "好"), nihao = singleId(t, "你好"), wo = singleId(t, "我");
    women = singleId(t, "我们"), hao4 = singleId(t, "号");
    // The outer key is the previous token and the inner pairs are logits for the next one. Newline
    // ends the prompt opening, so this row decides the first token when the context is empty.
    table.logits[newline] = {{ni, 8.0f}, {nihao, 7.0f}, {wo, 5.0f}};
    table.logits[ni] = {{hao4, 6.0f}, {hao, 2.0f}};
    table.logits[nihao] = {{wo, 5.0f}, {women, 6.5f}};
    table.logits[hao4] = {{women, -3.0f}};
    table.logits[wo] = {{ni, 4.0f}};
    suite = testing::bigramSuiteModel(table);
    model = &suite->loaded;
  }
  static void TearDownTestSuite() { suite.reset(); }
  void SetUp() override { REQUIRE_TOKENIZER(); }

  // Candidate and suffix are encoded apart, as the scorer does.
  double expected(const std::string& context, const std::string& candidate, const std::string& suffix) const {
    const Tokenizer& t = *qwen3Tokenizer();
    auto tokens = t.encode(candidate);
    const auto after = t.encode(suffix);
    tokens.insert(tokens.end(), after.begin(), after.end());
    // In a bigram table only the directly preceding token matters, so the last prefix token is
    // enough to start the sum.
    return table.logProbability(prefixOf(t, context).back(), tokens);
  }

  static inline BigramTable table;
  static inline std::int32_t ni, hao, nihao, wo, women, hao4;
  static inline std::unique_ptr<testing::SuiteModel> suite;
  static inline LoadedModel* model = nullptr;
};

TEST_F(PlantedScoringTest, TotalsAreTheTablesSumsOverCandidateAndSuffix) {
  const std::vector<std::string> candidates = {"你好", "你号", "我你好", "你号你号"};
  // An empty context starts from the newline row and 我 from its own row, so a context that was
  // ignored would show up as wrong totals.
  for (const std::string& context : {std::string(), std::string("我")}) {
    for (const std::string& suffix : {std::string(), std::string("我们")}) {
      const auto totals = logLikelihoods(*model, context, candidates, suffix);
      ASSERT_EQ(totals.size(), candidates.size());
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        EXPECT_NEAR(totals[i], expected(context, candidates[i], suffix), 1e-4)
            << "context «" << context << "» suffix «" << suffix << "» candidate " << candidates[i];
      }
    }
  }
  // The suffix is scored in each candidate's own continuation: after 你好
  // the table favours 我们, after 你号 it does not.
  const auto plain = logLikelihoods(*model, "", {"你好", "你号"}, "");
  // Subtracting the plain total cancels the candidate's own score and leaves the suffix given the
  // candidate's last token. 我们 has logit 6.5 after 你好 but -3 after 号.
  const auto withSuffix = logLikelihoods(*model, "", {"你好", "你号"}, "我们");
  EXPECT_NEAR(withSuffix[0] - plain[0], table.logProbability(nihao, women), 1e-4);
  EXPECT_NEAR(withSuffix[1] - plain[1], table.logProbability(hao4, women), 1e-4);
  EXPECT_GT(withSuffix[0] - plain[0], withSuffix[1] - plain[1] + 5.0);
}

TEST_F(PlantedScoringTest, NothingNormalisesByLength) {
  // 你号 is two tokens of good probability; 你号你号 repeats them and loses.
  const auto totals = logLikelihoods(*model, "", {"你号", "你号你号", "你号"}, "");
  EXPECT_LT(totals[1], totals[0] - 3.0);
  // Exact equality on purpose: a repeated candidate keeps its own slot and gets the identical
  // total, whatever stands between the two.
  EXPECT_EQ(totals[0], totals[2]);
}

TEST_F(PlantedScoringTest, AnEmptyCandidateFailsBeforeAnyModelWork) {
  EXPECT_TRUE(logLikelihoods(*model, "你", {}, "我").empty());
  // The error reports the first empty candidate, so the second list gives 1 although index 2 is
  // empty as well.
  for (const auto& [candidates, index] : {std::pair{std::vector<std::string>{"", "你好"}, 0},
                                          std::pair{std::vector<std::string>{"你好", "", ""}, 1}}) {
    try {
      (void)logLikelihoods(*model, "", candidates, "我们");
      // Without this, a call that returned normally would skip the catch block and let the test
      // pass.
      ADD_FAILURE() << "no error for an empty candidate";
    } catch (const ScoringError& error) {
      EXPECT_EQ(error.kind(), ScoringError::Kind::emptyCandidate);
      EXPECT_EQ(error.index(), index);
      EXPECT_EQ(std::string(error.what()), "emptyCandidate(index: " + std::to_string(index) + ")");
    }
  }
}

TEST_F(PlantedScoringTest, ACancelledTaskEndsWithTheCancellationError) {
  // Holds the worker back until cancel() has been called, so scoring starts in a task that is
  // already cancelled and the outcome does not depend on thread timing.
  std::atomic<bool> go = false;
  auto task = runtime::spawn([&] {
    while (!go) std::this_thread::yield();
    return logLikelihoods(*model, "我", {"你好", "你号"}, "");
  });
  task.cancel();
  go = true;
  EXPECT_THROW(task.get(), runtime::CancellationError);
}

// A random hybrid model, whose Gated DeltaNet and attention caches carry the
// shared prefix: batched totals must equal one-candidate runs whatever the
// chunk width, and padding must not leak into any row. Over the byte-level
// tokenizer, so that hundreds of rows stay cheap.
class RandomModelScoringTest : public ::testing::Test {
 protected:
  static constexpr std::int64_t kVocabulary = 300;
  static void SetUpTestSuite() {
    suite = std::make_unique<testing::SuiteModel>();
    // The folder belongs to the suite and outlives loading, because the numpy reference later
    // reads the same model files from it.
    testing::writeRandomHybridModel(suite->folder.path(), kVocabulary);
    suite->loaded = testing::loadModel(suite->folder.path(), testing::byteTokenizer());
    model = &suite->loaded;
  }
  static void TearDownTestSuite() { suite.reset(); }

  static inline std::unique_ptr<testing::SuiteModel> suite;
  static inline LoadedModel* model = nullptr;
};

TEST_F(RandomModelScoringTest, BatchedTotalsEqualSingleRunsAtEveryChunkWidth) {
  // Rows of 1 to 7 bytes before the suffix, so every batch has padding.
  const std::vector<std::string> distinct = {"a", "今天", "we", "学习", "ok!", "x"};
  const std::string context = "昨天, ";
  const std::string suffix = ".";
  std::vector<double> single;
  // A lone candidate gets a chunk width of 256 and has no other row to be padded against, which
  // makes it the baseline for the batches.
  for (const auto& candidate : distinct) single.push_back(logLikelihoods(*model, context, {candidate}, suffix).at(0));
  for (std::int64_t n : {3, 128, 256, 257}) {
    std::vector<std::string> candidates;
    // Stepping by 5 modulo 6 visits 0, 5, 4, 3, 2, 1 and repeats, so neighbouring rows differ.
    // Even three rows mix lengths: "a", "x" and "ok!".
    for (std::int64_t i = 0; i < n; ++i) candidates.push_back(distinct[static_cast<std::size_t>(i * 5 % 6)]);
    const auto totals = logLikelihoods(*model, context, candidates, suffix);
    ASSERT_EQ(totals.size(), candidates.size());
    for (std::int64_t i = 0; i < n; ++i) {
      ASSERT_NEAR(totals[static_cast<std::size_t>(i)], single[static_cast<std::size_t>(i * 5 % 6)], 2e-4)
          << "N = " << n << " (chunk width " << scoringChunkWidth(n) << "), row " << i;
    }
  }
}

TEST_F(RandomModelScoringTest, ATotalMatchesTheNumpyReference) {
  if (std::system("/usr/bin/python3 -c 'import numpy' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no numpy";
  const Tokenizer& t = *testing::byteTokenizer();
  const std::string context = "今天";
  const std::string candidate = "天气很好";
  const std::string suffix = "吗";
  auto row = prefixOf(t, context);
  // Taken before the candidate and suffix are appended, since it marks where scoring begins.
  const auto prefixLength = row.size();
  for (const auto& text : {candidate, suffix}) {
    const auto ids = t.encode(text);
    row.insert(row.end(), ids.begin(), ids.end());
  }
  std::string tokens;
  for (std::size_t i = 0; i < row.size(); ++i) tokens += (i ? "," : "") + std::to_string(row[i]);
  const fs::path output = suite->folder.path() / "reference.f32";
  const std::string command = std::string("/usr/bin/python3 ") + BREVANTO_MODEL_REFERENCE + " '" +
                              suite->folder.path().string() + "' '" + output.string() + "' '" + tokens + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(output, std::ios::binary);
  // One row of kVocabulary floats per input token. A file that is too short makes the read below
  // fail instead of leaving zeros in the comparison.
  std::vector<float> logits(row.size() * static_cast<std::size_t>(kVocabulary));
  ASSERT_TRUE(in.read(reinterpret_cast<char*>(logits.data()), static_cast<std::streamsize>(logits.size() * 4)));
  double expected = 0.0;
  // Logits at one position predict the token after it, so the sum starts at the last prefix token
  // and stops one before the end. With 10 prefix tokens and 15 scored ones, it covers positions 9
  // to 23.
  for (std::size_t position = prefixLength - 1; position + 1 < row.size(); ++position) {
    const float* values = logits.data() + position * static_cast<std::size_t>(kVocabulary);
    // Subtracting the largest logit first keeps every exponential at or below 1, so none
    // overflows, and the sum is at least 1 before its logarithm is taken.
    double peak = static_cast<double>(values[0]);
    for (std::int64_t v = 1; v < kVocabulary; ++v) peak = std::max(peak, static_cast<double>(values[v]));
    double sum = 0.0;
    for (std::int64_t v = 0; v < kVocabulary; ++v) sum += std::exp(static_cast<double>(values[v]) - peak);
    expected += static_cast<double>(values[row[position + 1]]) - peak - std::log(sum);
  }
  // The shorter 好 puts the checked candidate in a padded batch, so the reference also covers that
  // path.
  const auto totals = logLikelihoods(*model, context, {"好", candidate}, suffix);
  // The tolerance grows with the total: an expected value of -90 allows 0.09, and small totals
  // still get 0.001.
  EXPECT_NEAR(totals[1], expected, 1e-3 * std::max(1.0, std::fabs(expected)));
}

}  // namespace
}  // namespace brevanto::llm
