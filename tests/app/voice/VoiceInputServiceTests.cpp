/*
 * Runs the voice input service through whole dictations: hot key events go in through
 * GlobalHotKey, and the effects are read from the fake badge, recorder, inserter and clipboard. A
 * first press asks for the target field and starts recording, the next stops it, and the session's
 * transcript then goes to the inserter. The session and the loop share a manual clock, so timeouts
 * pass only when a test advances it, while replies from elsewhere are awaited in real time. A test
 * calls build() before sending keys, since that creates the service and registers the hot key.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/voice/VoiceInputService.h"
#include "tests/core/voice/VoiceTestSupport.h"
#include "tests/app/voice/VoiceFakes.h"
#include "tests/support/FakeAccessibility.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using voicetest::Answer;
using voicetest::FakeTranscriber;
using voicefakes::FakeBadge;
using voicefakes::FakeInserter;
using voicefakes::FakeRecorder;

platform::AccessibleElementRef fieldElement() {
  // The tree is static so that it outlives the elements handed out, and so that repeated calls
  // refer to the same field.
  static const auto tree = std::make_shared<testing::FakeAccessibilityTree>(
      R"({"focus": "entry", "nodes": [{"id": "entry", "role": "text", "pid": 42}]})");
  return tree->focusedElement();
}

// Appended to a failure message when the clip is kept. It tells the user that the hot key retries
// and Esc discards.
constexpr const char* kRetryTail = "。这段话留着：Ctrl+Shift+Space 重试，Esc 放弃";

class VoiceInputServiceTest : public ::testing::Test {
 protected:
  VoiceInputServiceTest() {
    inserter->target.element = fieldElement();
    inserter->target.caret = Rect{10, 20, 1, 16};
  }

  // The default script answers the call with index 0. Tests that need failures or later answers
  // pass their own script.
  void build(FakeTranscriber::Script script = voicetest::texts({{0, Answer(std::string("你好"))}})) {
    transcriber = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, std::move(script));
    VoiceSession::Configuration configuration;
    configuration.cloud = transcriber;
    // The session must use the same clock as the loop, or advancing time would move one without
    // the other.
    configuration.clock = &clock;
    session = std::make_shared<VoiceSession>(std::move(configuration));
    VoiceInputService::Dependencies deps;
    deps.session = session;
    deps.badge = badge;
    deps.recorder = recorder;
    deps.inserter = inserter;
    deps.isComposing = [this] { return composing; };
    deps.warmUp = [this] { ++warmUps; };
    deps.hotwords = [] { return std::vector<std::string>{"布雷万托"}; };
    deps.precedingContext = [] { return std::string("前文"); };
    deps.placeOnClipboard = [this](const std::string& text) {
      clipboard = text;
      return true;
    };
    service = std::make_unique<VoiceInputService>(std::move(deps), loop);
    // The session is observed and the key registered before the loop is drained, so no test begins
    // with set-up work still queued.
    service->observeSession();
    service->refreshRegistration();
    loop.runUntilIdle();
  }
  ~VoiceInputServiceTest() override {
    // The service goes first because its callbacks point into this fixture. Left to member order,
    // `clipboard`, declared after it, would be destroyed while the service still existed.
    service.reset();
    session.reset();
  }

  static void key(std::uint32_t keysym, std::uint32_t modifiers, bool release) {
    GlobalHotKey::dispatch(keysym, modifiers, release);
  }
  void press() { key(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, false); }
  void release() { key(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, true); }
  void pressAndRelease() {
    press();
    release();
  }
  // Returns whether a handler took the key. False means that Esc is left for the application in
  // front.
  bool escape(std::uint32_t modifiers = 0) {
    return GlobalHotKey::dispatch(VoiceInputService::escapeKeySym, modifiers, false);
  }
  // Runs the loop until `done` holds (real time, as a guard); the loop's
  // own wait would sleep on the manual clock while a timer is pending.
  bool waitFor(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      loop.runUntilIdle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  // Searches the whole history, not just the last line, so a line from an earlier turn would also
  // match. Clear the log first when the same text can occur twice.
  bool waitForBadge(const std::string& line) {
    return waitFor([&] { return std::find(badge->lines.begin(), badge->lines.end(), line) != badge->lines.end(); });
  }
  // Until the chain is done and nothing is left to run on the loop.
  void settle() {
    waitFor([&] { return service->chainIdle(); });
    // Work finished on another thread may post to the loop after the chain looks idle; five short
    // rounds give it 50 ms to arrive.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(10ms);
      loop.runUntilIdle();
    }
  }
  // A turn that ends in "你好": press, speak a second, press again.
  void dictate() {
    badge->lines.clear();
    pressAndRelease();
    // The second press must wait for this line. Sent while the target is still being asked for, it
    // would call the start off instead of ending a recording.
    ASSERT_TRUE(waitForBadge("show 录制中…"));
    clock.advance(1s);
    pressAndRelease();
  }

  // Declared before the loop, which is constructed from it and so must be destroyed first.
  runtime::ManualClock clock;
  runtime::MainLoop loop{clock};
  std::shared_ptr<FakeTranscriber> transcriber;
  std::shared_ptr<VoiceSession> session;
  std::shared_ptr<FakeBadge> badge = std::make_shared<FakeBadge>();
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  std::shared_ptr<FakeInserter> inserter = std::make_shared<FakeInserter>();
  std::unique_ptr<VoiceInputService> service;
  bool composing = false;
  int warmUps = 0;
  std::optional<std::string> clipboard;
};

TEST_F(VoiceInputServiceTest, APressRecordsTheNextStopsAndTheTextGoesToTheCapturedField) {
  build();
  dictate();
  ASSERT_TRUE(waitFor([&] { return !inserter->inserted.empty(); }));
  settle();
  EXPECT_EQ(inserter->inserted, std::vector<std::string>{"你好"});
  // One warm-up for the turn, although the key was pressed twice.
  EXPECT_EQ(warmUps, 1);
  EXPECT_FALSE(recorder->recording);
  EXPECT_EQ(badge->lines, (std::vector<std::string>{"show 录制中…", "show 整理中…", "hide"}));
  EXPECT_FALSE(service->escapeArmed());
  // The recognition context gathered at the start reaches the transcriber.
  ASSERT_EQ(transcriber->requests().size(), 1U);
  EXPECT_EQ(transcriber->requests()[0].hotwords, std::vector<std::string>{"布雷万托"});
  EXPECT_EQ(transcriber->requests()[0].precedingContext, "前文");
}

// Presses fall at 0, 0.5, 1.0 and 2.3 s. The middle two come 0.5 s after the press before them and
// are ignored; the last comes 1.3 s after, beyond the 1.2 s limit, and stops the recording.
TEST_F(VoiceInputServiceTest, TheRepeatGuardHoldsOnlyWithoutADeliveredRelease) {
  build();
  press();  // no release: the next press within 1.2 s is a repeat
  ASSERT_TRUE(waitForBadge("show 录制中…"));
  clock.advance(500ms);
  press();
  settle();
  EXPECT_TRUE(recorder->recording);
  clock.advance(500ms);  // still under 1.2 s since the ignored press, which moved the mark
  press();
  settle();
  EXPECT_TRUE(recorder->recording);
  clock.advance(1300ms);
  press();
  settle();
  EXPECT_FALSE(recorder->recording);
}

TEST_F(VoiceInputServiceTest, AReleaseCountsWhenTheModifiersWereLetGoFirst) {
  build();
  press();
  ASSERT_TRUE(waitForBadge("show 录制中…"));
  // Ctrl and Shift come up before Space.
  key(VoiceInputService::hotKeySym, 0, true);
  clock.advance(500ms);
  press();
  settle();
  EXPECT_FALSE(recorder->recording);
}

TEST_F(VoiceInputServiceTest, APressWhileTheTargetIsAskedForStopsTheStartQuietly) {
  build();
  inserter->hold = true;
  pressAndRelease();
  // The lock is needed because `held` is written under the inserter's mutex. Waiting for it
  // ensures the second press lands while the question is open.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(inserter->mutex);
    return inserter->held != nullptr;
  }));
  clock.advance(500ms);
  pressAndRelease();
  // The start is not torn down at the press. It stays pending until the inserter answers, and only
  // then ends without recording.
  EXPECT_TRUE(service->isStarting());
  inserter->letGo();
  settle();
  EXPECT_EQ(recorder->starts, 0);
  EXPECT_FALSE(service->isStarting());
  EXPECT_FALSE(service->escapeArmed());
  EXPECT_TRUE(badge->lines.empty());
}

// The rows share one service, so each also shows that the refusal before it left no state that
// blocks a new start.
TEST_F(VoiceInputServiceTest, StartRefusalsFlashTheirHint) {
  struct Case {
    const char* name;
    std::optional<VoiceInsertTarget::Refusal> refusal;
    bool composing;
    std::optional<VoiceError> recorderError;
    std::string hint;
  };
  const Case cases[] = {
      {"no accessibility", VoiceInsertTarget::Refusal::notTrusted, false, std::nullopt,
       "先在「设置 › 权限」里开启辅助功能，才能把说的话写进来"},
      {"password field", VoiceInsertTarget::Refusal::secureField, false, std::nullopt, "密码框里不录音"},
      {"no text field", VoiceInsertTarget::Refusal::notTextField, false, std::nullopt, "光标不在能写字的地方"},
      {"composing", std::nullopt, true, std::nullopt, "先把正在打的字上屏，再按快捷键说话"},
      {"no microphone", std::nullopt, false, VoiceError::backendFailed("noInputDevice"), "打不开麦克风，检查一下输入设备"},
  };
  build();
  for (const Case& c : cases) {
    badge->lines.clear();
    inserter->target = c.refusal ? VoiceInsertTarget::refused(*c.refusal)
                                 : VoiceInsertTarget{fieldElement(), std::nullopt, std::nullopt};
    composing = c.composing;
    // Assigned in each row, because a set error makes every later start fail. A recorder that
    // reports noInputDevice gets the cannot-open hint here, not the text VoiceErrorText gives for
    // that code.
    recorder->failWith = c.recorderError;
    clock.advance(2s);
    pressAndRelease();
    settle();
    EXPECT_EQ(badge->last(), "flash " + c.hint + " 2000") << c.name;
    EXPECT_FALSE(recorder->recording) << c.name;
    EXPECT_FALSE(service->isStarting()) << c.name;
    EXPECT_FALSE(service->escapeArmed()) << c.name;
  }
}

TEST_F(VoiceInputServiceTest, APressWhileTheTurnIsTidiedIsBusy) {
  build();
  // Holding the transcriber keeps the turn in its tidying stage for as long as the test needs.
  transcriber->holdCalls();
  dictate();
  ASSERT_TRUE(waitForBadge("show 整理中…"));
  ASSERT_TRUE(transcriber->waitForCalls(1));
  clock.advance(500ms);
  pressAndRelease();
  EXPECT_EQ(badge->last(), "flash 上一段还在整理，稍等一下 2000");
  // The refused press does not touch the microphone, and the first turn still delivers its text
  // once released.
  EXPECT_EQ(recorder->starts, 1);
  transcriber->release(0, std::string("好"));
  ASSERT_TRUE(waitFor([&] { return !inserter->inserted.empty(); }));
}

TEST_F(VoiceInputServiceTest, AFailedClipIsKeptAndTheNextPressRetriesItWithoutTheMicrophone) {
  int calls = 0;
  build([&calls](int, const VoiceRequest&) -> Answer {
    // The first call fails and later ones succeed, so the retry's text can be told from the first
    // attempt.
    return ++calls == 1 ? Answer(VoiceError::backendFailed("decodeFailed")) : Answer(std::string("再来"));
  });
  dictate();
  const std::string hint = std::string("show 本地识别没跑通，再说一遍试试") + kRetryTail;
  ASSERT_TRUE(waitForBadge(hint));
  settle();
  EXPECT_TRUE(service->retryPending());
  EXPECT_TRUE(service->escapeArmed());
  // After ten seconds the hint goes and Esc is released; the clip stays.
  clock.advance(10s);
  settle();
  EXPECT_EQ(badge->last(), "hide");
  EXPECT_FALSE(service->escapeArmed());
  EXPECT_FALSE(escape());
  EXPECT_TRUE(service->retryPending());
  pressAndRelease();
  ASSERT_TRUE(waitFor([&] { return !inserter->inserted.empty(); }));
  EXPECT_EQ(inserter->inserted, std::vector<std::string>{"再来"});
  // Still one start: the retry sends the kept audio again.
  EXPECT_EQ(recorder->starts, 1);
  EXPECT_FALSE(service->retryPending());
}

// An empty transcript counts as a completed retry, not a failure. The clip is dropped in both
// service and session; if either kept it, the next press would retry silence instead of recording.
TEST_F(VoiceInputServiceTest, AnEmptyRetryLeavesNothingToRetryAndTheNextPressRecords) {
  int calls = 0;
  build([&calls](int, const VoiceRequest&) -> Answer {
    return ++calls == 1 ? Answer(VoiceError::offline()) : Answer(std::string(""));
  });
  dictate();
  ASSERT_TRUE(waitFor([&] { return service->retryPending(); }));
  clock.advance(2s);
  pressAndRelease();  // the retry, which hears nothing
  // Waits for the second call itself, since an idle chain alone does not prove that the
  // transcriber has answered.
  ASSERT_TRUE(waitFor([&] { return calls == 2; }));
  settle();
  EXPECT_FALSE(service->retryPending());
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_FALSE(service->escapeArmed());
  EXPECT_FALSE(escape()) << "no kept clip for Esc to discard";
  EXPECT_EQ(badge->last().find("重试"), std::string::npos) << badge->last();
  EXPECT_EQ(recorder->starts, 1);
  clock.advance(2s);
  pressAndRelease();
  settle();
  EXPECT_EQ(recorder->starts, 2) << "the next press records instead of retrying";
  EXPECT_TRUE(recorder->recording);
}

// A retry asks for the target field again, so it can be refused like a first start. The refusal
// must not cost the user the clip, and the hint adds that it is kept.
TEST_F(VoiceInputServiceTest, ARefusedRetryKeepsTheClipAndSaysSo) {
  build(voicetest::texts({{0, Answer(VoiceError::offline())}}));
  dictate();
  ASSERT_TRUE(waitFor([&] { return service->retryPending(); }));
  EXPECT_EQ(badge->last(), std::string("show 现在连不上网络，云端识别暂时用不了") + kRetryTail);
  inserter->target = VoiceInsertTarget::refused(VoiceInsertTarget::Refusal::secureField);
  clock.advance(2s);
  pressAndRelease();
  settle();
  EXPECT_EQ(badge->last(), "flash 密码框里不录音，这段话还留着 2000");
  EXPECT_TRUE(service->retryPending());
  EXPECT_TRUE(session->hasPendingRetry());
}

TEST_F(VoiceInputServiceTest, EscDropsARecordingDiscardsAKeptClipAndOtherwiseDoesNothing) {
  build(voicetest::texts({{0, Answer(VoiceError::offline())}}));
  EXPECT_FALSE(escape());  // nothing armed: the key is not ours
  pressAndRelease();
  ASSERT_TRUE(waitForBadge("show 录制中…"));
  // While armed, Esc is taken with modifiers held as well, so a user still holding part of the hot
  // key can cancel.
  EXPECT_TRUE(escape(GlobalHotKey::control | GlobalHotKey::option));
  settle();
  EXPECT_FALSE(recorder->recording);
  EXPECT_EQ(badge->last(), "hide");
  EXPECT_FALSE(service->escapeArmed());
  // A dropped recording is not transcribed, so no audio leaves the recorder.
  EXPECT_TRUE(transcriber->requests().empty());

  clock.advance(2s);
  dictate();
  ASSERT_TRUE(waitFor([&] { return service->retryPending(); }));
  EXPECT_TRUE(escape(GlobalHotKey::option));
  settle();
  EXPECT_FALSE(service->retryPending());
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_EQ(badge->last(), "hide");
}

TEST_F(VoiceInputServiceTest, TheCeilingFinishesARecordingLeftRunning) {
  build();
  // Two seconds more than the limit, so the clip has to be cut before the session will accept it.
  recorder->samples = static_cast<std::int64_t>(VoiceAudio::maxFrames) + 32000;
  pressAndRelease();
  ASSERT_TRUE(waitForBadge("show 录制中…"));
  clock.advance(300s);
  settle();
  // At exactly 300 s the recording still runs, and the stop comes within the following second. A
  // limit that fired at 300 s would fail here.
  EXPECT_TRUE(recorder->recording);
  clock.advance(1s);
  ASSERT_TRUE(waitFor([&] { return !inserter->inserted.empty(); }));
  // The recorder's cap keeps the clip at five minutes, which the session takes.
  ASSERT_EQ(transcriber->requests().size(), 5U);
}

TEST_F(VoiceInputServiceTest, LateEventsOfAnOvertakenTurnLeaveTheNewTurnAlone) {
  build();
  transcriber->holdCalls();
  dictate();
  ASSERT_TRUE(waitForBadge("show 整理中…"));
  ASSERT_TRUE(transcriber->waitForCalls(1));
  // The user starts the next dictation while the last is still tidied:
  // Esc cancels it, then a new recording begins before the text arrives.
  ASSERT_TRUE(escape());
  settle();
  clock.advance(2s);
  // With this outcome, a late insertion would put a clipboard hint on the badge, where the checks
  // below would see it.
  inserter->outcome = {VoiceInsertOutcome::Kind::movedOn, VoiceInsertOutcome::Route::accessibility};
  pressAndRelease();
  ASSERT_TRUE(waitFor([&] { return recorder->recording && service->escapeArmed(); }));
  // Cleared only after the new recording is armed, so that whatever appears next can be put down
  // to the late reply.
  badge->lines.clear();
  transcriber->release(0, std::string("迟到"));
  settle();
  EXPECT_TRUE(service->escapeArmed());
  // The new turn's own recording line may still arrive after the clearing, so it is allowed; a
  // hide or a flash is not.
  EXPECT_TRUE(badge->lines.empty() || badge->last() == "show 录制中…");
}

TEST_F(VoiceInputServiceTest, AFieldThatMovedOnGetsTheTextOnTheClipboard) {
  build();
  inserter->outcome = {VoiceInsertOutcome::Kind::movedOn, VoiceInsertOutcome::Route::accessibility};
  dictate();
  ASSERT_TRUE(waitFor([&] { return clipboard.has_value(); }));
  settle();
  // The transcript is not lost when the field has changed: it goes to the clipboard, and the hint
  // tells the user to paste it.
  EXPECT_EQ(*clipboard, "你好");
  EXPECT_EQ(badge->last(), "flash 这段话没能插入，已经放到剪贴板，按 Ctrl+V 贴出来 2000");
}

TEST_F(VoiceInputServiceTest, NothingRecognisedHidesTheBadgeAndWritesNothing) {
  build(voicetest::texts({}));
  dictate();
  // The badge goes away once the empty transcript is back, which a busy
  // machine may deliver after the chain has gone idle.
  EXPECT_TRUE(waitFor([&] { return badge->last() == "hide"; })) << "the badge's last line: " << badge->last();
  settle();
  EXPECT_TRUE(inserter->inserted.empty());
  EXPECT_FALSE(clipboard.has_value());
  EXPECT_EQ(badge->last(), "hide");
}

// Builds the service by hand because build() sets no `isEnabled`. While the switch is off the key
// is not claimed, and calling refreshRegistration again with the switch on is harmless.
TEST_F(VoiceInputServiceTest, TheSwitchRegistersTheHotKeyOnce) {
  bool enabled = false;
  transcriber = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, voicetest::texts({}));
  VoiceSession::Configuration configuration;
  configuration.clock = &clock;
  session = std::make_shared<VoiceSession>(std::move(configuration));
  VoiceInputService::Dependencies deps;
  deps.session = session;
  deps.badge = badge;
  deps.recorder = recorder;
  deps.inserter = inserter;
  deps.isEnabled = [&enabled] { return enabled; };
  service = std::make_unique<VoiceInputService>(std::move(deps), loop);
  service->refreshRegistration();
  EXPECT_FALSE(GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, false));
  enabled = true;
  service->refreshRegistration();
  service->refreshRegistration();
  // Sends a release, not a press, so the claim is checked without starting a dictation.
  EXPECT_TRUE(GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, true));
}

}  // namespace
}  // namespace brevanto
