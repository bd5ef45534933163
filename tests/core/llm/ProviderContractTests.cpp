/*
 * Pins the contract shared by correction providers: the strings that name backends and outcomes,
 * the lifecycle derived from backend and availability, the token budget of a request, and what a
 * provider does when it overrides nothing optional. The lifecycle table is the base for the
 * provider tests, because the default lifecycle() gives the same result as deriving it from id()
 * and availability(). The last test covers the JSON form of a style example.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/LLMRuntimeStatus.h"

namespace brevanto {
namespace {

using Lifecycle = LLMModelLifecycle;
using Availability = LLMProviderAvailability;

TEST(LLMBackendIDTest, RawValuesMatchExactlyInCaseOrder) {
  // The size and both ends are fixed here, so adding a backend, or moving the first or last one,
  // fails until this test is updated.
  ASSERT_EQ(allLLMBackendIDs.size(), 5U);
  EXPECT_EQ(allLLMBackendIDs.front(), LLMBackendID::foundationModels);
  EXPECT_EQ(allLLMBackendIDs.back(), LLMBackendID::null);
  // The round trip also catches two backends sharing one string, since the lookup could return
  // only one of them.
  for (LLMBackendID id : allLLMBackendIDs) EXPECT_EQ(llmBackendID(rawValue(id)), id);
  EXPECT_EQ(llmBackendID("remote"), LLMBackendID::remote);
  EXPECT_EQ(llmBackendID("Remote"), std::nullopt);
  EXPECT_EQ(llmBackendID(""), std::nullopt);
  EXPECT_EQ(rawValue(LLMBackendID::foundationModels), "foundationModels");
}

TEST(CorrectionOutcomeTest, RawValuesAreTheCaseNames) {
  // Log readers and stored values may depend on these strings, so each one has to map back to its
  // own case, with upper and lower case told apart.
  for (CorrectionOutcome outcome : allCorrectionOutcomes) {
    EXPECT_EQ(correctionOutcome(rawValue(outcome)), outcome);
  }
  EXPECT_EQ(rawValue(CorrectionOutcome::singleCandidate), "singleCandidate");
  EXPECT_EQ(correctionOutcome("Agreed"), std::nullopt);
}

TEST(LLMModelLifecycleTest, DerivedFromBackendAndAvailability) {
  struct Case {
    LLMBackendID backend;
    Availability availability;
    Lifecycle expected;
  };
  // The backend is looked at before the availability: null is unavailable even when it says ready.
  // For the others the availability decides. A missing download size makes no difference, and the
  // reason for being unavailable is carried into the failed state.
  const Case cases[] = {
      {LLMBackendID::null, Availability::ready(), Lifecycle(Lifecycle::Kind::unavailable)},
      {LLMBackendID::null, Availability::unavailable("x"), Lifecycle(Lifecycle::Kind::unavailable)},
      {LLMBackendID::mlx, Availability::needsDownload(1200), Lifecycle(Lifecycle::Kind::notDownloaded)},
      {LLMBackendID::mlx, Availability::needsDownload(std::nullopt),
       Lifecycle(Lifecycle::Kind::notDownloaded)},
      {LLMBackendID::remote, Availability::unavailable("rateLimited"), Lifecycle::failed("rateLimited")},
      {LLMBackendID::hosted, Availability::ready(), Lifecycle(Lifecycle::Kind::ready)},
      {LLMBackendID::mlx, Availability::availableOnDemand(), Lifecycle(Lifecycle::Kind::notLoaded)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lifecycle(c.backend, c.availability), c.expected) << rawValue(c.backend);
  }
}

TEST(LLMModelLifecycleTest, LogTokenIsTheCaseNameWithoutPayload) {
  // The reason may hold private text, so the token gives the case name alone.
  EXPECT_EQ(Lifecycle::failed("secret reason").logToken(), "failed");
  EXPECT_EQ(Lifecycle::downloading(0.42).logToken(), "downloading");
  EXPECT_EQ(Lifecycle(Lifecycle::Kind::loadingWeights).logToken(), "loadingWeights");
  EXPECT_EQ(Lifecycle(Lifecycle::Kind::notDownloaded).logToken(), "notDownloaded");
  // Payloads are left out of the token but still count in equality, so two failures with different
  // reasons are different states.
  EXPECT_NE(Lifecycle::failed("a"), Lifecycle::failed("b"));
  EXPECT_NE(Availability::needsDownload(1), Availability::needsDownload(std::nullopt));
}

TEST(CorrectionRequestTest, BudgetFollowsTheSentenceLength) {
  struct Case {
    std::string engineBest;
    std::int64_t budget;
  };
  std::string long124;
  for (int i = 0; i < 124; ++i) long124 += "字";
  std::string long123;
  for (int i = 0; i < 123; ++i) long123 += "字";
  // The budget is 8 plus 2 per character, capped at 256. Ten characters give 28, 123 give 254, and
  // 124 reach the cap exactly; 248 would give 504 and are held at 256.
  const Case cases[] = {{"", 8},
                        {"一二三四五六七八九十", 28},
                        {long123, 254},
                        {long124, 256},
                        {long124 + long124, 256},
                        // Characters, not bytes: a keycap sequence is one.
                        {"1\xEF\xB8\x8F\xE2\x83\xA3", 10}};
  for (const Case& c : cases) {
    // The nullopt in fifth place asks the constructor to work out the budget itself.
    CorrectionRequest request(7, "", "keys", c.engineBest, std::nullopt, std::nullopt, "");
    EXPECT_EQ(request.maxNewTokens, c.budget) << c.engineBest;
  }
  CorrectionRequest given(7, "p", "keys", "好", 99, std::string("hao"),
                          std::vector<std::string>{"好"}, "f");
  // A given budget wins over the derived one, which would be 8 + 2 = 10 for this single character.
  EXPECT_EQ(given.maxNewTokens, 99);
  EXPECT_EQ(given.followingContext, "f");
}

// Implements only what every provider must.
class MinimalProvider : public LLMCorrectionProvider {
 public:
  // This class compiles only while the remaining methods have defaults, so a new pure virtual
  // method in the interface shows up here first.
  LLMBackendID id() const override { return LLMBackendID::mlx; }
  // With the mlx id this derives to notLoaded, the value that the default lifecycle() is checked
  // against below.
  Availability availability() override { return Availability::availableOnDemand(); }
  void prewarm() override {}
  std::optional<RankingResult> rank(const RankingRequest&) override { return RankingResult{1, {}}; }
  std::optional<CorrectionResult> correct(const CorrectionRequest&) override {
    return std::nullopt;
  }
  void releaseResources() override {}
};

TEST(LLMCorrectionProviderTest, DefaultsDecline) {
  MinimalProvider provider;
  // Optional features answer nullopt by default, and the two capability flags are false, so a
  // provider has to opt in to each of them.
  EXPECT_EQ(provider.polish(PolishRequest{}), std::nullopt);
  EXPECT_EQ(provider.complete(CompletionRequest{}), std::nullopt);
  EXPECT_EQ(provider.searchClause(ClauseSearchRequest{}), std::nullopt);
  EXPECT_EQ(provider.modelDisplayName(), std::nullopt);
  EXPECT_FALSE(provider.writesBeforeRanking());
  EXPECT_FALSE(provider.searchesClauses());
  EXPECT_EQ(provider.lifecycle(), Lifecycle(Lifecycle::Kind::notLoaded));
}

TEST(NullProviderTest, ReadyButDeclinesAndReportsUnavailable) {
  NullProvider provider;
  EXPECT_EQ(provider.id(), LLMBackendID::null);
  EXPECT_EQ(provider.availability(), Availability::ready());
  EXPECT_EQ(provider.rank(RankingRequest{}), std::nullopt);
  EXPECT_EQ(provider.correct(CorrectionRequest{}), std::nullopt);
  // Neither call returns a value to check. They are run to show that both are harmless with
  // nothing loaded and leave the lifecycle as it was.
  provider.prewarm();
  provider.releaseResources();
  EXPECT_EQ(provider.lifecycle(), Lifecycle(Lifecycle::Kind::unavailable));
  // Under another id the same ready availability derives to ready, which shows that the
  // unavailable state comes from the null id.
  EXPECT_EQ(NullProvider(LLMBackendID::remote).lifecycle(), Lifecycle(Lifecycle::Kind::ready));
}

TEST(PolishStyleShotTest, JsonRecordWithTwoRequiredKeys) {
  const PolishStyleShot shot{"原句", "改写"};
  EXPECT_EQ(polishStyleShotFromJson(toJson(shot)), shot);
  EXPECT_EQ(polishStyleShotFromJson(
                nlohmann::json::parse(R"({"user":"a","assistant":"b","extra":1})")),
            (PolishStyleShot{"a", "b"}));
  // Each string is valid JSON, so parse succeeds and the error has to come from the decoder: a
  // missing key, a null, a wrong type and a non-object all end in the same exception type. An
  // unknown extra key, as above, is ignored.
  for (const char* bad : {R"({"user":"a"})", R"({"user":"a","assistant":null})",
                          R"({"user":1,"assistant":"b"})", R"(["a","b"])"}) {
    EXPECT_THROW(polishStyleShotFromJson(nlohmann::json::parse(bad)), PolishShotDecodeError) << bad;
  }
}

}  // namespace
}  // namespace brevanto
