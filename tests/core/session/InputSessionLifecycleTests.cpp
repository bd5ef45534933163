// Attaching and detaching, the lone-Shift gesture, English mode, clicks and
// the end of a session.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/session/SessionTestSupport.h"

namespace brevanto::testing {
namespace {

using Lines = std::vector<std::string>;

// Feeds key, modifier and mouse events to a session built by SessionHarness and compares the
// transcript its fakes write with the exact lines expected, so the order of effects is tested as
// well as the effects. take() hands over the lines gathered so far and empties the transcript,
// which is why many tests call it just before the step they examine. A false result from press()
// means the event goes on to the client. Where a model event or a direct call on the session is
// involved, settle() runs first so that queued work has reached the session.
const KeyModifiers kShift = KeyModifiers::shift;

TEST(InputSessionLoneShift, WithNothingComposedTogglesEnglishModeWhateverCapsLock) {
  SessionHarness h;
  h.attach();

  // The toggle belongs to the release: Shift going down only arms the gesture, and both events
  // still pass through to the client.
  EXPECT_FALSE(h.press(flags(kShift)));
  EXPECT_FALSE(h.press(flags({})));
  EXPECT_TRUE(h.session->isEnglishMode());
  EXPECT_EQ(h.take(), Lines{"renderer.flashLanguageMode english at=(100,200,2,18)"});

  // In English mode a letter goes to the client and starts nothing.
  EXPECT_FALSE(h.press(keyDown('a')));
  EXPECT_FALSE(h.session->isComposing());
  EXPECT_EQ(h.take(), Lines{});

  // With Caps Lock on, releasing Shift leaves capsLock in the flags rather than an empty set, so
  // the gesture cannot be recognised by waiting for no modifiers at all.
  EXPECT_FALSE(h.press(flags({kShift, KeyModifiers::capsLock})));
  EXPECT_FALSE(h.press(flags(KeyModifiers::capsLock)));
  EXPECT_FALSE(h.session->isEnglishMode());
  EXPECT_EQ(h.take(), Lines{"renderer.flashLanguageMode chinese at=(100,200,2,18)"});
}

TEST(InputSessionLoneShift, WhileComposingCommitsTheKeysAsTyped) {
  SessionHarness h;
  h.attach();
  // The capital comes with Shift down and up around it: that Shift is no
  // lone press, so nothing is committed or toggled there.
  h.type("niHe");
  EXPECT_EQ(h.session->rawBuffer(), "niHe");
  EXPECT_TRUE(h.session->isTypingEnglishToken());
  h.take();

  h.press(flags(kShift));
  h.press(flags({}));
  // The text reaches the client before the observer and the engine hear of it, and the panel is
  // hidden last. The spans are empty because letters committed as typed have no converted clause
  // behind them.
  EXPECT_EQ(h.take(), (Lines{
                          "client.commit niHe",
                          "client.clearPreedit",
                          "context.captureSnapshot for=client",
                          "observer.didCommit niHe spans=[] session=s1",
                          "engine.updateContext before= after=",
                          "renderer.hide",
                      }));
  EXPECT_FALSE(h.session->isComposing());
  // One lone Shift does one thing: having committed the keys, it leaves the mode as it was.
  EXPECT_FALSE(h.session->isEnglishMode());
  EXPECT_EQ(h.client->document(), "niHe");
}

TEST(InputSessionLoneShift, OtherModifiersKeysAndClicksDisarmIt) {
  const KeyModifiers command = KeyModifiers::command;
  const KeyModifiers control = KeyModifiers::control;
  struct Case {
    const char* name;
    std::vector<KeyEvent> events;
  };
  // Each sequence ends with no modifiers held, as a real lone press does. In the second and third,
  // flags(kShift) comes right before the end, but it follows a state with another modifier in it,
  // so seeing Shift alone is not enough to arm the gesture.
  const std::vector<Case> cases = {
      {"shift while command is held",
       {flags(command), flags({command, kShift}), flags(command), flags({})}},
      {"command released before shift",
       {flags(command), flags({command, kShift}), flags(kShift), flags({})}},
      {"control joins", {flags(kShift), flags({kShift, control}), flags(kShift), flags({})}},
      {"a click in between", {flags(kShift), mouseDown(), flags({})}},
      {"a key in between", {flags(kShift), specialKey(SpecialKeyCode::tab, kShift), flags({})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionHarness h;
    h.attach();
    for (const KeyEvent& event : c.events) EXPECT_FALSE(h.press(event));
    EXPECT_FALSE(h.session->isEnglishMode());
    EXPECT_EQ(h.take(), Lines{});
  }
}

TEST(InputSessionEnglishMode, SetEnglishModeCommitsFirstAndIgnoresTheCurrentValue) {
  SessionHarness h;
  h.attach();
  h.type("ni");
  h.take();

  h.session->setEnglishMode(true);
  h.settle();
  // The composition is committed under the old mode before the new one is flashed. The span
  // 你:ni:0-2 gives the text, the keys it came from and their range in the raw buffer, end
  // excluded.
  EXPECT_EQ(h.take(), (Lines{
                          "client.commit 你",
                          "client.clearPreedit",
                          "context.captureSnapshot for=client",
                          "observer.didCommit 你 spans=[你:ni:0-2] session=s1",
                          "engine.updateContext before= after=",
                          "renderer.hide",
                          "renderer.flashLanguageMode english at=(100,200,2,18)",
                      }));
  h.session->setEnglishMode(true);
  EXPECT_EQ(h.take(), Lines{});

  // Punctuation goes out unchanged in English mode; Shift+A goes to the
  // client instead of opening a token.
  EXPECT_TRUE(h.press(keyDown('.')));
  EXPECT_FALSE(h.press(keyDown('A')));
  EXPECT_FALSE(h.session->isComposing());
  EXPECT_EQ(h.take(), Lines{"client.commit ."});
}

TEST(InputSessionAttach, OnlyTheLastAttachedSessionHearsTheModels) {
  SessionHarness h({.correction = true});
  auto clientB = std::make_shared<FakeTextClient>(h.transcript, "clientB");
  auto b = h.makeSession();

  h.session->attach(h.client);
  h.type("ni");  // A's request 1
  // Both sessions count their requests from 1, so an event with id 1 would match either of them.
  // Which one receives it depends on the subscription alone.
  b->attach(clientB);
  b->handle(keyDown('n'));
  b->handle(keyDown('i'));  // B's request 1
  // B's calls must have reached the coordinator before A attaches again, or the order of the steps
  // would be left to chance.
  b->waitForCoordinatorCalls();
  h.session->attach(h.client);
  h.settle();

  const Lines subscriptions = linesStartingWith(h.take(), {"correction.subscribe"});
  ASSERT_EQ(subscriptions.size(), 3U);
  std::vector<std::uint64_t> tickets;
  for (const std::string& line : subscriptions) {
    // Reads the digits after the first equals sign. If there were none, npos + 1 would wrap to 0
    // and stoull would throw on the leading letters.
    tickets.push_back(std::stoull(line.substr(line.find('=') + 1)));
  }
  EXPECT_LT(tickets[0], tickets[1]);
  EXPECT_LT(tickets[1], tickets[2]);
  EXPECT_EQ(h.correction->subscriberTicket(), tickets[2]);

  {
    // Log lines are wanted only for the delivery of the event, so settle() has to run inside this
    // block.
    ScopedTranscriptLog log(h.transcript, {"session"});
    ASSERT_TRUE(h.correction->emitFinal(1, CorrectionOutcome::agreed));
    h.settle();
  }
  EXPECT_EQ(hostLines(h.take()), (Lines{
                                     "log.session.default correction applied id=1 "
                                     "outcome=agreed backend=mlx",
                                     "renderer.updateSlot1 settledAgreed",
                                 }));
  EXPECT_EQ(describe(h.session->lastModel()->slot1), "settledAgreed");
  // B's own request 1 is still waiting, although an event with that number was delivered to A.
  EXPECT_EQ(describe(b->lastModel()->slot1), "computing(你)");
}

TEST(InputSessionAttach, AReplacedStreamDeliversWhatItHoldsButDetachDropsIt) {
  SessionHarness h({.correction = true});
  ScopedTranscriptLog log(h.transcript, {"session"});
  h.attach();
  h.type("ni");
  // There is no settle() here on purpose: the event must still be waiting in the stream when the
  // session attaches again.
  ASSERT_TRUE(h.correction->emitFinal(1, CorrectionOutcome::agreed));
  // Attaching again subscribes anew, which finishes the stream holding the
  // event; the event still arrives.
  h.session->attach(h.client);
  h.settle();
  EXPECT_EQ(linesStartingWith(h.take(), {"log."}),
            Lines{"log.session.default correction applied id=1 outcome=agreed backend=mlx"});

  h.type("h");
  ASSERT_TRUE(h.correction->emitFinal(2, CorrectionOutcome::agreed));
  h.session->detach();
  h.settle();
  // Not even a stale line is logged, so the event was discarded before its id was compared; the
  // row keeps computing.
  EXPECT_EQ(linesStartingWith(h.take(), {"log."}), Lines{});
  EXPECT_EQ(describe(h.session->lastModel()->slot1), "computing(你好)");
}

TEST(InputSessionAttach, DetachHidesButKeepsTheCompositionForTheNextAttach) {
  SessionHarness h;
  h.attach();
  h.type("ni");
  h.take();

  h.session->detach();
  // Neither a commit nor client.clearPreedit appears: detaching touches the panel and leaves the
  // typed keys in the session.
  EXPECT_EQ(h.take(), Lines{"renderer.hide"});
  EXPECT_TRUE(h.session->isComposing());
  EXPECT_EQ(h.session->rawBuffer(), "ni");

  h.session->attach(h.client);
  // Attaching repaints both the marked text and the candidates from the kept state, without a new
  // key.
  EXPECT_EQ(h.take(),
            (Lines{"client.setPreedit ni cursor=2", shown("unavailable", "你", "你|泥")}));
}

TEST(InputSessionAttach, AClickWhileComposingCommitsImplicitlyAndPassesThrough) {
  SessionHarness h;
  h.attach();
  h.type("nihc");
  h.take();

  // The click is passed on, but the whole sentence is committed by then: all four keys of nihc end
  // up in one span, 0-4.
  EXPECT_FALSE(h.press(mouseDown()));
  EXPECT_EQ(h.take(), (Lines{
                          "client.commit 你好",
                          "client.clearPreedit",
                          "context.captureSnapshot for=client",
                          "observer.didCommit 你好 spans=[你好:nihc:0-4] session=s1",
                          "engine.updateContext before= after=",
                          "renderer.hide",
                      }));
}

TEST(InputSessionAttach, EndingTheSessionCommitsThenTellsTheObserverThenDetaches) {
  SessionHarness h;
  h.attach();
  h.type("ni");
  h.take();

  h.session->sessionWillEnd();
  // The first hide belongs to the commit and the second to the detach. The observer hears of the
  // end only after it has been given the last commit.
  EXPECT_EQ(h.take(), (Lines{
                          "client.commit 你",
                          "client.clearPreedit",
                          "context.captureSnapshot for=client",
                          "observer.didCommit 你 spans=[你:ni:0-2] session=s1",
                          "engine.updateContext before= after=",
                          "renderer.hide",
                          "observer.sessionDidEnd session=s1",
                          "renderer.hide",
                      }));
}

TEST(InputSessionAttach, WithoutAnObserverOrClientCommitsStillWorkAndReportNothing) {
  SessionHarness h;
  h.attach();
  // Dropping the harness's pointer is enough to silence the observer, so the session must not keep
  // it alive. The same holds for the client below.
  h.observer.reset();
  h.type("ni");
  h.press(specialKey(SpecialKeyCode::space));
  EXPECT_EQ(h.client->document(), "你");
  EXPECT_EQ(linesStartingWith(h.take(), {"observer."}), Lines{});

  // A client that went away: the session writes to nobody.
  h.type("ni");
  h.client.reset();
  // Space is still consumed and the composition still ends, so a vanished client cannot leave the
  // session stuck in composing.
  EXPECT_TRUE(h.press(specialKey(SpecialKeyCode::space)));
  EXPECT_FALSE(h.session->isComposing());
  EXPECT_EQ(linesStartingWith(h.take(), {"context.captureSnapshot"}),
            Lines{"context.captureSnapshot for=none"});
}

}  // namespace
}  // namespace brevanto::testing
