#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/panel/InputModeHintPanel.h"
#include "platform/runtime/Clock.h"
#include "tests/app/panel/PanelTestSupport.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;

std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// Fixed measurer: badge characters 15 wide and 18 high; body characters 16
// wide, a body line 19 high, so the message line height is 15.2 + 3.8 + 2 = 21.
class InputModeHintPanelTest : public ::testing::Test {
 protected:
  InputModeHintPanelTest() : loop_(clock_), settings_(defaults_), badge_(measurer_, screens_, settings_, loop_) {
    screens_.setScreens({Screen{Rect{0, 0, 1000, 800}, Rect{0, 0, 1000, 780}}});
  }

  runtime::ManualClock clock_;
  runtime::MainLoop loop_;
  testing::FixedAdvanceMeasurer measurer_;
  FixedScreens screens_;
  platform::DefaultsStore defaults_;
  GlassSettings settings_;
  InputModeHintPanel badge_;
};

TEST_F(InputModeHintPanelTest, ShortTextsAreBadgesLongerOnesMessages) {
  badge_.show("中", Rect{100, 400, 2, 18});
  EXPECT_EQ(badge_.hintView().style().font, FontRole::badge);
  EXPECT_EQ(badge_.panel().contentSize(), (TextSize{35, 28}));
  EXPECT_EQ(badge_.glassView().cornerRadius, 14);
  // Above the anchor: its bottom 6 points over the anchor's top.
  EXPECT_EQ(badge_.panel().frame(), (Rect{100, 424, 35, 28}));

  badge_.show("一二三四", Rect{100, 400, 2, 18});
  EXPECT_EQ(badge_.panel().contentSize(), (TextSize{80, 28}));

  badge_.show("一二三四五", Rect{100, 400, 2, 18});
  const InputModeHintView::Style message = badge_.hintView().style();
  EXPECT_EQ(message.font, FontRole::body);
  EXPECT_EQ(message.paddingX, 16);
  EXPECT_EQ(message.paddingY, 10);
  EXPECT_EQ(badge_.panel().contentSize(), (TextSize{112, 39}));
}

TEST_F(InputModeHintPanelTest, MessagesWrapAtTheMainScreensWidthAndStopAtSixLines) {
  // 420 points: 26 characters a line; 8 lines' worth is cut to 6 × 21.
  badge_.show(repeated("字", 26 * 8), Rect{100, 100, 2, 18});
  EXPECT_EQ(badge_.hintView().textSize(), (TextSize{416, 126}));
  EXPECT_EQ(badge_.panel().contentSize(), (TextSize{448, 146}));

  // A main screen 400 wide wraps at 320, whatever screen the badge is on.
  screens_.setScreens({Screen{Rect{0, 0, 400, 800}, Rect{0, 0, 400, 800}},
                       Screen{Rect{400, 0, 2000, 800}, Rect{400, 0, 2000, 800}}});
  badge_.show(repeated("字", 30), Rect{1000, 100, 2, 18});
  EXPECT_EQ(badge_.hintView().textSize().width, 320);
}

TEST_F(InputModeHintPanelTest, PlacementFlipsBelowNearTheTopAndStaysInsideTheFrame) {
  const Rect frame{0, 0, 1000, 780};
  struct Case {
    const char* what;
    Rect anchor;
    std::optional<Rect> visible;
    Rect expected;
  };
  const std::vector<Case> cases = {
      {"above", {100, 400, 2, 18}, frame, {100, 424, 35, 28}},
      {"10 points below the top: below", {100, 752, 2, 18}, frame, {100, 718, 35, 28}},
      {"near the right edge", {990, 400, 2, 18}, frame, {965, 424, 35, 28}},
      {"no frame: unclamped", {990, 790, 2, 18}, std::nullopt, {990, 814, 35, 28}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InputModeHintPanel::placement(c.anchor, TextSize{35, 28}, c.visible), c.expected)
        << c.what;
  }
  // An anchor on no screen is clamped by the main screen's visible frame.
  badge_.show("中", Rect{5000, 5000, 2, 18});
  EXPECT_EQ(badge_.panel().frame(), (Rect{965, 752, 35, 28}));
}

TEST_F(InputModeHintPanelTest, OnlyTheLatestFlashHidesTheBadge) {
  badge_.flash("中", Rect{100, 400, 2, 18}, 2s);
  clock_.advance(1s);
  loop_.runUntilIdle();
  badge_.flash("英", Rect{100, 400, 2, 18}, 2s);
  clock_.advance(1s);
  loop_.runUntilIdle();
  EXPECT_TRUE(badge_.panel().isVisible());
  EXPECT_EQ(badge_.hintView().text, "英");
  clock_.advance(1s);
  loop_.runUntilIdle();
  EXPECT_FALSE(badge_.panel().isVisible());

  // A show after a flash keeps the badge up until hide().
  badge_.flash("中", Rect{100, 400, 2, 18}, 2s);
  badge_.show("润色中", Rect{100, 400, 2, 18});
  clock_.advance(5s);
  loop_.runUntilIdle();
  EXPECT_TRUE(badge_.panel().isVisible());
  badge_.hide();
  EXPECT_FALSE(badge_.panel().isVisible());
}

}  // namespace
}  // namespace brevanto
