/*
 * Checks what the candidate bar draws, in which order and where. The painter used here measures
 * text with fixed advances and also records each drawing call as a line of text, so the view lays
 * itself out and draws against one object. A test sets a model, may change some states, and
 * compares the lines recorded in a single pass with the expected ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/panel/CairoPainter.h"
#include "app/panel/CandidateBarView.h"
#include "tests/app/panel/PanelTestSupport.h"

namespace brevanto {
namespace {

using Lines = std::vector<std::string>;

// Three sentence rows and two words; see the layout tests for the numbers.
CandidateBarModel threeRows(std::int64_t highlighted) {
  // The highlight index counts the sentence rows first: 0 is the recommended sentence, 1 the
  // polish row.
  return CandidateBarModel(Slot1State::computing("你好"), "你好", testing::candidates({"你", "好"}),
                           highlighted, PolishRowState::computing(),
                           CompletionRowState::landed("呀"));
}

class CandidateBarDrawingTest : public ::testing::Test {
 protected:
  CandidateBarDrawingTest() : view_(painter_) {}

  Lines draw() {
    // The record is emptied first, so the result holds this pass alone.
    painter_.calls.clear();
    view_.draw(painter_, Rect{0, 0, 1000, 1000});
    return painter_.calls;
  }

  testing::FixedAdvanceMeasurer painter_;
  CandidateBarView view_;
};

TEST_F(CandidateBarDrawingTest, DrawsNothingWithoutAModel) { EXPECT_EQ(draw(), Lines{}); }

TEST_F(CandidateBarDrawingTest, DrawsEachRowsLabelMarkAndText) {
  // The smart slot makes the content 131 wide from x 10. The highlight lies 1 point in at the
  // sides and 3 at top and bottom, 131 − 2 = 129 by 30 − 6 = 24, its radius half that height, and
  // is drawn before the row's text so as to lie under it. Row text ends 8 points before the cell
  // does: 141 − 8 − 61 = 72.
  view_.setModel(threeRows(0));
  // Label at x 18, centred on the first line: 5 + 5 + (20 − 13) / 2; the
  // text starts after the label (7) and 4 points, and after the mark (32).
  EXPECT_EQ(draw(), (Lines{
                        "clear (0,0,1000,1000)",
                        "fill (11,8,129,24) radius=12 alpha=0.28",
                        "line 0 font=label secondary at=(18,13.5)",
                        "line ⋯  font=candidate label at=(29,10)",
                        "text 你好 label in=(61,10,72,20) wrap",
                        "line 1 font=label secondary at=(18,43.5)",
                        "line ⋯  font=candidate secondary at=(29,40)",
                        "text 润色中… secondary in=(61,40,72,20) wrap",
                        "line 2 font=label secondary at=(18,73.5)",
                        "line ✚  font=candidate label at=(29,70)",
                        "text …呀 label in=(61,70,72,20) wrap",
                        "line 3 font=label secondary at=(18,103.5)",
                        "text 你 label in=(29,100,16,20) truncate",
                        "line 4 font=label secondary at=(67,103.5)",
                        "text 好 label in=(78,100,16,20) truncate",
                    }));
}

TEST_F(CandidateBarDrawingTest, StatesChangedAfterTheLayoutShowAtTheNextRepaint) {
  view_.setModel(threeRows(1));
  // The rectangles stay those of the first layout, so without its mark the first row's text gains
  // 32 points: 72 + 32 = 104.
  view_.updateSlot1(Slot1State::unavailable());
  EXPECT_FALSE(view_.updatePolish(PolishRowState::landed("您好")));  // same size
  const Lines lines = draw();
  // No mark on an unavailable smart slot: the engine's sentence follows the label.
  EXPECT_EQ(lines[2], "text 你好 label in=(29,10,104,20) wrap");
  // The polish row's highlight spans the content width, not its text.
  EXPECT_EQ(lines[3], "fill (11,38,129,24) radius=12 alpha=0.28");
  EXPECT_EQ(lines[5], "line ✧  font=candidate label at=(29,40)");
  EXPECT_EQ(lines[6], "text 您好 label in=(61,40,72,20) wrap");
}

TEST_F(CandidateBarDrawingTest, ACellTooNarrowForTextDrawsOnlyItsLabel) {
  view_.setModel(threeRows(0));
  painter_.calls.clear();
  // The text would begin at 8 + 7 + 4 = 19 but has to end at 20 − 8 = 12, which leaves it no
  // width.
  view_.drawCell(painter_, CandidateBarLayout::Cell{"5", CandidateBarLayout::Cell::Kind::word, "好",
                                                    Rect{0, 0, 20, 30}},
                 false);
  EXPECT_EQ(painter_.calls, Lines{"line 5 font=label secondary at=(8,8.5)"});
}

TEST_F(CandidateBarDrawingTest, ThePageTextIsRightAlignedAndCentredInItsLine) {
  view_.setModel(CandidateBarModel(Slot1State::unavailable(), "你好",
                                   testing::candidates({"你", "泥", "拟", "逆", "腻", "昵", "尼"})));
  // The page line is the grid's second row, at y 65 and 30 high: 65 + (30 − 13) / 2 = 73.5.
  EXPECT_EQ(draw().back(), "line 1/2 font=page secondary at=(159,73.5)");
}

}  // namespace
}  // namespace brevanto
