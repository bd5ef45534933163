// Numbered model requests, their ordered delivery to the coordinators, and
// how the events that come back are matched and applied.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/session/SessionTestSupport.h"

namespace brevanto::testing {
namespace {

using Lines = std::vector<std::string>;

// Types keys, reads the numbered requests that reach the fake coordinators, then emits answers
// under chosen ids and checks which rows change. An edit that yields Hanzi takes the next id, an
// answer counts only while its id is the active one, and the end of a composition sets the active
// id to 0. A final correction is what sends polish and completion their own requests, under the
// same id. Emitting only queues an event, so settle() must run before the model or the transcript
// is examined.
KeyEvent space() { return specialKey(SpecialKeyCode::space); }

std::string id(std::uint64_t n) { return std::to_string(n); }

TEST(InputSessionRequests, EveryEditMakesANewRequestAndOlderEventsAreDroppedAsStale) {
  SessionHarness h({.correction = true});
  ScopedTranscriptLog log(h.transcript, {"session"});
  h.client->setDocument("前文");
  h.attach();

  h.type("nihc");
  // The painted marked text is cut off the text read before the caret.
  EXPECT_EQ(linesStartingWith(h.take(), {"correction."}),
            (Lines{
                "correction.cancelPending",  // "n" has no Hanzi yet
                "correction.onCompositionChanged id=1 composition=0 hanzi=1 clauses=[ni:你] "
                "overrides={} ended=false preceding=前文 painted=ni|",
                "correction.onCompositionChanged id=2 composition=0 hanzi=1 clauses=[nih:你] "
                "overrides={} ended=false preceding=前文 painted=ni'h|",
                "correction.onCompositionChanged id=3 composition=0 hanzi=2 clauses=[nihc:你好] "
                "overrides={} ended=false preceding=前文 painted=ni'hc|",
            }));
  EXPECT_EQ(h.session->activeRequestID(), 3U);
  // The model has to judge the same conversion the user sees, so the snapshot carries the engine's
  // current context and the clauses of the session's last result.
  const CompositionSnapshot last = h.correction->snapshots().back();
  EXPECT_EQ(last.engineContext, h.engine->conversionContext());
  EXPECT_EQ(last.clauses, h.session->lastResult()->clauses);

  // Request 2 was real but was replaced when c was typed. Its answer leaves one debug line and
  // causes no repaint.
  ASSERT_TRUE(h.correction->emitFinal(2, CorrectionOutcome::agreed));
  h.settle();
  EXPECT_EQ(h.take(), Lines{"log.session.debug correction dropped id=2 reason=stale active=3"});
  EXPECT_EQ(describe(h.session->lastModel()->slot1), "computing(你好)");

  // Committing sets the active id to 0, so even the answer to the newest request, 3, no longer
  // matches.
  h.press(space());
  h.take();
  ASSERT_TRUE(h.correction->emitFinal(3, CorrectionOutcome::agreed));
  h.settle();
  EXPECT_EQ(h.take(), Lines{"log.session.debug correction dropped id=3 reason=stale active=0"});

  // The next composition has a new identity and goes on counting.
  h.type("ni");
  // Had counting restarted at 1, a late answer to the first composition could match a request of
  // the second. The committed 你好 is now part of the preceding text.
  EXPECT_EQ(linesStartingWith(h.take(), {"correction.onCompositionChanged"}),
            Lines{"correction.onCompositionChanged id=4 composition=1 hanzi=1 clauses=[ni:你] "
                  "overrides={} ended=false preceding=前文你好 painted=ni|"});
}

TEST(InputSessionRequests, FinalEventsSettleTheSentenceRow) {
  using Texts = std::map<std::int64_t, std::string>;
  // Texts maps a clause index to its replacement. For a partial step the outcome is not passed on,
  // so its value there has no effect.
  struct Step {
    bool final;
    CorrectionOutcome outcome;
    Texts texts;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string row;
  };
  const auto corrected = CorrectionOutcome::corrected;
  // Overrides decide first: if one still differs from the engine's text, the row lands, whatever
  // the final outcome says. With none left, agreed, written and corrected settle the row, while
  // declined, singleCandidate and noContext make it unavailable. For example, {0: 您好} turns 你好，我的
  // into 您好，我的, and a later {0: 你好} restores the engine's text and so ends as settledAgreed.
  const std::vector<Case> cases = {
      {"agreed", {{true, CorrectionOutcome::agreed, {}}}, "settledAgreed"},
      {"written without texts", {{true, CorrectionOutcome::written, {}}}, "settledAgreed"},
      {"declined", {{true, CorrectionOutcome::declined, {}}}, "unavailable"},
      {"single candidate", {{true, CorrectionOutcome::singleCandidate, {}}}, "unavailable"},
      {"no context", {{true, CorrectionOutcome::noContext, {}}}, "unavailable"},
      {"a declined event's texts are not taken",
       {{true, CorrectionOutcome::declined, {{0, "您好"}}}},
       "unavailable"},
      {"corrected", {{true, corrected, {{0, "您好"}}}}, "landed(您好，我的)"},
      {"an earlier partial event's overrides make it land",
       {{false, corrected, {{0, "您好"}}}, {true, CorrectionOutcome::declined, {}}},
       "landed(您好，我的)"},
      {"the engine's own text removes an override",
       {{false, corrected, {{0, "您好"}}}, {true, corrected, {{0, "你好"}}}},
       "settledAgreed"},
      {"a clause beyond the sentence is ignored",
       {{true, corrected, {{2, "吗"}, {-1, "啊"}}}},
       "settledAgreed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h({.correction = true});
    h.attach();
    // This gives clause 0, 你好, and clause 1, 我的; the comma takes no index of its own. Indices 2
    // and -1 therefore lie outside the sentence.
    h.type("nihc,wode");
    const std::uint64_t request = h.correction->lastRequestID();
    for (const Step& step : c.steps) {
      if (step.final) {
        ASSERT_TRUE(h.correction->emitFinal(request, step.outcome, step.texts));
      } else {
        ASSERT_TRUE(h.correction->emitPartial(request, step.texts));
      }
    }
    // All steps are queued before this point, so a partial event and the final one after it must
    // be applied in the order they were emitted.
    h.settle();
    EXPECT_EQ(describe(h.session->lastModel()->slot1), c.row);
    // The row is checked in the session's model and in what the renderer last showed, since an
    // update could reach one and miss the other.
    EXPECT_EQ(describe(h.renderer->shown()->slot1), c.row);
  }
}

TEST(InputSessionRequests, PartialEventsFillTheRowClauseByClause) {
  SessionHarness h({.correction = true});
  ScopedTranscriptLog log(h.transcript, {"session"});
  h.attach();
  h.type("nihc,wode");
  h.take();
  const std::uint64_t request = h.correction->lastRequestID();

  // The two events name different back-ends, so each log line must take its back-end from its own
  // event.
  ASSERT_TRUE(h.correction->emitPartial(request, {{0, "您好"}}, LLMBackendID::hosted));
  ASSERT_TRUE(h.correction->emitFinal(request, CorrectionOutcome::written, {{1, "我得"}},
                                      LLMBackendID::foundationModels));
  h.settle();
  const std::string r = id(request);
  // The partial event fills clause 0 while the row stays in computing. The final event brings only
  // clause 1, yet 您好 is still there: overrides add up over the events of one request.
  EXPECT_EQ(h.take(),
            (Lines{
                "log.session.default correction applied id=" + r + " step=partial backend=hosted",
                "renderer.updateSlot1 computing(您好，我的)",
                "log.session.default correction applied id=" + r +
                    " outcome=written backend=foundationModels",
                "renderer.updateSlot1 landed(您好，我得)",
            }));
}

TEST(InputSessionRequests, PolishAndCompletionFollowTheFinalCorrection) {
  SessionHarness h(
      {.correction = true, .polish = true, .completion = true, .minHanziForPolish = 2});
  ScopedTranscriptLog log(h.transcript, {"session", "polish"});
  h.client->setDocument("前文");
  h.attach();
  h.type("nihcwomf");
  // Eight keys give eight cancels, the first n included although it makes no correction request.
  // No onRankSettled is among these lines, so neither row is asked before the correction is final.
  const Lines typed = h.take();
  // Every new request first abandons the polish and completion work.
  EXPECT_EQ(linesStartingWith(typed, {"polish."}), Lines(8, "polish.cancelPending"));
  EXPECT_EQ(linesStartingWith(typed, {"completion."}), Lines(8, "completion.cancelPending"));

  const std::uint64_t request = h.correction->lastRequestID();
  const std::string r = id(request);
  ASSERT_TRUE(h.correction->emitFinal(request, CorrectionOutcome::agreed));
  h.settle();
  const Lines settled = h.take();
  // The surrounding text is read again once the correction has settled, and it holds 前文 without
  // the marked text.
  EXPECT_EQ(hostLines(settled),
            (Lines{
                "log.session.default correction applied id=" + r + " outcome=agreed backend=mlx",
                "renderer.updateSlot1 settledAgreed",
                "context.precedingContext for=client max=200",
                "context.precedingContext for=client max=200",
            }));
  EXPECT_EQ(
      linesStartingWith(settled, {"polish."}),
      Lines{"polish.onRankSettled id=" + r + " text=你好我们 hanzi=4 preceding=前文 following="});
  // The four Hanzi of 你好我们 just reach the fixed minimum for completion.
  EXPECT_EQ(linesStartingWith(settled, {"completion."}),
            Lines{"completion.onRankSettled id=" + r + " text=你好我们 hanzi=4 preceding=前文"});

  ASSERT_TRUE(
      h.polish->emitPolish(request, "您好我们", std::nullopt, "formal", LLMBackendID::remote));
  ASSERT_TRUE(h.completion->emitCompletion(request, "一起走"));
  h.settle();
  const Lines landed = h.take();
  // Polish and completion lines are filtered and compared separately, so the test does not depend
  // on which answer is applied first.
  EXPECT_EQ(
      linesStartingWith(landed, {"log.polish.default applied", "renderer.updatePolish"}),
      (Lines{"log.polish.default applied id=" + r + " outcome=polished style=formal backend=remote",
             "renderer.updatePolish landed(您好我们)"}));
  EXPECT_EQ(
      linesStartingWith(landed, {"log.polish.default completion", "renderer.updateCompletion"}),
      (Lines{"log.polish.default completion applied id=" + r + " outcome=completed backend=mlx",
             "renderer.updateCompletion landed(一起走)"}));

  // Digit 2 is the completion row: the sentence followed by the completion.
  EXPECT_TRUE(h.press(keyDown('2')));
  EXPECT_EQ(h.client->document(), "前文你好我们一起走");
}

TEST(InputSessionRequests, AnswersWithoutTextDeclineTheRow) {
  SessionHarness h(
      {.correction = true, .polish = true, .completion = true, .minHanziForPolish = 2});
  h.attach();
  h.type("nihcwomf");
  const std::uint64_t request = h.correction->lastRequestID();
  ASSERT_TRUE(h.correction->emitFinal(request, CorrectionOutcome::agreed));
  h.settle();
  // Both outcomes report success but carry no text. The missing text decides, because there would
  // be nothing to commit from the row.
  ASSERT_TRUE(h.polish->emitPolish(request, std::nullopt, PolishOutcome::polished));
  ASSERT_TRUE(h.completion->emitCompletion(request, std::nullopt, CompletionOutcome::completed));
  h.settle();
  EXPECT_EQ(describe(h.session->lastModel()->polish), "declined");
  EXPECT_EQ(describe(h.session->lastModel()->completion), "declined");

  // A declined row picks nothing.
  EXPECT_TRUE(h.press(keyDown('1')));
  EXPECT_TRUE(h.session->isComposing());
}

TEST(InputSessionRequests, RowsThatTakeNoPartGetNoRequestAndDropTheirEvents) {
  // Polish switched off; completion with three Hanzi, below its fixed four,
  // although the host's minimum for the model is one.
  SessionHarness h({.correction = true,
                    .polish = true,
                    .completion = true,
                    .polishOn = false,
                    .minHanziForPolish = 2});
  ScopedTranscriptLog log(h.transcript, {"polish"});
  h.attach();
  h.type("nihcwo");
  const std::uint64_t request = h.correction->lastRequestID();
  ASSERT_TRUE(h.correction->emitFinal(request, CorrectionOutcome::agreed));
  h.settle();
  EXPECT_EQ(linesStartingWith(h.take(), {"polish.onRankSettled", "completion.onRankSettled"}),
            Lines{});

  // These answers carry the active id, so they pass the stale check and are dropped for the lack
  // of a row to fill.
  ASSERT_TRUE(h.polish->emitPolish(request, "您好我"));
  ASSERT_TRUE(h.completion->emitCompletion(request, "们"));
  h.settle();
  EXPECT_EQ(hostLines(h.take()),
            (Lines{
                "log.polish.debug dropped id=" + id(request) + " reason=noPolishRow",
                "log.polish.debug completion dropped reason=noRow",
            }));
  EXPECT_EQ(describe(h.session->lastModel()->polish), "disabled");
}

TEST(InputSessionRequests, WithoutABackEndNothingIsRequestedOrShownAsPending) {
  // The coordinators exist, but the back-end chosen is none: the host's
  // polish and completion switches are off with it.
  SessionHarness h({.correction = true,
                    .polish = true,
                    .completion = true,
                    .polishOn = false,
                    .completionOn = false,
                    .modelInUse = false,
                    .minHanziForPolish = 2});
  h.attach();
  h.type("nihcwomf");
  const Lines lines = h.take();
  EXPECT_EQ(linesStartingWith(lines, {"correction.onCompositionChanged"}), Lines{});
  // A row shown as computing would wait for an answer that cannot come, so the sentence row has to
  // be unavailable from the start.
  EXPECT_EQ(linesStartingWith(lines, {"renderer.show slot1=computing"}), Lines{});
  EXPECT_EQ(describe(h.session->lastModel()->slot1), "unavailable");
  EXPECT_EQ(h.session->lastModel()->commitText(1), "你好我们");

  // A back-end chosen mid-sentence is asked from the next key on.
  h.options().modelInUse = true;
  h.type("wo");
  // The eight keys typed without a back-end used up no ids: w takes 1 and o takes 2.
  EXPECT_EQ(h.correction->lastRequestID(), 2U);
  // Only the beginning of the sentence is compared, which leaves open what the engine makes of the
  // last keys.
  EXPECT_TRUE(describe(h.session->lastModel()->slot1).starts_with("computing(你好我们"))
      << describe(h.session->lastModel()->slot1);
}

TEST(InputSessionRequests, LateAnswersAfterTheEndOfTheCompositionAreStale) {
  SessionHarness h(
      {.correction = true, .polish = true, .completion = true, .minHanziForPolish = 2});
  ScopedTranscriptLog log(h.transcript, {"session", "polish"});
  h.attach();
  h.type("nihcwomf");
  const std::uint64_t request = h.correction->lastRequestID();
  ASSERT_TRUE(h.correction->emitFinal(request, CorrectionOutcome::agreed));
  h.settle();
  h.take();
  h.press(space());
  // One cancel per coordinator is expected at the end of the composition. They are sorted because
  // each coordinator is served by its own chain and the order between chains is not fixed.
  Lines ended = linesStartingWith(h.take(), {"correction.", "polish.", "completion."});
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (Lines{"completion.cancelPending", "correction.cancelPending",
                          "polish.cancelPending"}));

  ASSERT_TRUE(h.correction->emitFinal(request, CorrectionOutcome::agreed));
  ASSERT_TRUE(h.polish->emitPolish(request, "您好我们"));
  ASSERT_TRUE(h.completion->emitCompletion(request, "吧"));
  h.settle();
  const std::string r = id(request);
  Lines logs = h.take();
  std::sort(logs.begin(), logs.end());
  // This is the whole transcript, so besides being logged as stale the three answers cause no
  // renderer call.
  EXPECT_EQ(logs, (Lines{
                      "log.polish.debug completion dropped reason=stale",
                      "log.polish.debug dropped id=" + r + " reason=stale active=0",
                      "log.session.debug correction dropped id=" + r + " reason=stale active=0",
                  }));
}

// Holds every onCompositionChanged until released.
class GatedCorrectionCoordinator : public FakeCorrectionCoordinator {
 public:
  using FakeCorrectionCoordinator::FakeCorrectionCoordinator;

