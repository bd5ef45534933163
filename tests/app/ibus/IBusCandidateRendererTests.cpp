/*
 * Calls the candidate renderer and then looks at a recording surface, which keeps only the latest
 * table, cursor and auxiliary text it was sent. The row layout is checked straight from a model,
 * without a surface. Time stands on a manual clock: a test advances it, then runs the loop until
 * idle so that due timers act.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/ibus/IBusCandidateRenderer.h"
#include "platform/runtime/Clock.h"
#include "tests/app/panel/PanelTestSupport.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using Row = IBusCandidateSurface::Row;

class RecordingSurface final : public IBusCandidateSurface {
 public:
  void updateLookupTable(const std::vector<Row>& rows_, std::int64_t cursor_) override {
    rows = rows_;
    cursor = cursor_;
    tableVisible = true;
  }
  // Rows and cursor stay as they were, so a hidden table shows only in tableVisible, not in an
  // empty row list.
  void hideLookupTable() override { tableVisible = false; }
  void updateAuxiliaryText(std::string_view text) override { auxiliary = std::string(text); }

  std::vector<Row> rows;
  std::int64_t cursor = -1;
  bool tableVisible = false;
  std::string auxiliary;
};

class IBusCandidateRendererTest : public ::testing::Test {
 protected:
  IBusCandidateRendererTest() : loop_(clock_), renderer_(loop_), surface_(std::make_shared<RecordingSurface>()) {
    renderer_.setSurface(surface_);
  }

  // Members are built in this order: the loop needs the clock, and the renderer needs the loop.
  runtime::ManualClock clock_;
  runtime::MainLoop loop_;
  IBusCandidateRenderer renderer_;
  std::shared_ptr<RecordingSurface> surface_;
};

TEST_F(IBusCandidateRendererTest, ListsTheSentenceRowsWithTheirMarksThenThePagesWords) {
  const CandidateBarModel model(Slot1State::landed("你好，我的"), "你好，我得", testing::candidates({"你好", "你"}), 0,
                                PolishRowState::computing(), CompletionRowState::landed("朋友"));
  EXPECT_EQ(IBusCandidateRenderer::rows(model),
            (std::vector<Row>{{"0", "✦ 你好，我的"}, {"1", "⋯ 润色中…"}, {"2", "✚ …朋友"}, {"3", "你好"}, {"4", "你"}}));
  // With no model answer the typed sentence takes row 0 unmarked, and absent polish and completion
  // rows leave no gap: the word moves up from 3 to 1.
  const CandidateBarModel plain(Slot1State::unavailable(), "你好", testing::candidates({"你"}));
  EXPECT_EQ(IBusCandidateRenderer::rows(plain), (std::vector<Row>{{"0", "你好"}, {"1", "你"}}));
  const CandidateBarModel agreed(Slot1State::settledAgreed(), "你好", {});
  EXPECT_EQ(IBusCandidateRenderer::rows(agreed), (std::vector<Row>{{"0", "✓ 你好"}}));
}

TEST_F(IBusCandidateRendererTest, ShowsUpdatesAndHidesTheTableWithThePageText) {
  // One sentence row and six of the seven words make the 7 rows; the last word falls on a second
  // page, hence "1/2".
  CandidateBarModel model(Slot1State::computing("你好"), "你好",
                          testing::candidates({"一", "二", "三", "四", "五", "六", "七"}), 0);
  renderer_.show(model, Rect{1, 2, 3, 4});
  EXPECT_TRUE(renderer_.isVisible());
  EXPECT_TRUE(surface_->tableVisible);
  EXPECT_EQ(surface_->rows.size(), 7U);
  EXPECT_EQ(surface_->auxiliary, "1/2");

  renderer_.updateSlot1(Slot1State::landed("您好"));
  EXPECT_EQ(surface_->rows[0].text, "✦ 您好");
  renderer_.moveHighlight(3);
  EXPECT_EQ(surface_->cursor, 3);
  renderer_.updatePolish(PolishRowState::landed("x"));  // no polish row: nothing
  EXPECT_EQ(surface_->rows.size(), 7U);

  renderer_.hide();
  EXPECT_FALSE(renderer_.isVisible());
  EXPECT_FALSE(surface_->tableVisible);
  EXPECT_EQ(surface_->auxiliary, "");
  renderer_.updateSlot1(Slot1State::landed("他好"));
  EXPECT_FALSE(surface_->tableVisible);
}

TEST_F(IBusCandidateRendererTest, FlashesTheLanguageModeForTwoSeconds) {
  renderer_.flashLanguageMode(InputLanguageMode::english, Rect{});
  EXPECT_EQ(surface_->auxiliary, "英");
  clock_.advance(1s);
  loop_.runUntilIdle();
  // The first flash would end at 2 s and this one, started at 1 s, ends at 3 s. The check at 2 s
  // fails if the older timer still clears the text.
  renderer_.flashLanguageMode(InputLanguageMode::chinese, Rect{});
  clock_.advance(1s);
  loop_.runUntilIdle();
  EXPECT_EQ(surface_->auxiliary, "中");  // the first flash's timer no longer counts
  clock_.advance(1s);
  loop_.runUntilIdle();
  EXPECT_EQ(surface_->auxiliary, "");
}

TEST_F(IBusCandidateRendererTest, MovesWhatIsOnShowToTheFocusedContext) {
  renderer_.show(CandidateBarModel(Slot1State::unavailable(), "你好", {}), Rect{});
  const auto other = std::make_shared<RecordingSurface>();
  // No second show call follows: changing the surface must itself clear the old table and send the
  // current one to the new surface.
  renderer_.setSurface(other);
  EXPECT_FALSE(surface_->tableVisible);
  EXPECT_TRUE(other->tableVisible);
  EXPECT_EQ(other->rows, (std::vector<Row>{{"0", "你好"}}));
}

}  // namespace
}  // namespace brevanto
