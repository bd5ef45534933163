/*
 * Checks where the candidate window goes, how it follows late text, and how the glass behind it is
 * set up. A test shows a model at a caret rectangle; the panel picks the screen, derives the
 * sentence width limit from it, lays out the bar and places the window. Later updates reuse that
 * caret. Window and caret rectangles have their origin at the bottom left, unlike the cells inside
 * the bar. Time moves only when a test advances the manual clock, and timers act when the loop is
 * then run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/panel/CandidatePanel.h"
#include "app/panel/GlassStyle.h"
#include "platform/runtime/Clock.h"
#include "tests/app/panel/PanelTestSupport.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;

// The visible part equals the whole screen, so no menu bar or dock enters the expected numbers.
Screen screen(double x, double y, double w, double h) {
  return Screen{Rect{x, y, w, h}, Rect{x, y, w, h}};
}

class CandidatePanelTest : public ::testing::Test {
 protected:
  CandidatePanelTest()
      : loop_(clock_), settings_(defaults_), panel_(measurer_, screens_, settings_, loop_) {
    screens_.setScreens({screen(0, 0, 1000, 800)});
  }

  // A sentence row and a polish row still computing: 5 + 30 + 30 + 5 = 70 high, with a polish row
  // ready to take late text.
  static CandidateBarModel shortModel() {
    return CandidateBarModel(Slot1State::unavailable(), "你好", {}, 0, PolishRowState::computing());
  }

  // panel_ is built from the members above it and settings_ from defaults_, so this order has to
  // be kept.
  runtime::ManualClock clock_;
  runtime::MainLoop loop_;
  testing::FixedAdvanceMeasurer measurer_;
  FixedScreens screens_;
  platform::DefaultsStore defaults_;
  GlassSettings settings_;
  CandidatePanel panel_;
};

TEST_F(CandidatePanelTest, PlacesTheWindowBelowTheCaretOrAboveItWithinTheVisibleFrame) {
  // The frame starts at x 50, so that a clamp against 0, or against the width instead of the right
  // edge, would give wrong numbers.
  const Rect frame{50, 0, 1000, 800};
  struct Case {
    const char* what;
    Rect caret;
    TextSize size;
    std::optional<Rect> visible;
    Rect expected;
  };
  // Below means 4 points under the caret: 400 − 40 − 4 = 356. From y 30 that would be −14, under
  // the frame, so the window goes above: 30 + 18 + 4 = 52. On the right it is pushed back to 1050
  // − 96 = 954. When it is wider than the frame, the left edge wins.
  const std::vector<Case> cases = {
      {"below the caret", {100, 400, 2, 18}, {96, 40}, frame, {100, 356, 96, 40}},
      {"30 points above the bottom: above", {100, 30, 2, 18}, {96, 40}, frame, {100, 52, 96, 40}},
      {"near the right edge", {1040, 400, 2, 18}, {96, 40}, frame, {954, 356, 96, 40}},
      {"wider than the frame", {100, 400, 2, 18}, {1200, 40}, frame, {50, 356, 1200, 40}},
      {"no screen: no flip, no clamp", {100, 10, 2, 18}, {96, 40}, std::nullopt, {100, -34, 96, 40}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CandidatePanel::placement(c.caret, c.size, c.visible), c.expected) << c.what;
  }
}

TEST_F(CandidatePanelTest, TheScreenSetsTheSentenceWidthLimit) {
  panel_.show(shortModel(), Rect{100, 400, 2, 18});
  // The limit is the screen's width less 40 but at most 640: a width of 1000 gives 640, and 500
  // gives 460. With no screen at all it is 600.
  EXPECT_EQ(panel_.barView().maxSentenceWidth, 640);
  screens_.setScreens({screen(0, 0, 500, 800)});
  panel_.show(shortModel(), Rect{100, 400, 2, 18});
  EXPECT_EQ(panel_.barView().maxSentenceWidth, 460);
  // A caret on no screen uses the main screen.
  panel_.show(shortModel(), Rect{5000, 5000, 2, 18});
  EXPECT_EQ(panel_.lastVisibleFrame(), (Rect{0, 0, 500, 800}));

  screens_.setScreens({});
  panel_.show(shortModel(), Rect{100, 400, 2, 18});
  EXPECT_EQ(panel_.barView().maxSentenceWidth, 600);
  EXPECT_EQ(panel_.lastVisibleFrame(), std::nullopt);
  EXPECT_EQ(panel_.panel().frame().y, 400 - 70 - 4);
}

TEST_F(CandidatePanelTest, ShowSizesAndPlacesTheWindowAndLateTextMovesItOnlyWhenItGrows) {
  panel_.show(shortModel(), Rect{100, 400, 2, 18});
  EXPECT_TRUE(panel_.isVisible());
  // Rows 59 and "润色中…" 64 + 59 = 123: 143 × 70.
  EXPECT_EQ(panel_.panel().frame(), (Rect{100, 326, 143, 70}));

  // A landed sentence only repaints its row, so even twenty characters leave the window where it
  // is.
  panel_.updateSlot1(Slot1State::landed("一二三四五六七八九十一二三四五六七八九十"));
  EXPECT_EQ(panel_.panel().frame(), (Rect{100, 326, 143, 70}));

  panel_.updatePolish(PolishRowState::landed("你好呀啊"));  // as wide as "润色中…"
  EXPECT_EQ(panel_.panel().frame().height, 70);

  // A polish text of 50 characters wraps at 640: the bar grows, placed again.
  std::string longText;
  for (int i = 0; i < 50; ++i) longText += "好";
  panel_.updatePolish(PolishRowState::landed(longText));
  // 640 − 59 = 581 points hold 36 characters a line, so the text takes two lines and its row is 50
  // high. The bar becomes 640 + 20 wide and 5 + 30 + 50 + 5 = 90 high, and its top stays 4 points
  // under the caret: 400 − 90 − 4 = 306.
  EXPECT_EQ(panel_.panel().frame(), (Rect{100, 306, 660, 90}));

  panel_.hide();
  EXPECT_FALSE(panel_.isVisible());
  EXPECT_EQ(panel_.barView().model(), std::nullopt);
  // Hiding drops the model, so text arriving afterwards has no row to go to and must neither move
  // the window nor bring it back.
  panel_.updatePolish(PolishRowState::landed("你"));
  EXPECT_EQ(panel_.panel().frame(), (Rect{100, 306, 660, 90}));
  EXPECT_FALSE(panel_.isVisible());
}

TEST_F(CandidatePanelTest, GlassIsOnePieceUnlessPiecesAreOn) {
  CandidateBarModel model(Slot1State::unavailable(), "你好", {});
  for (const char* w : {"你", "泥", "拟"}) {
    Candidate c;
    c.word = w;
    model.words.push_back(c);
  }
  panel_.show(model, Rect{100, 400, 2, 18});
  const auto visible = [&] {
    std::vector<Rect> frames;
    for (const GlassEffectView& piece : panel_.glassPieces()) {
      if (!piece.hidden) frames.push_back(piece.frame);
    }
    return frames;
  };
  // The one piece covers the window: three words give 3 × 43 + 2 × 6 = 141, plus 20 at the sides.
  EXPECT_EQ(visible(), (std::vector<Rect>{{0, 0, 161, 70}}));

  // The switch is read again at each show, so changing it needs no new panel.
  defaults_.setBoolean(GlassSettings::piecesKey, true);
  panel_.show(model, Rect{100, 400, 2, 18});
  // Cells less a point top and bottom, flipped to the bottom-left origin.
  EXPECT_EQ(visible(), (std::vector<Rect>{{10, 36, 59, 28}, {10, 6, 43, 28}, {59, 6, 43, 28},
                                          {108, 6, 43, 28}}));
  // Half of the piece's height of 28, which makes the ends round.
  EXPECT_EQ(panel_.glassPieces()[0].cornerRadius, 14);
  EXPECT_TRUE(panel_.panel().claimsActiveAppearance);

  defaults_.setBoolean(GlassSettings::piecesKey, false);
  panel_.show(model, Rect{100, 400, 2, 18});
  EXPECT_EQ(visible().size(), 1U);
  // Pieces made for the four cells stay in the list, so a test or caller going through it has to
  // skip the hidden ones.
  EXPECT_EQ(panel_.glassPieces().size(), 4U);  // kept, surplus hidden
}

TEST_F(CandidatePanelTest, FlashesTheLanguageModeOnTheBadgeForTwoSeconds) {
  panel_.flashLanguageMode(InputLanguageMode::english, Rect{100, 400, 2, 18});
  EXPECT_EQ(panel_.modeHintPanel().hintView().text, "英");
  EXPECT_TRUE(panel_.modeHintPanel().panel().isVisible());
  // The badge must still be there one millisecond before the two seconds are up; the loop has to
  // run after each advance, or a due timer would not have acted yet.
  clock_.advance(1999ms);
  loop_.runUntilIdle();
  EXPECT_TRUE(panel_.modeHintPanel().panel().isVisible());
  clock_.advance(1ms);
  loop_.runUntilIdle();
  EXPECT_FALSE(panel_.modeHintPanel().panel().isVisible());
}

TEST(GlassSettings, ReadsTheSwitchesAndTheSystemTheme) {
  platform::DefaultsStore defaults;
  GlassSettings settings(defaults);
  EXPECT_TRUE(settings.activeAppearanceEnabled());
  EXPECT_FALSE(settings.piecesEnabled());
  EXPECT_FALSE(settings.systemPrefersClearGlass());
  defaults.setString(GlassSettings::activeAppearanceKey, "yes");  // not a Boolean: the default
  EXPECT_TRUE(settings.activeAppearanceEnabled());

  // Numbers 3 to 5 mean clear glass, and their neighbours 2 and 6 do not.
  const std::vector<std::pair<std::int64_t, bool>> numberedThemes = {
      {2, false}, {3, true}, {4, true}, {5, true}, {6, false}};
  for (const auto& [value, clear] : numberedThemes) {
    defaults.setInteger(GlassSettings::systemThemeKey, value);
    EXPECT_EQ(settings.systemPrefersClearGlass(), clear) << value;
  }
  // Names are matched with their case, so "clearDark" does not count as clear.
  const std::vector<std::pair<std::string, bool>> namedThemes = {
      {"ClearDark", true}, {"Clear", true}, {"clearDark", false}, {"Dark", false}};
  for (const auto& [value, clear] : namedThemes) {
    defaults.setString(GlassSettings::systemThemeKey, value);
    EXPECT_EQ(settings.systemPrefersClearGlass(), clear) << value;
  }
  // A Boolean under the theme key is neither a number nor a name, so it falls back to not clear.
  defaults.setBoolean(GlassSettings::systemThemeKey, true);
  EXPECT_FALSE(settings.systemPrefersClearGlass());
}

TEST(GlassSettings, ResetsAStaleChoiceOnce) {
  platform::DefaultsStore defaults;
  GlassSettings settings(defaults);
  defaults.setBoolean(GlassSettings::activeAppearanceKey, false);
  // The first call discards the stored false, so the default of true applies again, and sets the
  // did-reset key. That key makes the second call leave a later choice of false alone.
  settings.resetStaleChoice();
  EXPECT_TRUE(settings.activeAppearanceEnabled());
  EXPECT_EQ(defaults.boolean(GlassSettings::activeAppearanceDidResetKey), true);
  defaults.setBoolean(GlassSettings::activeAppearanceKey, false);
  settings.resetStaleChoice();
  EXPECT_FALSE(settings.activeAppearanceEnabled());
}

TEST(GlassSettings, StylesAGlassViewOutsideAPanelWithoutTouchingAnyPanel) {
  platform::DefaultsStore defaults;
  defaults.setInteger(GlassSettings::systemThemeKey, 4);
  defaults.setBoolean(GlassSettings::activeAppearanceKey, false);
  GlassSettings settings(defaults);
  GlassEffectView loose;
  loose.tint = Color{1, 0, 0, 1};
  // With no window set, only the view changes: theme 4 gives it the clear style and its tint is
  // removed.
  applySystemGlassStyle(loose, settings);
  EXPECT_EQ(loose.style, GlassEffectView::Style::clear);
  EXPECT_EQ(loose.tint, std::nullopt);

  GlassPanel panel;
  panel.claimsActiveAppearance = true;
  GlassEffectView inside;
  inside.window = &panel;
  // Through its window pointer the view reaches the panel, which takes over the stored setting of
  // false.
  applySystemGlassStyle(inside, settings);
  EXPECT_FALSE(panel.claimsActiveAppearance);
}

}  // namespace
}  // namespace brevanto
