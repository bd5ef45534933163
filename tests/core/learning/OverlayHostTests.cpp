/*
 * Checks that an OverlayHost updated word by word shows the same overlay as one built whole from
 * the final table. The tests apply updates to a host, take snapshots, and look at the boost table
 * together with the maps derived from it. A snapshot is a value, so one taken before an update
 * must not show it.
 */
#include "core/learning/OverlayHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace brevanto {
namespace {

TEST(OverlayHostTest, ApplySetsOneWordAndRebuildsTheDerivedMaps) {
  OverlayHost host(UserBoostOverlay({{"ui", {{"是", 1.0f}}}}));
  const UserBoostOverlay before = host.snapshot();
  host.apply({"uiuj", "事件", std::log(3.0)});
  host.apply({"ui", "事", 0.5});
  host.apply({"ui", "事", 2.0});  // replaced, not added
  host.apply({"jira", "Jira", std::log(3.0)});

  const UserBoostOverlay after = host.snapshot();
  EXPECT_EQ(after.boosts().at("ui"), (UserBoostOverlay::WordBoosts{{"是", 1.0f}, {"事", 2.0f}}));
  // ln 3 arrives as a double and is held as the nearest float.
  EXPECT_EQ(after.boosts().at("uiuj").at("事件"), 1.0986123f);
  EXPECT_EQ(after.english().at("jira"), (UserBoostOverlay::EnglishBoost{"Jira", 1.0986123f}));
  // A Latin word shows up in the English map and not among the span boosts.
  EXPECT_FALSE(after.spanBoosts().contains("jira"));
  // Always the overlay built from the updated table.
  EXPECT_EQ(after, UserBoostOverlay(after.boosts()));
  EXPECT_EQ(after.english(), UserBoostOverlay(after.boosts()).english());
  // An earlier snapshot is a value of its own.
  EXPECT_EQ(before.boosts().size(), 1u);
  EXPECT_FALSE(before.boosts().at("ui").contains("事"));
}

// Updates change only the shards they touch; what every view shows is still
// that of the overlay built whole from the updated table.
TEST(OverlayHostTest, UpdatesOnALargeOverlayEqualTheOverlayBuiltWhole) {
  UserBoostOverlay::BoostTable table;
  // The word number is i % 7, so k17 starts with 词3, which the old snapshot must still hold at the
  // end.
  for (int i = 0; i < 5000; ++i) table["k" + std::to_string(i)]["词" + std::to_string(i % 7)] = 1.0f;
  table["hello"] = {{"哈喽", 1.0f}, {"Hello", 2.0f}};
  OverlayHost host{UserBoostOverlay(table)};
  const UserBoostOverlay before = host.snapshot();
  const std::vector<BoostUpdate> updates = {
      {"hello", "HELLO", 2.0},   {"hello", "你好", 3.0}, {"k17", "词0", 5.0}, {"new", "新", 1.5},
      {"figma", "Figma", 1.0},   {"figma", "FIGMA", 1.0}, {"hello", "Hello", 0.5}, {"k4999", "另", 2.5},
  };
  for (const BoostUpdate& update : updates) {
    host.apply(update);
    // Mirrors the host's rule in a plain table: the word's boost is replaced, narrowed to float.
    table[update.keySeq].insert_or_assign(update.word, static_cast<float>(update.boost));
  }
  const UserBoostOverlay after = host.snapshot();
  const UserBoostOverlay whole(table);
  EXPECT_EQ(after.boosts(), whole.boosts());
  EXPECT_EQ(after.spanBoosts(), whole.spanBoosts());
  EXPECT_EQ(after.english(), whole.english());
  // Hello fell from 2.0 to 0.5 after HELLO came in at 2.0, so the choice of spelling has to follow
  // a falling boost as well.
  EXPECT_EQ(after.english().at("hello"), (UserBoostOverlay::EnglishBoost{"HELLO", 2.0f}));
  // Both spellings stand at 1.0; the tie must settle as it does in a whole build.
  EXPECT_EQ(after.english().at("figma"), (UserBoostOverlay::EnglishBoost{"FIGMA", 1.0f}));
  EXPECT_EQ(after.wordCount(), whole.wordCount());
  ASSERT_NE(after.spanBoostsFor("new"), nullptr);
  EXPECT_EQ(before.spanBoostsFor("new"), nullptr);
  EXPECT_EQ(before.boosts().at("k17").at("词3"), 1.0f);
}

TEST(OverlayHostTest, ReplaceAllDiscardsEverything) {
  OverlayHost host;
  EXPECT_TRUE(host.snapshot().boosts().empty());
  host.apply({"ui", "事", 1.0});
  host.replaceAll(UserBoostOverlay::empty());
  const UserBoostOverlay overlay = host.snapshot();
  EXPECT_TRUE(overlay.boosts().empty() && overlay.spanBoosts().empty() && overlay.english().empty());
}

}  // namespace
}  // namespace brevanto