  // Blocks the thread that delivers the call. The predicate covers a gate opened before the wait
  // began as well as spurious wake-ups, and the lock is released before the base class records the
  // snapshot. cancelPending is not overridden and passes at once.
  void onCompositionChanged(CompositionSnapshot snapshot) override {
    {
      std::unique_lock lock(mutex_);
      opened_.wait(lock, [this] { return open_; });
    }
    FakeCorrectionCoordinator::onCompositionChanged(std::move(snapshot));
  }

  // The flag changes under the mutex so that a waiter cannot test it and then miss the
  // notification. Notifying after the unlock spares the woken thread a second wait for the mutex.
  // The gate never closes again, so later calls run straight through.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(InputSessionRequests, ASlowCoordinatorHoldsUpOnlyItsOwnChainAndHearsEveryCallInOrder) {
  SessionHarness h({.correction = true, .polish = true});
  auto gated = std::make_shared<GatedCorrectionCoordinator>(h.transcript);
  // The replacement has to come before makeSession(), since the session built by the harness is
  // already tied to the earlier coordinator.
  h.correction = gated;
  h.session = h.makeSession();
  h.session->attach(h.client);
  h.loop.runUntilIdle();
  h.take();

  // The keys are handled while the coordinator is stuck in the first call.
  for (const char c : std::string("nihc")) EXPECT_TRUE(h.session->handle(keyDown(c)));
  EXPECT_EQ(h.session->activeRequestID(), 3U);
  EXPECT_EQ(h.client->markedText(), "ni'hc");
  // The polish chain goes on meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (h.polish->cancelCount() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One cancel for each of the four keys shows that polish does not queue behind the stuck
  // correction call.
  EXPECT_EQ(h.polish->cancelCount(), 4U);
  // The fake records a snapshot only past the gate, so zero proves that the first call is still
  // held.
  EXPECT_EQ(h.correction->snapshots().size(), 0U);

  // Opening has to come before settle(), which needs the held calls to finish.
  gated->open();
  h.settle();
  const Lines calls = linesStartingWith(h.take(), {"correction."});
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls[0], "correction.cancelPending");
  // Call 0 is the cancel for n, so the index of each later call equals its request id: ni is 1,
  // nih is 2 and nihc is 3. The space after the id keeps 1 from matching 10.
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_TRUE(calls[i].starts_with("correction.onCompositionChanged id=" + id(i) + " "))
        << calls[i];
  }
}

}  // namespace
}  // namespace brevanto::testing
