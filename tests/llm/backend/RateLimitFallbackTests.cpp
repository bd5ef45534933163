/*
 * Checks when a rate-limited system model hands over to MLX. The first test runs the bare
 * decision, RateLimitFallbackPolicy, through a table. The others' fixture drives BackendSelection,
 * which keeps the current back end and a mark that the fallback was applied: resolve picks a
 * provider, refreshed and switchChanged may replace it, and each provider chosen goes to a
 * callback that records its id.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "llm/backend/BackendSelection.h"
#include "llm/backend/RateLimitFallbackPolicy.h"
#include "tests/llm/backend/BackendFakes.h"

namespace brevanto::llm {
namespace {

using testing::FakeModelManager;
using testing::FakeSystemLanguageModel;
using A = LLMProviderAvailability;
using B = LLMBackendID;

TEST(RateLimitFallbackPolicyTest, OnlyARateLimitedSystemModelWithTheSwitchOnFallsBackOnce) {
  struct Case {
    B active;
    A availability;
    bool toggle, applied, expected;
  };
  // The first row is the one that falls back. Each later row changes one thing in it: the mark,
  // the switch, the reason, the reason's case, the state or the back end. The reason is compared
  // exactly, so "RateLimited" does not count.
  const Case cases[] = {
      {B::foundationModels, A::unavailable("rateLimited"), true, false, true},
      {B::foundationModels, A::unavailable("rateLimited"), true, true, false},
      {B::foundationModels, A::unavailable("rateLimited"), false, false, false},
      {B::foundationModels, A::unavailable("deviceNotEligible"), true, false, false},
      {B::foundationModels, A::unavailable("RateLimited"), true, false, false},
      {B::foundationModels, A::ready(), true, false, false},
      {B::foundationModels, A::needsDownload(0), true, false, false},
      {B::mlx, A::unavailable("rateLimited"), true, false, false},
      {B::remote, A::unavailable("rateLimited"), true, false, false},
      {B::null, A::unavailable("rateLimited"), true, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RateLimitFallbackPolicy::shouldFallBackToMLX(c.active, c.availability, c.toggle, c.applied), c.expected)
        << rawValue(c.active) << " " << c.availability.reason << " toggle=" << c.toggle << " applied=" << c.applied;
  }
}

// Member order matters: the factories take manager and systemModel, and the selection's callback
// writes to handedOver, so these are declared first.
class BackendSelectionTest : public ::testing::Test {
 protected:
  BackendSelectionTest() {
    systemModel->setAvailability(platform::SystemModelAvailability::ready());
  }
  // Reads the current id when called, so the status describes whichever back end is selected at
  // that point of the test.
  LLMRuntimeStatus status(const A& availability) const {
    LLMRuntimeStatus value;
    value.id = selection.currentID();
    value.availability = availability;
    return value;
  }

  std::shared_ptr<FakeSystemLanguageModel> systemModel = std::make_shared<FakeSystemLanguageModel>();
  std::shared_ptr<FakeModelManager> manager = std::make_shared<FakeModelManager>("org/m", true);
  const LLMProviderFactory factory{CorrectionPromptBuilder(), manager, {}, false, nullptr, "", "", false, false,
                                   nullptr, systemModel};
  const LLMProviderFactory fallback{CorrectionPromptBuilder(), manager, nullptr};
  std::vector<B> handedOver;
  BackendSelection selection{[this](const std::shared_ptr<LLMCorrectionProvider>& p) { handedOver.push_back(p->id()); }};
};

TEST_F(BackendSelectionTest, TheFallbackIsAppliedOnceAndResolvingAgainDoesNotClearIt) {
  selection.resolve(factory, LLMBackendPreference::foundationModels);
  // A ready status leaves the mark unset, so the rate limit on the next line can still trigger the
  // fallback.
  EXPECT_FALSE(selection.refreshed(status(A::ready()), true, fallback));
  EXPECT_TRUE(selection.refreshed(status(A::unavailable("rateLimited")), true, fallback));
  EXPECT_TRUE(selection.didApplyRateLimitFallback());
  EXPECT_EQ(selection.currentID(), B::mlx);

  // The user picks the system model again and it is rate-limited again.
  selection.resolve(factory, LLMBackendPreference::foundationModels);
  EXPECT_EQ(selection.currentID(), B::foundationModels);
  // The mark outlives the resolve above, so the same status that switched before now leaves the
  // user's choice alone.
  EXPECT_FALSE(selection.refreshed(status(A::unavailable("rateLimited")), true, fallback));
  EXPECT_TRUE(selection.didApplyRateLimitFallback());
  // Three hand-overs: two resolves and one fallback. The two refreshes that returned false handed
  // nothing over.
  EXPECT_EQ(handedOver, (std::vector<B>{B::foundationModels, B::mlx, B::foundationModels}));

  // Changing the switch lets it happen once more, at once.
  EXPECT_TRUE(selection.switchChanged(status(A::unavailable("rateLimited")), true, fallback));
  EXPECT_EQ(selection.currentID(), B::mlx);
  // Turning the switch off clears the mark but does not fall back, even with a rate-limited
  // status.
  EXPECT_FALSE(selection.switchChanged(status(A::unavailable("rateLimited")), false, fallback));
  EXPECT_FALSE(selection.didApplyRateLimitFallback());
}

}  // namespace
}  // namespace brevanto::llm
