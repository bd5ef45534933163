/*
 * Exercises the model that maps numbered slots to what a candidate bar shows and commits. Sentence
 * rows take the first slots and up to six words of the current page follow, so the number of rows
 * decides where the words begin. The tests build a model, change its public states or page in
 * place, and then ask target for what a slot points at and commitText for the text it would
 * insert. A slot can have a target and still commit nothing, for instance while its row is
 * computing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/wire/CandidateBarModel.h"

namespace brevanto {
namespace {

using Target = CandidateBarModel::SlotTarget;

// Gives each word its own text and index, so an assertion that meets the wrong word shows which
// one it got.
std::vector<Candidate> makeWords(int count) {
  std::vector<Candidate> words;
  for (int i = 0; i < count; ++i) {
    words.emplace_back(i, "w" + std::to_string(i), "k" + std::to_string(i), 1, std::nullopt,
                       -1.0 * i, CandidateSource::base);
  }
  return words;
}

std::vector<std::string> wordTexts(std::span<const Candidate> words) {
  std::vector<std::string> texts;
  for (const Candidate& c : words) texts.push_back(c.word);
  return texts;
}

// The shortest setup: polish and completion are left at their defaults, which give no rows, so
// words begin at slot 2.
CandidateBarModel plainModel(int wordCount, std::string engineBest = "引擎") {
  return CandidateBarModel(Slot1State::unavailable(), std::move(engineBest), makeWords(wordCount));
}

TEST(CandidateBarModelTest, OnlyTheSentenceRowThenSixWordsPerPage) {
  CandidateBarModel model = plainModel(8);
  EXPECT_EQ(model.sentenceRows(), std::vector<Target>{Target::recommended()});
  EXPECT_FALSE(model.smartSlotEngaged());
  // Without the model row, the first slot is the engine's sentence.
  EXPECT_EQ(model.target(1), Target::engineBest());
  EXPECT_EQ(model.commitText(1), "引擎");
  // With one row, slot n on the first page is word n - 2, so slots 2 to 7 hold w0 to w5 and slot 8
  // is past the page even though w6 exists.
  for (std::int64_t slot = 2; slot <= 7; ++slot) {
    EXPECT_EQ(model.target(slot), Target::word(slot - 2)) << slot;
    EXPECT_EQ(model.commitText(slot), "w" + std::to_string(slot - 2)) << slot;
  }
  EXPECT_EQ(model.target(8), std::nullopt);
  EXPECT_EQ(model.commitText(8), std::nullopt);
  // Eight words at six per page need two pages, the second holding only w6 and w7.
  EXPECT_EQ(model.pageCount(), 2);
  EXPECT_EQ(wordTexts(model.visibleWords()),
            (std::vector<std::string>{"w0", "w1", "w2", "w3", "w4", "w5"}));

  model.page = 1;
  EXPECT_EQ(wordTexts(model.visibleWords()), (std::vector<std::string>{"w6", "w7"}));
  // The word index counts over the whole list, not within the page: slot 2 on page 1 is word 6.
  EXPECT_EQ(model.target(2), Target::word(6));
  EXPECT_EQ(model.target(3), Target::word(7));
  EXPECT_EQ(model.target(4), std::nullopt);
  EXPECT_EQ(model.target(1), Target::engineBest());  // rows do not page
}

TEST(CandidateBarModelTest, PolishRowPicksNothingUntilItLands) {
  CandidateBarModel model(Slot1State::computing("临时"), "引擎", makeWords(3), 0,
                          PolishRowState::computing(), CompletionRowState::disabled());
  EXPECT_EQ(model.sentenceRows(), (std::vector<Target>{Target::recommended(), Target::polished()}));
  // The polish row holds slot 2 while it is still computing, which pushes the words to slot 3. The
  // target is there, but there is no text to commit yet.
  EXPECT_EQ(model.target(2), Target::polished());
  EXPECT_EQ(model.commitText(2), std::nullopt);
  EXPECT_EQ(model.target(3), Target::word(0));
  EXPECT_EQ(model.slotNumber(0), 3);

  // The states are swapped in place on one model, so each answer must come from the present state
  // and not from one cached at construction.
  model.polish = PolishRowState::declined();
  EXPECT_EQ(model.commitText(2), std::nullopt);
  model.polish = PolishRowState::landed("");
  EXPECT_EQ(model.commitText(2), std::nullopt);
  model.polish = PolishRowState::landed("润色");
  EXPECT_EQ(model.commitText(2), "润色");
  EXPECT_EQ(model.polishedCommitText(), "润色");
}

TEST(CandidateBarModelTest, CompletionFollowsTheRecommendedSentenceDirectly) {
  CandidateBarModel model(Slot1State::landed("甲"), "引擎", makeWords(2), 0,
                          PolishRowState::disabled(), CompletionRowState::landed("乙"));
  EXPECT_EQ(model.target(1), Target::recommended());
  EXPECT_EQ(model.commitText(1), "甲");
  // With polish disabled, completion moves up to slot 2 instead of leaving a gap.
  EXPECT_EQ(model.target(2), Target::completed());
  // The completion text is only the continuation, so the commit puts the recommended sentence in
  // front of it: 甲 + 乙.
  EXPECT_EQ(model.commitText(2), "甲乙");

  // Before the correction lands the base is the engine's sentence.
  model.slot1 = Slot1State::computing("临时");
  // 临时 is provisional text and must not reach the document, so the base falls back to 引擎 here.
  EXPECT_EQ(model.commitText(2), "引擎乙");
  model.completion = CompletionRowState::landed("");
  EXPECT_EQ(model.commitText(2), std::nullopt);
}

TEST(CandidateBarModelTest, RecommendedRowNeverCommitsTheProvisionalText) {
  struct Case {
    Slot1State slot1;
    std::string engineBest;
    std::optional<std::string> commit;
  };
  // Only a landed correction replaces the engine's sentence. While computing, or once settled as
  // agreed, the commit is engineBest, and with engineBest empty there is nothing to commit.
  const std::vector<Case> cases = {
      {Slot1State::computing("临时"), "引擎", "引擎"},
      {Slot1State::landed("改正"), "引擎", "改正"},
      {Slot1State::settledAgreed(), "引擎", "引擎"},
      {Slot1State::landed(""), "引擎", std::nullopt},  // an empty text commits nothing
      {Slot1State::computing("临时"), "", std::nullopt},
      {Slot1State::unavailable(), "", std::nullopt},  // engineBest empty
  };
  for (const Case& c : cases) {
    const CandidateBarModel model(c.slot1, c.engineBest, makeWords(1));
    EXPECT_EQ(model.commitText(1), c.commit) << c.engineBest << "/" << c.slot1.text();
  }
}

TEST(CandidateBarModelTest, DigitsLabelsAndSlotsOutsideOneToNine) {
  // Labels run one behind slots because the digit keys start at 0: slot 1 is labelled 0 and digit
  // 9 means slot 10. The conversion itself does not check that the slot can be used.
  EXPECT_EQ(CandidateBarModel::displayLabel(1), "0");
  EXPECT_EQ(CandidateBarModel::displayLabel(10), "9");
  EXPECT_EQ(CandidateBarModel::slot(0), 1);
  EXPECT_EQ(CandidateBarModel::slot(9), 10);

  // Twenty words leave plenty to point at, so an empty answer can only come from the slot's range.
  // The two extreme values guard against arithmetic that overflows before the range is checked.
  const CandidateBarModel model = plainModel(20);
  for (const std::int64_t slot :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{10},
        std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_EQ(model.target(slot), std::nullopt) << slot;
    EXPECT_EQ(model.commitText(slot), std::nullopt) << slot;
  }
}

TEST(CandidateBarModelTest, AllThreeRowsPutTheWordsOnSlotsFourToNine) {
  const CandidateBarModel model(Slot1State::computing("临时"), "引擎", makeWords(12), 0,
                                PolishRowState::computing(), CompletionRowState::computing());
  EXPECT_EQ(model.sentenceRows(),
            (std::vector<Target>{Target::recommended(), Target::polished(), Target::completed()}));
  // Three rows move the words up by three, so slot s is word s - 4 and the six words end exactly
  // on slot 9.
  for (std::int64_t slot = 4; slot <= 9; ++slot)
    EXPECT_EQ(model.target(slot), Target::word(slot - 4));
  EXPECT_EQ(model.slotNumber(5), 9);
  EXPECT_EQ(model.target(10), std::nullopt);  // the sixth word has the digit 8
}

TEST(CandidateBarModelTest, RowsExistAsBuiltWhateverTheStatesBecome) {
  CandidateBarModel model = plainModel(3);
  model.polish = PolishRowState::landed("润色");
  model.completion = CompletionRowState::landed("续写");
  model.slot1 = Slot1State::landed("改正");
  // Which rows exist was settled when the constructor saw the states. Landing a text later in a
  // row that was not built neither shows it nor lets it be committed, and the words keep their
  // slots.
  EXPECT_EQ(model.sentenceRows(), std::vector<Target>{Target::recommended()});
  EXPECT_EQ(model.polishedCommitText(), std::nullopt);
  EXPECT_EQ(model.completedCommitText(), std::nullopt);
  EXPECT_EQ(model.target(1), Target::engineBest());
  EXPECT_EQ(model.target(2), Target::word(0));

  // The flags are part of equality: the same states built differently differ.
  CandidateBarModel built(Slot1State::landed("改正"), "引擎", makeWords(3), 0,
                          PolishRowState::landed("润色"), CompletionRowState::landed("续写"));
  // Both models now hold equal states, words and page; they differ in the rows they were built
  // with.
  EXPECT_NE(model, built);
  CandidateBarModel same = plainModel(3);
  same.polish = model.polish;
  same.completion = model.completion;
  same.slot1 = model.slot1;
  EXPECT_EQ(model, same);
  same.page = 1;
  EXPECT_NE(model, same);
}

TEST(CandidateBarModelTest, PagesOutOfRangeShowAndPickNothing) {
  CandidateBarModel empty = plainModel(0);
  // An empty list still counts as one page, so page 0 is valid and merely shows no words.
  EXPECT_EQ(empty.pageCount(), 1);
  EXPECT_TRUE(empty.visibleWords().empty());
  EXPECT_EQ(empty.target(2), std::nullopt);

  CandidateBarModel model = plainModel(12);
  // Twelve words fill two pages exactly, with no empty third page.
  EXPECT_EQ(model.pageCount(), 2);
  // Just outside the range on either side, then the extremes, where multiplying the page by six
  // would overflow. The page is a plain field that accepts such values, so the readers have to
  // cope with them.
  for (const std::int64_t page :
       {std::int64_t{-1}, std::int64_t{2}, std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min()}) {
    model.page = page;
    EXPECT_TRUE(model.visibleWords().empty()) << page;
    for (std::int64_t slot = 2; slot <= 9; ++slot) EXPECT_EQ(model.target(slot), std::nullopt);
    // The sentence row does not depend on the page, so it stays available even here.
    EXPECT_EQ(model.target(1), Target::engineBest());
  }
}

TEST(CandidateBarModelTest, ConstructorStartsOnTheFirstPageAndKeepsTheTail) {
  const CandidateBarModel model(Slot1State::unavailable(), "你好", makeWords(2), 1,
                                PolishRowState::disabled(), CompletionRowState::declined(), "啊");
  EXPECT_EQ(model.page, 0);
  // The fourth constructor argument sets the highlight, not the page.
  EXPECT_EQ(model.highlighted, 1);
  EXPECT_EQ(model.tail(), "啊");
  EXPECT_FALSE(model.polishSlotEngaged());
  EXPECT_TRUE(model.completionSlotEngaged());  // declined still has its row
  EXPECT_EQ(model.target(2), Target::completed());
  EXPECT_EQ(model.commitText(2), std::nullopt);
}

}  // namespace
}  // namespace brevanto
