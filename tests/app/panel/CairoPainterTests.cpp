/*
 * Draws the candidate bar and the mode badge into Cairo images and checks their sizes and a few
 * sampled pixels. The fixture's panel measures its text with a small painter; a test shows the
 * panel, makes an image as large as the resulting layout and renders into it. Showing has to come
 * before the layout is read, because the image takes its size from it. The PNG files are there for
 * a person to look at and are not compared with anything.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/panel/CairoPainter.h"
#include "app/panel/CandidatePanel.h"
#include "platform/runtime/Clock.h"
#include "tests/app/panel/PanelTestSupport.h"

namespace brevanto {
namespace {

// Where the drawn images go, to be looked at.
std::filesystem::path imageFolder() {
  // The folder has to exist before writePng, which throws Failure when it does not;
  // create_directories leaves an existing folder as it is.
  const std::filesystem::path folder = BREVANTO_PANEL_IMAGE_DIR;
  std::filesystem::create_directories(folder);
  return folder;
}

// The desktop colour of paint() itself has 0.66 − 0.42 = 0.24 more blue than red, so a cell
// without the highlight counts as untinted only because what the panel draws over it brings the
// difference down to 0.1 or less.
bool isAccentTinted(const Color& c) { return c.alpha > 0.5 && c.blue - c.red > 0.1; }

class CairoPanelTest : public ::testing::Test {
 protected:
  CairoPanelTest()
      : measurer_(1, 1), loop_(clock_), settings_(defaults_), panel_(measurer_, screens_, settings_, loop_) {
    screens_.setScreens({Screen{Rect{0, 0, 1440, 900}, Rect{0, 0, 1440, 875}}});
  }

  // The window drawn over a plain desktop colour.
  void paint(CairoPainter& painter, const TextSize& size, const std::function<void(Painter&)>& content) {
    // Opaque, so it has to go first; drawn after the content it would cover it.
    painter.fillRoundedRect(Rect{0, 0, size.width, size.height}, 0, Color{0.42, 0.55, 0.66, 1});
    content(painter);
  }

  // Members are built in this order, and panel_ takes the painter, screens, settings and loop, so
  // it has to stay after them.
  CairoPainter measurer_;
  runtime::ManualClock clock_;
  runtime::MainLoop loop_;
  FixedScreens screens_;
  platform::DefaultsStore defaults_;
  GlassSettings settings_;
  CandidatePanel panel_;
};

TEST_F(CairoPanelTest, DrawsAThreeRowBarWithSixWordsAndItsHighlight) {
  const CandidateBarModel model(Slot1State::landed("你好，我的朋友"), "你好，我得朋友",
                                testing::candidates({"你好", "你", "拟", "泥", "逆", "腻", "昵"}), 0,
                                PolishRowState::landed("您好，我的朋友们"),
                                CompletionRowState::landed("，好久不见"));
  panel_.show(model, Rect{200, 500, 2, 20});
  const CandidateBarLayout& layout = panel_.barView().layout();
  // Three sentence rows and the first six of the seven words; the seventh is left for the second
  // page, hence "1/2".
  ASSERT_EQ(layout.cells.size(), 9U);
  EXPECT_EQ(layout.cells[3].label, "3");
  EXPECT_EQ(layout.pageIndicator->text, "1/2");
  // Noto Sans CJK: "字" at 16 points is 23 high with its line gap.
  EXPECT_EQ(panel_.barView().metrics().candidateLineHeight, 24);

  const int width = static_cast<int>(layout.size.width);
  const int height = static_cast<int>(layout.size.height);
  CairoPainter image(width, height);
  paint(image, layout.size, [&](Painter& p) { panel_.render(p); });
  image.writePng(imageFolder() / "candidate-bar.png");
  EXPECT_EQ(image.width(), static_cast<int>(std::ceil(layout.size.width)));
  EXPECT_EQ(image.height(), 5 + 30 * 3 + 30 * 2 + 5);

  // The highlight fills the recommended row (right of its text, clear of
  // the rounded ends), and no other cell.
  const Rect& row = layout.cells[0].rect;
  const Rect& word = layout.cells[4].rect;
  EXPECT_TRUE(isAccentTinted(image.pixel(static_cast<int>(row.x + row.width - 14),
                                         static_cast<int>(row.y + row.height / 2))));
  EXPECT_FALSE(isAccentTinted(image.pixel(static_cast<int>(word.x + word.width - 14),
                                          static_cast<int>(word.y + word.height / 2))));
  // Moving the highlight to the polish row fills the whole content width.
  panel_.moveHighlight(1);
  // A new image, so that nothing of the first highlight is left under the second drawing.
  CairoPainter moved(width, height);
  paint(moved, layout.size, [&](Painter& p) { panel_.render(p); });
  const Rect& polish = layout.cells[1].rect;
  EXPECT_TRUE(isAccentTinted(moved.pixel(static_cast<int>(polish.x + polish.width - 14),
                                         static_cast<int>(polish.y + polish.height / 2))));
  EXPECT_FALSE(isAccentTinted(moved.pixel(static_cast<int>(row.x + row.width - 14),
                                          static_cast<int>(row.y + row.height / 2))));
}

TEST_F(CairoPanelTest, DrawsTheModeBadge) {
  InputModeHintPanel& badge = panel_.modeHintPanel();
  badge.show("英", Rect{200, 500, 2, 20});
  const TextSize size = badge.panel().contentSize();
  const TextSize text = measurer_.lineSize("英", FontRole::badge);
  EXPECT_EQ(size.width, 20 + std::ceil(text.width));
  EXPECT_EQ(size.height, 10 + std::ceil(text.height));
  CairoPainter image(static_cast<int>(size.width), static_cast<int>(size.height));
  // Rendered without the desktop of paint(), whose opaque fill would leave no transparent corner
  // to check.
  badge.render(image);
  image.writePng(imageFolder() / "mode-badge.png");
  // Glass inside, transparent beyond the rounded corner.
  EXPECT_GT(image.pixel(3, static_cast<int>(size.height / 2)).alpha, 0.5);
  EXPECT_EQ(image.pixel(0, 0).alpha, 0);

  badge.show("选中的文字已润色，可按 ⌘Z 撤销", Rect{200, 500, 2, 20});
  const TextSize message = badge.panel().contentSize();
  CairoPainter messageImage(static_cast<int>(message.width), static_cast<int>(message.height));
  badge.render(messageImage);
  messageImage.writePng(imageFolder() / "mode-badge-message.png");
  EXPECT_LE(message.width, 420 + 32);
}

TEST(CairoPainter, RefusesToWriteWhereItCannot) {
  CairoPainter image(4, 4);
  EXPECT_THROW(image.writePng("/nonexistent-folder/x.png"), CairoPainter::Failure);
}

}  // namespace
}  // namespace brevanto
