/*
 * Exercises reading a selection, rewriting it in place, and the hot keys and badge around that,
 * against a fake accessibility tree, a fake clipboard and a manual clock. The polisher works away
 * from the test thread, so tests wait until something sleeps on the clock before they advance it;
 * advancing earlier could be missed. A read remembers the selection and a write consumes it, so
 * each successful write needs its own read. The polisher rig is reused inside the service rig,
 * which adds a scripted model and a main loop. Hot key registrations and the grabber are shared by
 * the whole process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/selection/GlobalHotKey.h"
#include "app/selection/SelectionPolishService.h"
#include "app/selection/SelectionPolisher.h"
#include "platform/runtime/Continuation.h"
#include "tests/support/FakeAccessibility.h"
#include "tests/support/ScriptedProvider.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccessibilityTree;
using Outcome = SelectionPolisher::WriteOutcome;

// A clipboard in memory. Setting, restoring and a copy by the user all raise the same change
// count, which is what lets the polisher tell whether its own text is still the latest one. The
// list of calls keeps their order, including attempts that are refused.
class FakePaste final : public PasteChannel {
 public:
  std::optional<Snapshot> snapshotClipboard() override {
    calls.push_back("snapshot");
    return Snapshot{clipboard};
  }
  bool setClipboardText(std::string_view text) override {
    calls.push_back("set");
    // The attempt is already recorded, but a refusal leaves the clipboard and the change count as
    // they were.
    if (!settable) return false;
    clipboard = std::string(text);
    ++changes;
    return true;
  }
  std::int64_t clipboardChangeCount() override {
    // Counted so that afterHold() can see, from another thread, that the delayed restore has woken
    // and looked at the clipboard.
    ++countQueries;
    return changes;
  }
  void restoreClipboard(const Snapshot& snapshot) override {
    calls.push_back("restore");
    clipboard = snapshot.text;
    ++changes;
  }
  bool postPasteShortcut() override {
    calls.push_back("paste");
    // A refused shortcut is listed in calls but not counted in pastes, so pastes is the number
    // that reached the field.
    if (!keys) return false;
    ++pastes;
    // The focused field takes the paste over its selection.
    if (onPaste) onPaste(*clipboard);
    return true;
  }
  // The user copies something.
  void userCopies(std::string text) {
    // Leaves no entry in calls, which therefore holds just what was asked through the channel.
    clipboard = std::move(text);
    ++changes;
  }

  std::optional<std::string> clipboard = std::string("用户自己的剪贴板");
  // Atomic, like the query count, because the polisher's queue and the test thread both use it.
  std::atomic<std::int64_t> changes = 0;
  // Once when the paste is made, once when the restore is due.
  std::atomic<int> countQueries = 0;
  bool settable = true;
  bool keys = true;
  int pastes = 0;
  std::function<void(const std::string&)> onPaste;
  std::vector<std::string> calls;
};

// Builds the tree description as JSON. A selection is a start and a length in characters: [2, 4]
// in "我们明天开会讨论" is "明天开会". The write argument lands between quotes unescaped, so it must not
// contain quotes itself. The extras go at the end of the entry node and have to begin with a
// comma; a key given there again, such as "bounds", is meant to override the earlier one.
std::string editor(const std::string& write, const std::string& extras = "") {
  return R"({"focus": "entry", "nodes": [
    {"id": "app", "role": "application", "pid": 42, "children": ["win"]},
    {"id": "win", "role": "frame", "children": ["entry", "other", "pw"]},
    {"id": "other", "role": "text", "text": "别处", "selection": [0, 2]},
    {"id": "pw", "role": "password text", "text": "secret", "selection": [0, 6]},
    {"id": "entry", "role": "text", "text": "我们明天开会讨论", "selection": [2, 4],
     "frame": [100, 100, 400, 20], "bounds": [120, 100, 60, 20], "write": ")" +
         write + "\"" + extras + "}]}";
}

// Wires a real SelectionPolisher to the fakes and turns its callbacks into blocking calls. Its
// lambdas capture this and the polisher holds the clock's address, so a rig has to stay where it
// was built.
struct PolisherRig {
  explicit PolisherRig(const std::string& write = "ok", const std::string& extras = "",
                       TextDeliveryRoutes routes = {})
      : tree(std::make_shared<FakeAccessibilityTree>(editor(write, extras))),
        paste(std::make_shared<FakePaste>()),
        memory(std::make_shared<FocusMemory>(nullptr, [this] { return std::optional(windowProcess.load()); })),
        polisher(std::make_shared<SelectionPolisher>(tree, paste, [this, &routes] {
          // Built inside the initialiser list, which works because clock, memory and the flags are
          // declared before polisher. The reference to routes is fine here since the lambda runs
          // at once, while the parameter is still alive.
          SelectionPolisher::Options options;
          options.clock = &clock;
          options.focusMemory = memory;
          // Differs from the 42 of the tree's application, so the fake field belongs to another
          // process.
          options.ownPid = 7;
          options.isSecureEventInputEnabled = [this] { return secure.load(); };
          options.primaryScreen = [] { return std::optional<Rect>(Rect{0, 0, 1920, 1080}); };
          options.routes = std::move(routes);
          return options;
        }())) {
    // The paste lands in the fake field.
    paste->onPaste = [this](const std::string& text) { tree->pasteOver("entry", text); };
  }

  std::optional<SelectionPolisher::Selection> read() {
    // The handler keeps its own copy of the continuation, and wait() blocks the test until the
    // handler resumes it. Nothing here moves the clock, so a read that has to wait needs another
    // thread to advance it.
    runtime::Continuation<std::optional<SelectionPolisher::Selection>> done;
    polisher->readSelection([done](auto selection) { done.resume(std::move(selection)); });
    return done.wait().value();
  }
  // While the field is asked again (it does not show the write yet), time
  // moves on by itself.
  Outcome write(const std::string& text, const std::function<void()>& whileWaiting = nullptr) {
    // Starts the write, runs whileWaiting on the test thread, and only then starts the ticker. The
    // callback thus has the clock to itself and can decide how much time passes before the field
    // changes.
    runtime::Continuation<Outcome> done;
    std::atomic<bool> finished{false};
    polisher->write(text, [done, &finished](Outcome outcome) {
      // Set before resuming, so that the ticker is told to stop before the caller gets its
      // outcome.
      finished = true;
      done.resume(outcome);
    });
    if (whileWaiting) whileWaiting();
    std::jthread ticks([&] {
      while (!finished) {
        // The short timeout lets the loop notice the end when nothing sleeps. The flag is checked
        // again after the wait because the sleeper found may be the clipboard restore of a write
        // that has just finished, and advancing then would eat into its hold.
        if (clock.waitForSleepers(1, 10ms) && !finished) clock.advance(SelectionPolisher::answerStep);
      }
    });
    return done.wait().value();
  }
  // Lets the queue's delayed work (the clipboard restore) run.
  void afterHold() {
    // The restore has to be asleep before the clock moves, or the advance would pass before its
    // wait had begun.
    EXPECT_TRUE(clock.waitForSleepers(1));
    clock.advance(SelectionPolisher::pasteboardHold);
    // A limit in real time, so a restore that never comes fails the check below instead of hanging
    // the test.
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    while (paste->countQueries < 2 && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
    // The count goes up before the clipboard is put back, so reaching 2 does not yet mean the
    // restore is complete. It starts at 0 and is never reset, so this helper serves one paste per
    // rig.
    EXPECT_EQ(paste->countQueries, 2);
    // A round trip through the queue: the restore job has finished.
    polisher->discard();
    static_cast<void>(read());
  }

  // Declared first and so destroyed last: the polisher keeps a pointer to it.
  runtime::ManualClock clock;
  std::atomic<bool> secure{false};
  // The process of the window with the X input focus.
  std::atomic<std::int32_t> windowProcess{42};
  std::shared_ptr<FakeAccessibilityTree> tree;
  std::shared_ptr<FakePaste> paste;
  std::shared_ptr<FocusMemory> memory;
  std::shared_ptr<SelectionPolisher> polisher;
};

TEST(SelectionPolisher, ReadsTheSelectionWithItsBoundsFlippedToTheScreen) {
  PolisherRig rig;
  const auto selection = rig.read();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->text, "明天开会");
  // y 100, height 20 on a screen reaching to y 1080: y 960.
  EXPECT_EQ(selection->bounds, (Rect{120, 960, 60, 20}));
}

TEST(SelectionPolisher, ZeroWidthBoundsFallBackToTheElementFrame) {
  PolisherRig rig("ok", R"(, "bounds": [0, 0, 0, 0])");
  // The frame is flipped in the same way as bounds: 1080 - 100 - 20 = 960.
  EXPECT_EQ(rig.read()->bounds, (Rect{100, 960, 400, 20}));
  PolisherRig noFrame("ok", R"(, "fail": ["bounds", "frame"])");
  // With neither bounds nor frame the selection itself is still returned, just without a place on
  // the screen.
  EXPECT_EQ(noFrame.read()->bounds, std::nullopt);
}

TEST(SelectionPolisher, NothingIsReadFromSecureOrEmptySelections) {
  PolisherRig rig;
  rig.tree->focus(std::string("pw"));
  EXPECT_EQ(rig.read(), std::nullopt);
  rig.tree->focus(std::string("entry"));
  rig.secure = true;
  EXPECT_EQ(rig.read(), std::nullopt);
  // Each cause is undone before the next is tried, so every empty result has a single reason:
  // first the password field, then secure input, then a selection of length 0.
  rig.secure = false;
  rig.tree->setSelection("entry", 3, 0);
  EXPECT_EQ(rig.read(), std::nullopt);
  // Nothing was remembered: a write has nothing to replace.
  EXPECT_EQ(rig.write("新"), Outcome::movedOn());
}

TEST(SelectionPolisher, AFocusThatComesBackSoonIsWaitedFor) {
  // The hot key's grab has just ended: the field reports its focus again a
  // moment later.
  PolisherRig rig;
  rig.tree->focus(std::nullopt);
  // read() blocks the test thread, so a second thread plays the passing of time. After the first
  // step the focus is still missing, and the second wait shows that the polisher went back to
  // sleep instead of giving up. The focus is set before the last step, so that the next look finds
  // it.
  std::jthread focusReturns([&rig] {
    ASSERT_TRUE(rig.clock.waitForSleepers(1));
    rig.clock.advance(SelectionPolisher::focusReturnStep);
    ASSERT_TRUE(rig.clock.waitForSleepers(1));
    rig.tree->focus(std::string("entry"));
    rig.clock.advance(SelectionPolisher::focusReturnStep);
  });
  const auto selection = rig.read();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->text, "明天开会");
}

TEST(SelectionPolisher, WritesThroughEditableTextOnceOnly) {
  PolisherRig rig;
  ASSERT_TRUE(rig.read());
  EXPECT_EQ(rig.write("后天见面"), Outcome::wrote(Outcome::Route::accessibility));
  EXPECT_EQ(rig.tree->textOf("entry"), "我们后天见面讨论");
  // When the direct write works, the clipboard is not touched, nor even snapshotted.
  EXPECT_TRUE(rig.paste->calls.empty());
  // The selection was consumed by the write.
  EXPECT_EQ(rig.write("again"), Outcome::movedOn());
}

TEST(SelectionPolisher, AMovedFocusOrSelectionIsLeftAlone) {
  PolisherRig rig;
  ASSERT_TRUE(rig.read());
  rig.tree->focus(std::string("other"));
  EXPECT_EQ(rig.write("后天见面"), Outcome::movedOn());
  rig.tree->focus(std::string("entry"));
  ASSERT_TRUE(rig.read());
  // The same start as before but five characters instead of four, so comparing the start alone
  // would miss the change.
  rig.tree->setSelection("entry", 2, 5);
  EXPECT_EQ(rig.write("后天见面"), Outcome::movedOn());
  EXPECT_EQ(rig.tree->textOf("entry"), "我们明天开会讨论");
}

TEST(SelectionPolisher, ARefusedWritePastesAndPutsTheClipboardBack) {
  PolisherRig rig("refuse");
  ASSERT_TRUE(rig.read());
  EXPECT_EQ(rig.write("后天见面"), Outcome::wrote(Outcome::Route::paste));
  EXPECT_EQ(rig.tree->textOf("entry"), "我们后天见面讨论");
  // The pasted text stays on the clipboard for a while, because an application may fetch it some
  // time after the shortcut arrives. Putting the old content back at once could make it paste that
  // instead.
  EXPECT_EQ(rig.paste->clipboard, "后天见面");
  rig.afterHold();
  EXPECT_EQ(rig.paste->clipboard, "用户自己的剪贴板");
}

// A Wayland field that refuses the write: the input method's commit
// replaces the selection; where no context serves the field and no X11 key
// reaches its window, nothing is pasted and the rewrite is refused.
TEST(SelectionPolisher, ARefusedWriteGoesThroughTheInputMethodOrIsRefusedWhereNoPasteReaches) {
  for (const bool served : {true, false}) {
    SCOPED_TRACE(served ? "a context serves the field" : "nothing reaches the field");
    std::vector<std::int32_t> askedFor;
    // The route below needs the tree, but the rig that owns it is built from the routes. The
    // lambda captures this variable by reference, and it is filled in once the rig exists.
    FakeAccessibilityTree* tree = nullptr;
    TextDeliveryRoutes routes;
    routes.commitThroughInputMethod = [&](const std::string& text, std::int32_t pid) {
      askedFor.push_back(pid);
      if (served) tree->pasteOver("entry", text);
      return served;
    };
    routes.pasteReaches = [](std::int32_t) { return false; };
    PolisherRig rig("refuse", "", routes);
    tree = rig.tree.get();
    ASSERT_TRUE(rig.read());
    EXPECT_EQ(rig.write("后天见面"), served ? Outcome::wrote(Outcome::Route::inputMethod) : Outcome::refused());
    // In both cases the input method is asked exactly once, with the process of the application
    // node that holds the field.
    EXPECT_EQ(askedFor, std::vector<std::int32_t>{42});
    EXPECT_EQ(rig.tree->textOf("entry"), served ? "我们后天见面讨论" : "我们明天开会讨论");
    EXPECT_EQ(rig.paste->pastes, 0);
    EXPECT_EQ(rig.paste->clipboard, "用户自己的剪贴板");
  }
}

TEST(SelectionPolisher, ACopyWithinTheHoldIsKept) {
  PolisherRig rig("refuse");
  ASSERT_TRUE(rig.read());
  ASSERT_EQ(rig.write("后天见面"), Outcome::wrote(Outcome::Route::paste));
  // Setting the text brought the change count to 1 and this copy makes it 2. The restore finds a
  // count other than the one it left, and keeps the newer text.
  rig.paste->userCopies("刚复制的");
  rig.afterHold();
  EXPECT_EQ(rig.paste->clipboard, "刚复制的");
}

TEST(SelectionPolisher, AFailedPasteRestoresTheClipboardAtOnce) {
  for (const bool keysFail : {false, true}) {
    PolisherRig rig("refuse");
    // The first round fails when the clipboard is set, the second when the shortcut is posted
    // after a successful set. Both must end in a restore, with no hold, as no application is going
    // to fetch the text.
    rig.paste->settable = keysFail;
    rig.paste->keys = !keysFail;
    ASSERT_TRUE(rig.read());
    EXPECT_EQ(rig.write("后天见面"), Outcome::refused());
    EXPECT_EQ(rig.paste->clipboard, "用户自己的剪贴板");
    EXPECT_EQ(rig.paste->calls.back(), "restore");
  }
}

TEST(SelectionPolisher, TheTextIsWrittenExactlyOnceWhenTheFieldShowsItLateOrNever) {
  // A write the field shows only later (accepted, or reported failed as a
  // call that timed out) is not pasted again; one it never shows is pasted
  // once, after the field has had its time.
  struct Case {
    // How the fake field treats a write. The lands flag says whether the test later makes that
    // write show up through land().
    const char* write;
    bool lands;
    Outcome::Route route;
  };
  for (const Case& c : {Case{"late", true, Outcome::Route::accessibility},
                        Case{"timesOut", true, Outcome::Route::accessibility},
                        Case{"ignore", false, Outcome::Route::paste},
                        Case{"refuse", false, Outcome::Route::paste}}) {
    SCOPED_TRACE(c.write);
    PolisherRig rig(c.write);
    ASSERT_TRUE(rig.read());
    const Outcome outcome = rig.write("后天见面", [&] {
      // A sleeper means the polisher has begun waiting, so the steps below fall within that wait.
      // The ASSERT leaves just this callback on failure, not the test.
      ASSERT_TRUE(rig.clock.waitForSleepers(1));
      // Well within the field's time, though not at once.
      rig.clock.advance(SelectionPolisher::answerStep * 4);
      if (c.lands) rig.tree->land();
    });
    EXPECT_EQ(outcome, Outcome::wrote(c.route));
    // Together with the text check this rules out both a lost write and a double one: a landed
    // write must not be pasted as well.
    EXPECT_EQ(rig.paste->pastes, c.lands ? 0 : 1);
    EXPECT_EQ(rig.tree->textOf("entry"), "我们后天见面讨论");
  }
}

TEST(SelectionPolisher, AFieldTheFocusSearchMissesHasNotMovedOn) {
  // The search for the focused element comes back empty (the window not
  // yet active again, or an application too slow for it), but the field
  // itself still says it has the focus: the selection is written.
  PolisherRig rig;
  ASSERT_TRUE(rig.read());
  // Set after the read, which still needs the search to find the field.
  rig.tree->searchFindsNothing = true;
  EXPECT_EQ(rig.write("后天见面"), Outcome::wrote(Outcome::Route::accessibility));
  EXPECT_EQ(rig.tree->textOf("entry"), "我们后天见面讨论");
}

TEST(SelectionPolisher, WhileTheGrabHidesTheFocusTheFieldFromBeforeItIsRead) {
  PolisherRig rig;
  // With a field remembered, read() must return without any clock advance. No thread moves the
  // clock here, so a read that waited for the focus would never return.
  rig.memory->remember(rig.tree->focusedElement());
  rig.tree->focus(std::nullopt);
  // No waiting for the focus to come back: the field kept is read at once.
  const auto selection = rig.read();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->text, "明天开会");
  rig.tree->focus(std::string("entry"));
  EXPECT_EQ(rig.write("后天见面"), Outcome::wrote(Outcome::Route::accessibility));
}

TEST(FocusMemory, GivesTheFieldBackOnlyWhileItsApplicationHasTheFocusedWindow) {
  FakeAccessibilityTree tree(editor("ok"));
  std::atomic<std::int32_t> windowProcess{42};
  FocusMemory memory(nullptr, [&] { return std::optional(windowProcess.load()); });
  EXPECT_EQ(memory.recall(), nullptr);
  memory.remember(tree.focusedElement());
  ASSERT_NE(memory.recall(), nullptr);
  EXPECT_EQ(memory.recall()->identity(), "entry");
  // The remembered field belongs to process 42, so a focused window of process 99 makes recall()
  // come back empty.
  windowProcess = 99;
  EXPECT_EQ(memory.recall(), nullptr);
  // Without an X session there is no grab, and nothing to stand in for.
  FocusMemory withoutX(nullptr, nullptr);
  withoutX.remember(tree.focusedElement());
  EXPECT_EQ(withoutX.recall(), nullptr);
}

TEST(GlobalHotKey, RegistersOnceAndDispatchesByIdentity) {
  struct Grabs final : HotKeyGrabber {
    bool grab(std::uint32_t id, std::uint32_t, std::uint32_t) override {
      // Kept as a list, not a set, so a second grab without an ungrab between them would show up
      // as a duplicate.
      held.push_back(id);
      return refuse == 0 || id != refuse;
    }
    void ungrab(std::uint32_t id) override { std::erase(held, id); }
    std::vector<std::uint32_t> held;
    std::uint32_t refuse = 0;
  };
  auto grabs = std::make_shared<Grabs>();
  GlobalHotKey::setGrabber(grabs);
  int pressesA = 0, releasesA = 0, pressesB = 0;
  {
    GlobalHotKey a;
    GlobalHotKey b;
    // Identifiers are handed out at construction, one after the other, before any key is
    // registered.
    EXPECT_EQ(b.identifier(), a.identifier() + 1);
    const std::uint32_t ctrlAlt = GlobalHotKey::control | GlobalHotKey::option;
    a.unregister();  // never registered: nothing happens
    a.registerKey('i', ctrlAlt, [&] { ++pressesA; });
    // Registering again replaces the first actions and leaves a single grab. The added 10 tells
    // them apart: a total of 10 means just the new action ran, 11 would mean both did.
    a.registerKey('i', ctrlAlt, [&] { pressesA += 10; }, [&] { ++releasesA; });
    EXPECT_EQ(grabs->held, std::vector<std::uint32_t>{a.identifier()});
    b.registerKey(' ', ctrlAlt, [&] { ++pressesB; });
    // The key matches regardless of case: registered as 'i', pressed as 'I'.
    EXPECT_TRUE(GlobalHotKey::dispatch('I', ctrlAlt, false));
    EXPECT_TRUE(GlobalHotKey::dispatch('i', ctrlAlt, true));
    EXPECT_EQ(pressesA, 10);
    EXPECT_EQ(releasesA, 1);
    // b has no release action: its releases are not taken.
    EXPECT_FALSE(GlobalHotKey::dispatch(' ', ctrlAlt, true));
    EXPECT_TRUE(GlobalHotKey::dispatch(' ', ctrlAlt, false));
    EXPECT_EQ(pressesB, 1);
    // Ctrl alone does not match Ctrl+Alt: a press needs the same modifiers as the registration.
    EXPECT_FALSE(GlobalHotKey::dispatch('i', GlobalHotKey::control, false));
    // A press without an action is still taken.
    b.registerKey('j', 0, nullptr);
    EXPECT_TRUE(GlobalHotKey::dispatch('j', 0, false));
  }
  // Released instances unregistered themselves.
  EXPECT_TRUE(grabs->held.empty());
  EXPECT_FALSE(GlobalHotKey::dispatch('i', GlobalHotKey::control | GlobalHotKey::option, false));
  // The grabber is shared by the process, so it is taken away again for the tests that follow.
  GlobalHotKey::setGrabber(nullptr);
}

TEST(GlobalHotKey, HoldsItsGrabOnlyWhileGrabsAreWanted) {
  struct Grabs final : HotKeyGrabber {
    bool grab(std::uint32_t id, std::uint32_t, std::uint32_t) override {
      held.push_back(id);
      return true;
    }
    void ungrab(std::uint32_t id) override { std::erase(held, id); }
    std::vector<std::uint32_t> held;
  };
  auto grabs = std::make_shared<Grabs>();
  GlobalHotKey::setGrabber(grabs);
  // Turned off before the key is registered, so that registering must not grab it.
  GlobalHotKey::setGrabsWanted(false);
  int presses = 0;
  {
    GlobalHotKey key;
    const std::uint32_t ctrlAlt = GlobalHotKey::control | GlobalHotKey::option;
    key.registerKey('i', ctrlAlt, [&] { ++presses; });
    // Registered but not grabbed: other applications get the key, and it
    // still works through IBus.
    EXPECT_TRUE(grabs->held.empty());
    EXPECT_TRUE(GlobalHotKey::dispatch('i', ctrlAlt, false));
    GlobalHotKey::setGrabsWanted(true);
    EXPECT_EQ(grabs->held, std::vector<std::uint32_t>{key.identifier()});
    GlobalHotKey::setGrabsWanted(true);
    EXPECT_EQ(grabs->held.size(), 1U);
    GlobalHotKey::setGrabsWanted(false);
    EXPECT_TRUE(grabs->held.empty());
    // Leaves the key grabbed as the scope ends, so the check after it proves that destroying the
    // key gives the grab back. It also leaves grabs wanted for later tests.
    GlobalHotKey::setGrabsWanted(true);
  }
  EXPECT_TRUE(grabs->held.empty());
  EXPECT_EQ(presses, 1);
  GlobalHotKey::setGrabber(nullptr);
}

TEST(GlobalHotKey, AGrabbedKeyWithoutAReleaseActionFiresWhenItIsReleased) {
  const std::uint32_t ctrlAlt = GlobalHotKey::control | GlobalHotKey::option;
  int polish = 0, talk = 0, stopTalking = 0;
  GlobalHotKey polishKey;
  GlobalHotKey talkKey;
  polishKey.registerKey('i', ctrlAlt, [&] { ++polish; });
  talkKey.registerKey(' ', ctrlAlt, [&] { ++talk; }, [&] { ++stopTalking; });

  EXPECT_TRUE(GlobalHotKey::dispatchGrabbed('i', ctrlAlt, false));
  // The press is taken, but its action is put off until the release.
  EXPECT_EQ(polish, 0);  // the application has no focus while the key is down
  // Released after Ctrl: the release carries only Alt.
  EXPECT_TRUE(GlobalHotKey::dispatchGrabbed('i', GlobalHotKey::option, true));
  EXPECT_EQ(polish, 1);
  // The earlier release used up the press, so another release has nothing to fire and is not
  // taken.
  EXPECT_FALSE(GlobalHotKey::dispatchGrabbed('i', 0, true));
  EXPECT_EQ(polish, 1);

  // With a release action: press and release as they come.
  EXPECT_TRUE(GlobalHotKey::dispatchGrabbed(' ', ctrlAlt, false));
  EXPECT_EQ(talk, 1);
  EXPECT_TRUE(GlobalHotKey::dispatchGrabbed(' ', ctrlAlt, true));
  EXPECT_EQ(stopTalking, 1);
  EXPECT_FALSE(GlobalHotKey::dispatchGrabbed('j', ctrlAlt, false));
}

// --- The service ---

class FakeBadge final : public SelectionBadge {
 public:
  void show(const std::string& text, const Rect& anchor) override {
    lines.push_back("show " + text);
    anchors.push_back(anchor);
  }
  void flash(const std::string& text, const Rect& anchor, std::chrono::milliseconds duration) override {
    lines.push_back("flash " + text + " " + std::to_string(duration.count()));
    anchors.push_back(anchor);
  }
  std::vector<std::string> lines;
  std::vector<Rect> anchors;
};

// Puts the polish service on top of a PolisherRig, with a scripted model, a recording badge and a
// main loop that the test runs itself.
struct ServiceRig {
  explicit ServiceRig(const std::string& write = "ok", LLMBackendID backend = LLMBackendID::mlx)
      : polish("ok"), provider(std::make_shared<testing::ScriptedProvider>([&] {
          testing::ScriptedProvider::Config config;
          config.id = backend;
          return config;
        }())),
        badge(std::make_shared<FakeBadge>()) {
    // Replaces the tree the inner rig was built with. Its paste callback looks the tree up through
    // the rig at each paste, so pastes land in this new one too.
    polish.tree = std::make_shared<FakeAccessibilityTree>(editor(write));
    // Built without a focus memory, so a missing focus is waited for and not replaced by a
    // remembered field.
    polish.polisher = std::make_shared<SelectionPolisher>(polish.tree, polish.paste, [this] {
      SelectionPolisher::Options options;
      options.clock = &polish.clock;
      options.ownPid = 7;
      options.primaryScreen = [] { return std::optional<Rect>(Rect{0, 0, 1920, 1080}); };
      return options;
    }());
    SelectionPolishService::Dependencies deps;
    deps.polisher = polish.polisher;
    deps.badge = badge;
    // Style and switch are read through these callbacks at each use, so a test can change them
    // after the rig is built.
    deps.style = [this] { return style; };
    deps.provider = [this] { return provider; };
    deps.isEnabled = [this] { return enabled; };
    deps.screenCentre = [] { return Rect{960, 540, 0, 0}; };
    service = std::make_unique<SelectionPolishService>(std::move(deps), loop);
  }

  // Nothing is focused, and the polisher's wait for the focus to come back
  // runs out.
  void loseFocus() {
    polish.tree->focus(std::nullopt);
    // The thread runs until the jthread is destroyed or replaced, which requests a stop and joins
    // it; the 10 ms timeout lets it notice that request.
    helper = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (polish.clock.waitForSleepers(1, 10ms)) polish.clock.advance(SelectionPolisher::focusReturnStep);
      }
    });
  }

  // Presses the hot key and runs the main loop until the run has ended;
  // the polisher's waits (the focus, a field asked again) pass meanwhile.
  std::vector<std::string> runOnce() {
    // press() has to mark the run as started before it returns, or the loop below would find
    // nothing running and stop at once.
    service->press();
    std::atomic<bool> ended{false};
    std::jthread ticks([&] {
      while (!ended) {
        // The model's answer and the badge need the main loop, while the polisher's waits need the
        // clock, so a second thread moves the clock as the test thread runs the loop.
        if (polish.clock.waitForSleepers(1, 10ms) && !ended) polish.clock.advance(SelectionPolisher::answerStep);
      }
    });
    EXPECT_TRUE(loop.runUntil([&] { return !service->isRunning(); }, 10s));
    ended = true;
    return badge->lines;
  }

  PolisherRig polish;
  runtime::MainLoop loop;
  std::shared_ptr<testing::ScriptedProvider> provider;
  std::shared_ptr<FakeBadge> badge;
  PolishStyle style = PolishStyle::professional();
  bool enabled = true;
  // Declared after the loop and the fakes it uses, so it is destroyed before them.
  std::unique_ptr<SelectionPolishService> service;
  // Joined first: it may touch everything above.
  std::jthread helper;
};

TEST(SelectionPolishService, EveryOutcomeHasItsBadge) {
  struct Case {
    const char* name;
    const char* write;
    // Without a value nothing is queued, and the scripted model has no answer to give.
    std::optional<std::string> rewrite;
    std::function<void(ServiceRig&)> prepare;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"written", "ok", std::string("后天见面"), nullptr, {"show 润色中…", "flash 已润色 2000"}},
      {"pasted", "refuse", std::string("后天见面"), nullptr, {"show 润色中…", "flash 已润色 2000"}},
      {"no answer", "ok", std::nullopt, nullptr, {"show 润色中…", "flash 润色没出结果 2000"}},
      {"rejected", "ok", std::string("12345678901234567890"), nullptr,
       {"show 润色中…", "flash 润色结果没通过检查 2000"}},
      {"field refuses", "refuse", std::string("后天见面"),
       [](ServiceRig& rig) { rig.polish.paste->keys = false; },
       {"show 润色中…", "flash 这个输入框不让替换文字 2000"}},
      {"moved on", "ok", std::string("后天见面"),
       [](ServiceRig& rig) {
         // Holds the model's answer so that the focus moves after the selection was read but
         // before the rewrite is written. It needs its own thread because runOnce() keeps the test
         // thread busy.
         rig.provider->hold(testing::ScriptedProvider::Operation::polish);
         rig.helper = std::jthread([&rig] {
           rig.provider->waitUntilHeld(testing::ScriptedProvider::Operation::polish);
           rig.polish.tree->focus(std::string("other"));
           rig.provider->release(testing::ScriptedProvider::Operation::polish);
         });
       },
       {"show 润色中…", "flash 选中的内容变了，没有改 2000"}},
      {"no selection", "ok", std::nullopt, [](ServiceRig& rig) { rig.loseFocus(); }, {}},
  };
  for (const Case& c : cases) {
    ServiceRig rig(c.write);
    if (c.rewrite) rig.provider->queuePolish(c.rewrite);
    if (c.prepare) c.prepare(rig);
    EXPECT_EQ(rig.runOnce(), c.lines) << c.name;
    // A run without a selection shows no badge and so has no anchor to check.
    if (!rig.badge->anchors.empty()) {
      EXPECT_EQ(rig.badge->anchors.front(), (Rect{120, 960, 60, 20})) << c.name;
    }
  }
}

TEST(SelectionPolishService, TheNullBackEndIsStillLoading) {
  ServiceRig rig("ok", LLMBackendID::null);
  EXPECT_EQ(rig.runOnce(), (std::vector<std::string>{"show 润色中…", "flash 模型还在加载，稍后再试 2000"}));
  // The field must keep its text when no model is ready.
  EXPECT_EQ(rig.polish.tree->textOf("entry"), "我们明天开会讨论");
}

TEST(SelectionPolishService, SelectionLengthLimits) {
  std::string exactly;
  // One character of three bytes in UTF-8, so 2000 of them are 6000 bytes, and a limit counted in
  // bytes would reject this text.
  for (int i = 0; i < 2000; ++i) exactly += "字";
  {
    ServiceRig rig;
    rig.polish.tree->setText("entry", exactly + "多");
    rig.polish.tree->setSelection("entry", 0, 2001);
    // The first two numbers are the length and the limit, the last is the duration. The run ends
    // with this flash, without a "show" line or a request to the model.
    EXPECT_EQ(rig.runOnce(), (std::vector<std::string>{"flash 选中了 2001 个字，一次最多 2000 个 2000"}));
    EXPECT_TRUE(rig.provider->polishRequests().empty());
  }
  {
    ServiceRig rig;
    rig.polish.tree->setText("entry", exactly);
    rig.polish.tree->setSelection("entry", 0, 2000);
    rig.runOnce();
    EXPECT_EQ(rig.provider->polishRequests().size(), 1u);
  }
  {
    ServiceRig rig;
    rig.polish.tree->setText("entry", " \n \n");
    rig.polish.tree->setSelection("entry", 0, 4);
    // Four characters are selected, but all of them are whitespace, so the run ends without a
    // badge.
    EXPECT_TRUE(rig.runOnce().empty());
  }
}

TEST(SelectionPolishService, TheRequestFollowsTheStyle) {
  ServiceRig rig;
  rig.style.lengthMaxFactor = 1.4;
  rig.style.lengthSlack = 4;
  rig.polish.tree->setText("entry", "一二三四五六七八九十");
  rig.polish.tree->setSelection("entry", 0, 10);
  rig.provider->queuePolish(std::string("十九八七六五四三二一"));
  rig.runOnce();
  ASSERT_EQ(rig.provider->polishRequests().size(), 1u);
  const PolishRequest request = rig.provider->polishRequests().front();
  EXPECT_EQ(request.maxTokens, 50);
  EXPECT_EQ(request.text, "一二三四五六七八九十");
  EXPECT_EQ(request.systemPrompt, rig.style.systemPrompt);
  // The selection starts at 0, so the field has no text before it.
  EXPECT_EQ(request.precedingContext, "");
}

TEST(SelectionPolishService, OneRunAtATimeAndSelectionsWithoutBoundsUseTheScreenCentre) {
  ServiceRig rig;
  rig.polish.tree->dropBounds("entry");
  rig.provider->hold(testing::ScriptedProvider::Operation::polish);
  rig.provider->queuePolish(std::string("后天见面"));
  rig.service->press();
  // The run reaches the model once it has shown its badge on the loop.
  for (int spins = 0; !rig.provider->waitUntilHeld(testing::ScriptedProvider::Operation::polish, 1, 1ms); ++spins) {
    // The wait gives up after 1 ms so that the loop can run in between; blocking until the model
    // is reached would deadlock, since this same thread has to show the badge. The cap turns a run
    // that never gets there into a failure.
    ASSERT_LT(spins, 10000);
    rig.loop.runUntilIdle();
  }
  rig.service->press();  // dropped
  rig.provider->release(testing::ScriptedProvider::Operation::polish);
  ASSERT_TRUE(rig.loop.runUntil([&] { return !rig.service->isRunning(); }, 10s));
  EXPECT_EQ(rig.provider->polishRequests().size(), 1u);
  // With no bounds the closing flash also falls back to the centre, a rectangle of zero size.
  EXPECT_EQ(rig.badge->anchors.back(), (Rect{960, 540, 0, 0}));
}

TEST(SelectionPolishService, TheSwitchRegistersAndReleasesTheKey) {
  ServiceRig rig;
  rig.service->refreshRegistration();
  EXPECT_TRUE(rig.service->hotKey().isRegistered());
  rig.service->refreshRegistration();  // no change
  rig.enabled = false;
  rig.service->refreshRegistration();
  EXPECT_FALSE(rig.service->hotKey().isRegistered());
  EXPECT_FALSE(GlobalHotKey::dispatch(SelectionPolishService::hotKeySym, SelectionPolishService::hotKeyModifiers,
                                      false));
  rig.enabled = true;
  rig.service->refreshRegistration();
  // With no focus the run started below ends by itself, without needing an answer from the model.
  rig.loseFocus();
  EXPECT_TRUE(GlobalHotKey::dispatch('i', GlobalHotKey::control | GlobalHotKey::option, false));
  // Dispatching starts the run at once, before the loop has turned.
  EXPECT_TRUE(rig.service->isRunning());
  ASSERT_TRUE(rig.loop.runUntil([&] { return !rig.service->isRunning(); }, 10s));
}

}  // namespace
}  // namespace brevanto
