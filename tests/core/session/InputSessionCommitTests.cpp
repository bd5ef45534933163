// Conversion and rendering, picks, commits and what the observer hears.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/session/SessionTestSupport.h"

namespace brevanto::testing {
namespace {

using Lines = std::vector<std::string>;

KeyEvent space() { return specialKey(SpecialKeyCode::space); }

Lines observerLines(const Lines& lines) { return linesStartingWith(lines, {"observer."}); }

// Follows one composition through two commits. A pick that covers part of the keys commits at
// once, but the observer hears of the pick itself only when the composition is over.
TEST(InputSessionCommits, APartialPickCommitsTheFrontAndKeepsComposingTheRest) {
  SessionHarness h;
  h.client->setDocument("前文");
  h.attach();
  h.type("nihcwomf");
  // Taking the transcript also empties it, so each later comparison sees just the lines of the
  // step before it.
  Lines typed = h.take();
  // The caret text is read once, at the first conversion of the composition.
  EXPECT_EQ(linesStartingWith(typed, {"context.", "engine."}),
            (Lines{"context.precedingContext for=client max=1000",
                   "context.followingContext for=client max=500",
                   "engine.updateContext before=前文 after="}));

  EXPECT_TRUE(h.press(keyDown('1')));  // 你好, four of the eight keys
  // The caret text is not read again here; the committed 你好 is added to the remembered text before
  // the caret. The remaining keys are then converted and shown anew.
  EXPECT_EQ(h.take(), (Lines{
                          "client.commit 你好",
                          "engine.updateContext before=前文你好 after=",
                          "context.captureSnapshot for=client",
                          "observer.didCommit 你好 spans=[你好:nihc:0-4] session=s1",
                          "client.setPreedit wo'mf cursor=5",
                          shown("unavailable", "我们", "我们|我"),
                      }));
  EXPECT_EQ(h.session->rawBuffer(), "womf");

  EXPECT_TRUE(h.press(space()));
  // The held-back pick of 你好 is reported now, after the last commit. 我们 is not among the pieces,
  // because Space took the sentence and no word was picked.
  EXPECT_EQ(h.take(), (Lines{
                          "client.commit 我们",
                          "client.clearPreedit",
                          "context.captureSnapshot for=client",
                          "observer.didCommit 我们 spans=[我们:womf:0-4] session=s1",
                          "context.captureSnapshot for=client",
                          "observer.didPick pieces=[你好:nihc:0-4] session=s1",
                          "engine.updateContext before= after=",
                          "renderer.hide",
                      }));
  EXPECT_EQ(h.client->document(), "前文你好我们");
}

TEST(InputSessionCommits, APickInTheLastClauseCommitsEveryEarlierClauseWithIt) {
  SessionHarness h;
  h.attach();
  h.type("nihc,wode");
  // The pick uses the keys wo of the second clause. The clause before it goes out in the same
  // commit, and de stays in the buffer.
  h.press(keyDown('2'));  // 我, the second word of the clause being typed
  EXPECT_EQ(h.client->document(), "你好，我");
  EXPECT_EQ(h.session->rawBuffer(), "de");
  h.press(space());
  EXPECT_EQ(h.client->document(), "你好，我的");
  // The span covers the picked word alone and counts from its own clause: 0-2, although nihc and
  // the comma stand before wo in the buffer.
  EXPECT_EQ(observerLines(h.take()), (Lines{
                                         "observer.didCommit 你好，我 spans=[我:wo:0-2] session=s1",
                                         "observer.didCommit 的 spans=[的:de:0-2] session=s1",
                                         "observer.didPick pieces=[我:wo:0-2] session=s1",
                                     }));
}

TEST(InputSessionCommits, OnlyLexiconAndOverlayWordsAreReportedAsPicks) {
  struct Case {
    const char* name;
    const char* typed;
    Lines observer;
  };
  const std::vector<Case> cases = {
      {"an English word commits without a span",
       "hello",
       {"observer.didCommit hello spans=[] session=s1"}},
      {"a placeholder keeps its span but is no pick",
       "zz",
       {"observer.didCommit zou spans=[zou:zz:0-2] session=s1"}},
      {"a lexicon word is a pick",
       "wo",
       {"observer.didCommit 我 spans=[我:wo:0-2] session=s1",
        "observer.didPick pieces=[我:wo:0-2] session=s1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h({.englishEdges = true});
    h.attach();
    h.type(c.typed);
    h.take();
    h.press(keyDown('1'));
    // Picks are reported when a composition ends, so this must hold before a missing didPick line
    // can mean that the word was no pick.
    EXPECT_FALSE(h.session->isComposing());
    EXPECT_EQ(observerLines(h.take()), c.observer);
  }
}

TEST(InputSessionCommits, OneSpaceReportsTheCommitThenThePicksThenTheAcceptedCorrections) {
  SessionHarness h({.correction = true});
  h.attach();
  h.type("womfnihc");
  // This leaves a pending pick, which the final Space must report together with the accepted
  // correction.
  h.press(keyDown('1'));  // 我们; nihc stays
  h.take();
  // The request ID is read after the pick, so the answer belongs to the remaining nihc, whose
  // clause index is 0. An answer that is not accepted would make the rest of the test meaningless,
  // hence the assert.
  ASSERT_TRUE(h.correction->emitFinal(h.correction->lastRequestID(), CorrectionOutcome::corrected,
                                      {{0, "您好"}}));
  h.settle();
  EXPECT_EQ(describe(h.session->lastModel()->slot1), "landed(您好)");

  h.press(space());
  // The committed text is the corrected 您好, while the span keeps the engine's word 你好 for the keys
  // nihc.
  EXPECT_EQ(observerLines(h.take()), (Lines{
                                         "observer.didCommit 您好 spans=[你好:nihc:0-4] session=s1",
                                         "observer.didPick pieces=[我们:womf:0-4] session=s1",
                                         "observer.didAcceptCorrections [你好>您好] session=s1",
                                     }));
  EXPECT_EQ(h.client->document(), "我们您好");
}

// The session commits its own rebuilt sentence on Space and on the first
// row; the model's commitText for slot 1 stays the engine's sentence while
// the row is still computing.
TEST(InputSessionCommits, SpaceAndTheFirstRowCommitTheSentenceWithOverridesNotTheModelsText) {
  // Each key gets a fresh harness, since either one ends the composition.
  for (const KeyEvent& key : {space(), keyDown('0')}) {
    SessionHarness h({.correction = true});
    h.attach();
    h.type("nihc,wode");
    // A partial answer replaces the first clause but leaves the row computing, which is the state
    // in which the two texts differ.
    ASSERT_TRUE(h.correction->emitPartial(h.correction->lastRequestID(), {{0, "您好"}}));
    h.settle();

    const CandidateBarModel& model = *h.session->lastModel();
    EXPECT_EQ(describe(model.slot1), "computing(您好，我的)");
    EXPECT_EQ(model.commitText(1), "你好，我的");
    EXPECT_EQ(model.target(1), CandidateBarModel::SlotTarget::recommended());

    EXPECT_TRUE(h.press(key));
    EXPECT_EQ(h.client->document(), "您好，我的");
  }
}

TEST(InputSessionCommits, OverridesLiveOnlyWhileTheirClauseIsSettledAndNotLast) {
  SessionHarness h({.correction = true});
  h.attach();
  h.type("nihc,wo");
  // Clause 1 is still the last one, yet its override is kept as long as no key changes it.
  ASSERT_TRUE(h.correction->emitFinal(h.correction->lastRequestID(), CorrectionOutcome::corrected,
                                      {{0, "您好"}, {1, "窝"}}));
  h.settle();
  using Map = std::map<std::int64_t, std::string>;
  EXPECT_EQ(h.session->clauseCorrections(), (Map{{0, "您好"}, {1, "窝"}}));

  // A key in the last clause drops its override and keeps the earlier one.
  h.type("d");
  EXPECT_EQ(h.session->clauseCorrections(), (Map{{0, "您好"}}));
  // The new d changes the last clause to 我的 as the engine gives it, while clause 0 still shows its
  // override. The row is computing again.
  EXPECT_EQ(describe(h.session->lastModel()->slot1), "computing(您好，我的)");

  // Deleting back to the first clause makes it the last: its override goes.
  for (int i = 0; i < 3; ++i) h.press(specialKey(SpecialKeyCode::deleteKey));
  // Three Deletes take d, o and w. The comma still closes the first clause, so its override
  // survives until the fourth Delete removes the comma.
  EXPECT_EQ(h.session->rawBuffer(), "nihc，");
  EXPECT_EQ(h.session->clauseCorrections(), (Map{{0, "您好"}}));
  h.press(specialKey(SpecialKeyCode::deleteKey));
  EXPECT_EQ(h.session->clauseCorrections(), Map{});
}

TEST(InputSessionCommits, AcceptedCorrectionsLeaveOutLiteralClauses) {
  SessionHarness h({.correction = true});
  h.attach();
  h.type("nihcJson,wode");
  ASSERT_EQ(h.session->lastResult()->clauses.size(), 4U);
  // Without a literal at index 1 the report below could look right for the wrong reason.
  ASSERT_TRUE(h.session->lastResult()->clauses[1].isLiteral);
  ASSERT_TRUE(h.correction->emitFinal(h.correction->lastRequestID(), CorrectionOutcome::corrected,
                                      {{0, "您好"}, {1, "Json"}}));
  h.settle();
  h.take();

  h.press(space());
  const Lines observer = observerLines(h.take());
  // The two lines are the commit and the accepted corrections. Nothing was picked by digit, so
  // there is no didPick, and the correction sits at index 1.
  ASSERT_EQ(observer.size(), 2U);
  EXPECT_EQ(observer[1], "observer.didAcceptCorrections [你好>您好] session=s1");
  EXPECT_EQ(h.client->document(), "您好Json，我的");
}

TEST(InputSessionCommits, RowsTakePartByCoordinatorSwitchAndHanziCount) {
  struct Case {
    const char* name;
    SessionOptions options;
    const char* typed;
    std::string slot1, polish, completion;
  };
  // A row that is switched off or below its minimum is disabled; polish is declined when it could
  // run but has no correction to build on. The typed keys give one Hanzi per pair: nihcwomf makes
  // four, which is enough for completion but below a polish minimum of 6 or a correction minimum
  // of 5, and nihcwo makes three.
  const std::vector<Case> cases = {
      {"nothing configured", {}, "nihcwomf", "unavailable", "disabled", "disabled"},
      {"polish without a correction coordinator is declined at once",
       {.polish = true, .minHanziForPolish = 2},
       "nihc",
       "unavailable",
       "declined",
       "disabled"},
      {"polish below its minimum",
       {.correction = true, .polish = true, .minHanziForPolish = 6},
       "nihcwomf",
       "computing(你好我们)",
       "disabled",
       "disabled"},
      {"completion below four Hanzi",
       {.correction = true, .completion = true},
       "nihcwo",
       "computing(你好我)",
       "disabled",
       "disabled"},
      {"completion at four Hanzi with polish switched off",
       {.correction = true,
        .polish = true,
        .completion = true,
        .polishOn = false,
        .minHanziForPolish = 2},
       "nihcwomf",
       "computing(你好我们)",
       "disabled",
       "computing"},
      {"a correction minimum above the Hanzi typed",
       {.correction = true, .polish = true, .minCharsForLLM = 5, .minHanziForPolish = 2},
       "nihcwomf",
       "unavailable",
       "declined",
       "disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h(c.options);
    h.attach();
    h.type(c.typed);
    const CandidateBarModel& model = *h.session->lastModel();
    EXPECT_EQ(describe(model.slot1), c.slot1);
    EXPECT_EQ(describe(model.polish), c.polish);
    EXPECT_EQ(describe(model.completion), c.completion);
    // The smart slot counts as engaged exactly when the first row is something other than
    // unavailable.
    EXPECT_EQ(model.smartSlotEngaged(), c.slot1 != "unavailable");
  }
}

TEST(InputSessionCommits, RowsThatHaveNotLandedCommitNothing) {
  SessionHarness h(
      {.correction = true, .polish = true, .completion = true, .minHanziForPolish = 2});
  h.attach();
  h.type("nihcwomf");
  h.take();
  // Both rows are still computing, so selecting them must neither commit text nor end the
  // composition.
  h.session->select(CandidateBarModel::SlotTarget::polished());
  h.session->select(CandidateBarModel::SlotTarget::completed());
  // Queued work is run first, so that a late commit would show up in the transcript below.
  h.settle();
  EXPECT_TRUE(h.session->isComposing());
  EXPECT_EQ(hostLines(h.take()), Lines{});

  // Digit 1 is the polish row here; the first word is digit 3.
  EXPECT_TRUE(h.press(keyDown('1')));
  EXPECT_TRUE(h.session->isComposing());
  // Digit 0 is the sentence, and the two smart rows take 1 and 2, which moves the words to 3 and
  // up.
  h.press(keyDown('3'));
  EXPECT_EQ(h.client->document(), "你好");
}

TEST(InputSessionCommits, ALiteralCommitNeedsExactlyTheRawLetters) {
  SessionHarness h;
  h.attach();
  h.type("niHe");
  // A prefix of the typed letters is refused, and so is an empty string; neither disturbs the
  // composition.
  EXPECT_FALSE(h.session->selectLiteral("ni"));
  EXPECT_FALSE(h.session->selectLiteral(""));
  EXPECT_TRUE(h.session->isComposing());
  EXPECT_TRUE(h.session->selectLiteral("niHe"));
  EXPECT_EQ(h.client->document(), "niHe");
  // The same letters fail now because the first call ended the composition.
  EXPECT_FALSE(h.session->selectLiteral("niHe"));
}

}  // namespace
}  // namespace brevanto::testing
