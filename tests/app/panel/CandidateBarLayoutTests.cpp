/*
 * Checks the geometry of the candidate bar with text of fixed size, so that each expected
 * rectangle can be worked out by hand. The first group of tests turns a model straight into a
 * layout. The second drives the view, which keeps a model and its layout, and checks which late
 * state changes only repaint and which change the size of the bar. Rectangles have their origin at
 * the top left, and the content starts 10 points from the side and 5 from the top.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/panel/CandidateBarLayout.h"
#include "app/panel/CandidateBarView.h"
#include "tests/app/panel/PanelTestSupport.h"

namespace brevanto {
namespace {

using Cell = CandidateBarLayout::Cell;
using Kind = Cell::Kind;

// The fixed measurer: candidate characters 16 wide and 20 high (so the line
// height is 20), labels and the page text 7 per character; every mark is
// two characters, 32 wide. A label "0" is 7 wide, so a row's prefix is 27.
class CandidateBarLayoutTest : public ::testing::Test {
 protected:
  // The default limit of 640 is wide enough that only the tests passing a smaller one, or a very
  // long text, meet a limit.
  CandidateBarLayout layout(const CandidateBarModel& model, double maxWidth = 640) {
    return CandidateBarLayout::make(model, maxWidth, measurer_, CandidateBarMetrics::measure(measurer_));
  }
  testing::FixedAdvanceMeasurer measurer_;
};

TEST_F(CandidateBarLayoutTest, MeasuresTheSharedMetrics) {
  const CandidateBarMetrics metrics = CandidateBarMetrics::measure(measurer_);
  EXPECT_EQ(metrics.candidateLineHeight, 20);
  EXPECT_EQ(metrics.widestMarkWidth, 32);
}

TEST_F(CandidateBarLayoutTest, OneShortSentenceGivesTheSmallestBar) {
  const CandidateBarLayout bar = layout(CandidateBarModel(Slot1State::unavailable(), "你好", {}));
  ASSERT_EQ(bar.cells.size(), 1U);
  // The cell is prefix 27 + two characters 32 = 59 wide. With 10 points on each side that gives
  // 79, so the bar's smallest width of 96 applies; the height is 5 + 30 + 5.
  EXPECT_EQ(bar.cells[0], (Cell{"0", Kind::sentence, "你好", Rect{10, 5, 59, 30}}));
  EXPECT_EQ(bar.size, (TextSize{96, 40}));
  // The first row's area takes in the 5 points above the cell but not those below it, and runs
  // over the whole width of the bar.
  EXPECT_EQ(bar.row1Rect, (Rect{0, 0, 96, 35}));
  EXPECT_EQ(bar.pageIndicator, std::nullopt);
  EXPECT_EQ(bar.polishRowRect, std::nullopt);
}

TEST_F(CandidateBarLayoutTest, ALongSentenceWrapsAtTheRowLimitWhichIsNeverBelow96) {
  // 6 characters = 96 + prefix 27 > 96; wraps in 69 points, 4 characters a line.
  const CandidateBarLayout bar =
      layout(CandidateBarModel(Slot1State::unavailable(), "一二三四五六", {}), 60);
  EXPECT_EQ(bar.cells[0].rect, (Rect{10, 5, 96, 50}));  // 2 lines: 2 × 20 + 10
  EXPECT_EQ(bar.size, (TextSize{116, 60}));
  // Nine characters: three lines.
  EXPECT_EQ(layout(CandidateBarModel(Slot1State::unavailable(), "一二三四五六七八九", {}), 60)
                .cells[0].rect.height,
            70);
}

TEST_F(CandidateBarLayoutTest, TheSmartSlotKeepsRoomForOneMoreCharacterAnd24Points) {
  // The slot's cell carries no text, because its text comes from the state at drawing time and may
  // land after the layout is made. The spare room lets a slightly longer sentence land without a
  // new layout.
  const CandidateBarLayout bar =
      layout(CandidateBarModel(Slot1State::computing("你好"), "你好", {}));
  // "你好字" 48 + label 7 + 20 + mark 32 + 24.
  EXPECT_EQ(bar.cells[0], (Cell{"0", Kind::smartSlot, "", Rect{10, 5, 131, 30}}));
  EXPECT_EQ(bar.size.width, 151);
}

TEST_F(CandidateBarLayoutTest, SevenWordsShowTheFirstPageWithItsPageText) {
  const CandidateBarModel model(Slot1State::unavailable(), "你好",
                                testing::candidates({"你", "泥", "拟", "逆", "腻", "昵", "尼"}));
  const CandidateBarLayout bar = layout(model);
  ASSERT_EQ(bar.cells.size(), 7U);
  // Word cells 7 + 12 + 16 + 8 = 43; two grid rows of 3 × 43 + 2 × 6 = 141;
  // the page text "1/2" is 21, so the content is 141 + 8 + 21 = 170.
  const std::vector<Cell> words(bar.cells.begin() + 1, bar.cells.end());
  // Columns are 43 + 6 = 49 apart, giving x 10, 59 and 108; the words begin at y 35, right under
  // the sentence row.
  EXPECT_EQ(words, (std::vector<Cell>{
                       {"1", Kind::word, "你", Rect{10, 35, 43, 30}},
                       {"2", Kind::word, "泥", Rect{59, 35, 43, 30}},
                       {"3", Kind::word, "拟", Rect{108, 35, 43, 30}},
                       {"4", Kind::word, "逆", Rect{10, 65, 43, 30}},
                       {"5", Kind::word, "腻", Rect{59, 65, 43, 30}},
                       {"6", Kind::word, "昵", Rect{108, 65, 43, 30}},
                   }));
  ASSERT_TRUE(bar.pageIndicator);
  EXPECT_EQ(*bar.pageIndicator,
            (CandidateBarLayout::PageIndicator{"1/2", Rect{159, 65, 21, 30}}));
  EXPECT_EQ(bar.size, (TextSize{190, 100}));

  CandidateBarModel second = model;
  // Pages count from 0 while the page text counts from 1. The second page holds the one word left
  // over, and its labels start again at 1.
  second.page = 1;
  const CandidateBarLayout page2 = layout(second);
  ASSERT_EQ(page2.cells.size(), 2U);
  EXPECT_EQ(page2.cells[1], (Cell{"1", Kind::word, "尼", Rect{10, 35, 43, 30}}));
  EXPECT_EQ(page2.pageIndicator->text, "2/2");
}

TEST_F(CandidateBarLayoutTest, PolishAndCompletionRowsSpanTheContentWidth) {
  const CandidateBarModel model(Slot1State::unavailable(), "你好", testing::candidates({"你", "好"}), 0,
                                PolishRowState::landed("你好呀"), CompletionRowState::computing());
  const CandidateBarLayout bar = layout(model);
  // Rows: 59; polish 48 + 27 + 32 = 107; completion "续写中…" 64 + 59 = 123.
  ASSERT_EQ(bar.cells.size(), 5U);
  // The sentence cell keeps its own width of 59, while the polish and completion cells are
  // stretched to the widest row, 123.
  EXPECT_EQ(bar.cells[0].rect, (Rect{10, 5, 59, 30}));
  EXPECT_EQ(bar.cells[1], (Cell{"1", Kind::polishSlot, "", Rect{10, 35, 123, 30}}));
  EXPECT_EQ(bar.cells[2], (Cell{"2", Kind::completionSlot, "", Rect{10, 65, 123, 30}}));
  // With three sentence rows the words are labelled from 3.
  EXPECT_EQ(bar.cells[3], (Cell{"3", Kind::word, "你", Rect{10, 95, 43, 30}}));
  EXPECT_EQ(bar.cells[4], (Cell{"4", Kind::word, "好", Rect{59, 95, 43, 30}}));
  // The row areas, unlike the cells, cover the whole bar from x 0: 123 + 2 × 10 = 143.
  EXPECT_EQ(bar.polishRowRect, (Rect{0, 35, 143, 30}));
  EXPECT_EQ(bar.completionRowRect, (Rect{0, 65, 143, 30}));
  EXPECT_EQ(bar.size, (TextSize{143, 130}));
}

TEST_F(CandidateBarLayoutTest, AWordCellNeverExceeds200Points) {
  const CandidateBarLayout bar = layout(CandidateBarModel(
      Slot1State::unavailable(), "你", testing::candidates({"一二三四五六七八九十一二三四五六七八九十"})));
  // Without the cap the twenty characters would need 20 × 16 + 27 = 347.
  EXPECT_EQ(bar.cells[1].rect.width, 200);
}

TEST_F(CandidateBarLayoutTest, WithoutWordsThePageTextSitsOnTheLastSentenceRow) {
  CandidateBarModel model(Slot1State::unavailable(), "你好", testing::candidates({"a", "b", "c", "d", "e", "f", "g"}));
  model.page = 5;  // beyond the words: no words shown
  const CandidateBarLayout bar = layout(model);
  ASSERT_EQ(bar.cells.size(), 1U);
  // The text is page + 1 over the page count, and the page is not brought back into range: page 5
  // of 2 reads "6/2".
  EXPECT_EQ(bar.pageIndicator->text, "6/2");
  EXPECT_EQ(bar.pageIndicator->rect, (Rect{77, 5, 21, 30}));  // content 59 + 8 + 21 = 88
  EXPECT_EQ(bar.size, (TextSize{108, 40}));
}

class CandidateBarViewTest : public ::testing::Test {
 protected:
  CandidateBarViewTest() : view_(measurer_) {
    // Records each area the view asks to have repainted, so a test can tell a partial repaint from
    // none.
    view_.onRepaint = [this](const Rect& area) { repaints_.push_back(area); };
  }
  testing::FixedAdvanceMeasurer measurer_;
  CandidateBarView view_;
  std::vector<Rect> repaints_;
};

TEST_F(CandidateBarViewTest, UpdateSlot1RepaintsTheFirstRowOnlyAndKeepsTheLayout) {
  view_.updateSlot1(Slot1State::landed("你好"));
  EXPECT_TRUE(repaints_.empty());  // no model: nothing

  view_.setModel(CandidateBarModel(Slot1State::computing("你好"), "你好", {}));
  // A copy, so that the comparison below is with the layout as it was before the update. The
  // single recorded area also shows that setModel does not call onRepaint itself.
  const CandidateBarLayout before = view_.layout();
  view_.updateSlot1(Slot1State::landed("你好啊"));
  EXPECT_EQ(view_.layout(), before);
  EXPECT_EQ(repaints_, std::vector<Rect>{before.row1Rect});
  EXPECT_EQ(view_.model()->slot1, Slot1State::landed("你好啊"));
}

TEST_F(CandidateBarViewTest, LatePolishTextReportsWhetherTheBarChangedSize) {
  view_.setModel(CandidateBarModel(Slot1State::unavailable(), "你好", {}));
  // A polish or completion row that was disabled when the model was set is not brought in by late
  // text: the update is dropped and the state stays disabled.
  EXPECT_FALSE(view_.updatePolish(PolishRowState::landed("你好呀")));  // no polish row
  EXPECT_EQ(view_.model()->polish, PolishRowState::disabled());
  EXPECT_FALSE(view_.updateCompletion(CompletionRowState::landed("呀")));

  // The limit has to be set before setModel, which makes the layout with it.
  view_.maxSentenceWidth = 200;
  view_.setModel(CandidateBarModel(Slot1State::unavailable(), "你好", {}, 0,
                                   PolishRowState::computing()));
  // "润色中…" and "你好呀啊" measure alike: same size.
  EXPECT_FALSE(view_.updatePolish(PolishRowState::landed("你好呀啊")));
  // Twelve characters no longer fit 200 points: the row wraps, the bar grows.
  EXPECT_TRUE(view_.updatePolish(PolishRowState::landed("一二三四五六七八九十一二")));
  // The text has 200 − 27 − 32 = 141 points, or 8 characters a line, so twelve characters take two
  // lines.
  EXPECT_EQ(view_.layout().size.height, 90);  // 5 + 30 + 2 × 20 + 10 + 5
}

TEST_F(CandidateBarViewTest, GlassShapesFollowTheCellsAndThePagePill) {
  view_.setModel(CandidateBarModel(Slot1State::unavailable(), "你好",
                                   testing::candidates({"你", "泥", "拟", "逆", "腻", "昵", "尼"})));
  const std::vector<Rect> shapes = view_.glassShapes();
  ASSERT_EQ(shapes.size(), 8U);
  // A cell's shape is its rectangle less one point at top and bottom: y 5 + 1, height 30 − 2.
  EXPECT_EQ(shapes[0], (Rect{10, 6, 59, 28}));
  // The pill is the page rectangle (159,65,21,30) widened by 6 points on each side and cut by 4 at
  // top and bottom.
  EXPECT_EQ(shapes[7], (Rect{153, 69, 33, 22}));
  view_.clearModel();
  EXPECT_TRUE(view_.glassShapes().empty());
  EXPECT_EQ(view_.layout().size, (TextSize{0, 0}));
}

}  // namespace
}  // namespace brevanto
