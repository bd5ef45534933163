#include "core/learning/OverlayHost.h"

#include <gtest/gtest.h>

#include <cmath>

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
  EXPECT_EQ(after.boosts().at("uiuj").at("事件"), 1.0986123f);
  EXPECT_EQ(after.english().at("jira"), (UserBoostOverlay::EnglishBoost{"Jira", 1.0986123f}));
  EXPECT_FALSE(after.spanBoosts().contains("jira"));
  // Always the overlay built from the updated table.
  EXPECT_EQ(after, UserBoostOverlay(after.boosts()));
  EXPECT_EQ(after.english(), UserBoostOverlay(after.boosts()).english());
  // An earlier snapshot is a value of its own.
  EXPECT_EQ(before.boosts().size(), 1u);
  EXPECT_FALSE(before.boosts().at("ui").contains("事"));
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
