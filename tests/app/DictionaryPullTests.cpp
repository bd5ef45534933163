#include <gtest/gtest.h>

#include <chrono>

#include "tests/app/AppTestSupport.h"
#include "tests/support/DictionaryPullScenario.h"

// A pull of many new words from the cloud copy: the engine goes on
// answering keys while it merges them, and then offers them.

namespace brevanto::terminal::testing {
namespace {

TEST(DictionaryPullTest, KeysAreAnsweredDuringALargePullWhichThenReachesTheEngine) {
  brevanto::testing::DictionaryPullScenario scenario(shippedData(), 20'000);
  const auto typed = scenario.typeWhilePulling(std::chrono::seconds(60));
  ASSERT_TRUE(typed.pullFinished) << "the pull did not end within 60 s; " << typed.keysDuringPull
                                  << " keys were answered meanwhile";
  // The merge and the rebuild of the overlay happen beside the typing: a
  // key never waits for them (the figure itself is the benchmark's).
  EXPECT_GT(typed.keysDuringPull, 0);
  EXPECT_LT(typed.longestKey, std::chrono::seconds(2))
      << "a key waited " << std::chrono::duration_cast<std::chrono::milliseconds>(typed.longestKey).count()
      << " ms during a pull of "
      << std::chrono::duration_cast<std::chrono::milliseconds>(typed.pull).count() << " ms";

  const auto boosts = scenario.host().overlay().current().boosts();
  std::size_t words = 0;
  for (const auto& entry : boosts) words += entry.second.size();
  EXPECT_EQ(words, 20'001U);
  scenario.type("womfuiui");
  ASSERT_NE(scenario.host().window().shown(), nullptr);
  EXPECT_EQ(scenario.host().window().shown()->recommendedCommitText(), "我们实施");
}

}  // namespace
}  // namespace brevanto::terminal::testing
