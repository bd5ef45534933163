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

// A cloud copy with records planted under common keys (each under keys its
// readings give, with a huge count) beside words the user picked on another
// machine: the planted ones take no first place, the user's words rank as
// they do where they were picked.
TEST(DictionaryPullTest, APlantedCountTakesNoFirstPlaceWhileTheUsersOwnWordsRankAsBefore) {
  const std::int64_t huge = 1'000'000'000'000;
  SyncRecords cloud;
  cloud.words = {{"ui", "事", huge, 1'700'000'000},    {"de", "得", huge, 1'700'000'000},
                 {"nihc", "泥号", huge, 1'700'000'000}, {"womf", "我门", huge, 1'700'000'000},
                 {"uiui", "实施", 2, 1'700'000'000},    {"ykyu", "盈余", 9, 1'700'000'000}};
  brevanto::testing::DictionaryPullScenario scenario(shippedData(), cloud);
  ASSERT_TRUE(scenario.typeWhilePulling(std::chrono::seconds(30)).pullFinished);
  const struct {
    const char* keys;
    const char* first;
  } expected[] = {{"ui", "是"},         {"de", "的"},           {"nihc", "你好"},
                  {"womf", "我们"},     {"womfuiui", "我们实施"}, {"ykyu", "盈余"}};
  for (const auto& e : expected) {
    scenario.type(e.keys);
    ASSERT_NE(scenario.host().window().shown(), nullptr) << e.keys;
    EXPECT_EQ(scenario.host().window().shown()->recommendedCommitText(), e.first) << e.keys;
    scenario.type("{esc}");
  }
}

}  // namespace
}  // namespace brevanto::terminal::testing
