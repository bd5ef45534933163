/*
 * Runs whole dictation turns through VoiceSession with fake transcribers, a fake polisher and a
 * clock moved by hand. After beginListening(), finishListening() takes the clip; its chunks are
 * recognised at the same time, joined in order and, where a polisher is set, polished. A turn ends
 * as inserted, cancelled or failed. A failure that can be retried keeps the clip in memory and in
 * the store's file, and retry() picks it up as a new turn. Tests read the outcome from events, log
 * lines and that file, and wait on the fakes instead of sleeping.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/voice/VoiceSession.h"
#include "platform/Log.h"
#include "platform/runtime/Clock.h"
#include "tests/core/voice/VoiceTestSupport.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using voicetest::Answer;
using voicetest::EventRecorder;
using voicetest::FakePolisher;
using voicetest::FakeTranscriber;
using voicetest::markedClip;
using voicetest::texts;

VoiceClip silentClip(std::int64_t frames) { return VoiceClip(std::vector<float>(static_cast<std::size_t>(frames), 0.0F)); }

// Members are destroyed from the bottom up, so the recorder and the session go before the clock,
// whose address the session holds, and before the temporary folder. Keep clock above session.
class VoiceSessionTest : public ::testing::Test {
 protected:
  void makeSession(std::shared_ptr<VoiceTranscriber> cloud, std::shared_ptr<VoiceTranscriber> local = nullptr,
                   std::shared_ptr<VoicePolisher> polisher = nullptr, bool withStore = true) {
    VoiceSession::Configuration config;
    config.cloud = std::move(cloud);
    config.local = std::move(local);
    config.polisher = std::move(polisher);
    config.clock = &clock;
    if (withStore) config.pendingStore = store;
    // The new session is built before this assignment destroys an earlier one, and a new recorder
    // then follows it. Calling makeSession() again on the same store acts out a restart.
    session = std::make_unique<VoiceSession>(std::move(config));
    recorder = std::make_unique<EventRecorder>(session->subscribe());
  }

  // One dictation of `clip`; waits for the turn to end and returns its end event.
  VoiceSessionEvent dictate(const VoiceClip& clip, std::optional<runtime::Clock::Duration> heldFor = std::nullopt,
                            const std::map<int, std::string>& pieces = {}) {
    // Ids count the turns of a session from 1, retries included, which is why tests can write them
    // out in expected events and log lines.
    const std::uint64_t id = session->beginListening();
    session->finishListening(clip, {"Xcode"}, "前文", heldFor, pieces);
    EXPECT_TRUE(recorder->waitForEnd(id)) << "turn " << id << " did not end";
    // A turn that didn't end has already been reported as a failure; the default event keeps the
    // caller from dereferencing nothing.
    return recorder->endOf(id) ? *recorder->endOf(id) : VoiceSessionEvent{};
  }

  VoiceSessionEvent retry() {
    // The id of the new turn is learned from the events that come after this count, so the session
    // must be quiet when this helper is called. A refused retry sends nothing and makes the wait
    // fail.
    const std::size_t before = recorder->events().size();
    session->retry({}, "");
    EXPECT_TRUE(recorder->waitForCount(before + 1));
    const std::uint64_t id = recorder->events().back().requestID;
    EXPECT_TRUE(recorder->waitForEnd(id));
    return recorder->endOf(id) ? *recorder->endOf(id) : VoiceSessionEvent{};
  }

  std::vector<std::string> voiceLog() const { return capture.messages("voice"); }

  platform::ScopedLogCapture capture;
  testing::TempDir dir;
  PendingVoiceStore store{dir.path() / "app" / "pending-dictation.wav"};
  runtime::ManualClock clock;
  std::unique_ptr<VoiceSession> session;
  std::unique_ptr<EventRecorder> recorder;
};

TEST_F(VoiceSessionTest, MisfiresAreCancelledWithoutErrorAndKeepNothing) {
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, "你好"}})));
  struct Case {
    const char* what;
    VoiceClip clip;
    std::optional<runtime::Clock::Duration> heldFor;
  };
  // A short held time makes a misfire even of a 5 s clip. Without one the length decides: 6,399
  // frames are 399.9 ms, just short of the limit. An empty clip is a misfire although it was held
  // for 2 s, and the 400 s clip shows that this check comes before the one for too long.
  const std::vector<Case> cases = {
      {"held 0.3 s, 5 s clip", silentClip(5 * 16000), 300ms},
      {"no held time, 0.3 s clip", silentClip(4800), std::nullopt},
      {"held 2 s, empty clip", silentClip(0), 2s},
      {"held 0.3 s, 400 s clip", silentClip(400 * 16000), 300ms},
      {"just under 0.4 s", silentClip(6399), std::nullopt},
  };
  for (const Case& c : cases) {
    const VoiceSessionEvent end = dictate(c.clip, c.heldFor);
    EXPECT_EQ(end.stage, VoiceStage::cancelled) << c.what;
    EXPECT_FALSE(end.error.has_value()) << c.what;
    EXPECT_FALSE(end.canRetry || end.emptyRecognition) << c.what;
  }
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "misfire id=").size(), cases.size());
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "misfire id=4 ").front(), "misfire id=4 ms=400000 heldMs=300");
}

TEST_F(VoiceSessionTest, LengthLimitsAreInclusive) {
  // Key -1 of the fake answers for silent chunks, the ones that carry no mark.
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{-1, "好"}})));
  EXPECT_EQ(dictate(silentClip(6400)).stage, VoiceStage::inserted) << "exactly 0.4 s";
  EXPECT_EQ(dictate(silentClip(4'800'000)).stage, VoiceStage::inserted) << "exactly 300 s";
  // Sixteen frames, one millisecond, over the limit. Sending the same clip again would fail the
  // same way, so it isn't kept.
  const VoiceSessionEvent tooLong = dictate(silentClip(4'800'016));
  EXPECT_EQ(tooLong.stage, VoiceStage::failed);
  ASSERT_TRUE(tooLong.error.has_value());
  EXPECT_TRUE(tooLong.error->is(VoiceError::Kind::tooLong));
  EXPECT_FALSE(tooLong.canRetry);
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "tooLong id=3").front(), "tooLong id=3 ms=300001");
}

TEST_F(VoiceSessionTest, EventsOfASuccessfulTurnAndItsLogLines) {
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, " 你好 "}})));
  const VoiceSessionEvent end = dictate(markedClip(1));
  EXPECT_EQ(recorder->stages(), (std::vector<std::string>{"1:listening", "1:transcribing", "1:inserted"}));
  EXPECT_EQ(end.transcript, "你好");
  EXPECT_EQ(end.text, "你好");
  EXPECT_EQ(session->currentStage(), VoiceStage::inserted);
  const std::vector<std::string> log = voiceLog();
  ASSERT_GE(log.size(), 2u);
  // Two seconds are 32,000 samples of two bytes plus a 44-byte WAV header, 64,044 in all.
  // contextChars counts the two characters of 前文, not its bytes.
  EXPECT_EQ(log[0], "request id=1 ms=2000 bytes=64044 hotwords=1 contextChars=2");
  EXPECT_TRUE(log[1].starts_with("transcribed id=1 viaCloud=true chars=2 latencyMs=")) << log[1];
}

TEST_F(VoiceSessionTest, ChunksAreRecognisedConcurrentlyAndJoinedInOrder) {
  auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({}));
  cloud->holdCalls();
  makeSession(cloud);
  const std::uint64_t id = session->beginListening();
  session->finishListening(markedClip(3), {}, "");
  ASSERT_TRUE(cloud->waitForCalls(3)) << "all three requests start before any answer";
  // Answered from last to first, so the right order must come from the chunk index. Pieces are
  // joined as they came and trimmed at the outer ends: the space after 乙 stays, the one before 甲
  // goes.
  cloud->release(2, std::string("丙"));
  cloud->release(1, std::string("乙 "));
  cloud->release(0, std::string(" 甲"));
  ASSERT_TRUE(recorder->waitForEnd(id));
  EXPECT_EQ(recorder->endOf(id)->text, "甲乙 丙");
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "chunked").front(), "chunked id=1 chunks=3 already=0 ms=124900");
}

TEST_F(VoiceSessionTest, AFailedChunkKeepsTheOthersForARetryThatSendsOnlyItAgain) {
  auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted,
                                                 texts({{0, "甲"}, {1, VoiceError::offline()}, {2, "丙"}}));
  makeSession(cloud);
  // Chunks 0 and 2 succeed and chunk 1 is offline. The turn fails, yet the clip and the two
  // finished texts are kept.
  const VoiceSessionEvent failed = dictate(markedClip(3));
  EXPECT_EQ(failed.stage, VoiceStage::failed);
  ASSERT_TRUE(failed.error.has_value());
  EXPECT_TRUE(failed.error->is(VoiceError::Kind::offline));
  EXPECT_TRUE(failed.canRetry);
  EXPECT_TRUE(session->hasPendingRetry());
  EXPECT_TRUE(std::filesystem::exists(store.fileURL()));
  EXPECT_TRUE(voicetest::linesStartingWith(voiceLog(), "failed id=1 ")
                  .front()
                  .starts_with("failed id=1 reason=offline chunksDone=2/3 retryable=true latencyMs="));

  // The second attempt fails again: it sends chunk 1 only, and the third
  // attempt still has chunks 0 and 2 from the first.
  const VoiceSessionEvent second = retry();
  EXPECT_EQ(second.stage, VoiceStage::failed);
  // Three calls come from the first turn and one from the retry, and chunk 1 is the one sent
  // twice.
  const std::vector<int> calls = cloud->calls();
  EXPECT_EQ(calls.size(), 4u);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), 2);
  // The new fake has an answer for chunk 1 alone, so 甲 and 丙 in the result must come from what was
  // kept.
  session->setTranscribers(
      std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{1, "乙"}})), nullptr);
  const VoiceSessionEvent third = retry();
  EXPECT_EQ(third.stage, VoiceStage::inserted);
  EXPECT_EQ(third.text, "甲乙丙");
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "retry id=3").front(), "retry id=3 chunks=3 alreadyDone=2");
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "pendingRetry released").back(),
            "pendingRetry released reason=<private>");
}

TEST_F(VoiceSessionTest, HostedFailureFallsBackToLocalAndSkipsThePolish) {
  auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted,
                                                 texts({{0, "甲"}, {1, VoiceError::offline()}}));
  // The fallback works per chunk: 甲 from the cloud stays, and the local transcriber is asked for
  // chunk 1 alone. With a local piece in it the text isn't polished, though a polisher is set.
  auto local = std::make_shared<FakeTranscriber>(LLMBackendID::mlx, texts({{1, "乙 "}}));
  auto polisher = std::make_shared<FakePolisher>([](const std::string& t) { return Answer(t + "。"); });
  makeSession(cloud, local, polisher);
  const VoiceSessionEvent end = dictate(markedClip(2));
  EXPECT_EQ(end.stage, VoiceStage::inserted);
  EXPECT_EQ(end.text, "甲乙");
  EXPECT_TRUE(polisher->requests().empty());
  EXPECT_EQ(local->calls(), std::vector<int>{1});
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "fallback").front(), "fallback id=1 reason=offline");
}

TEST_F(VoiceSessionTest, BothTranscribersFailingGivesTheLocalError) {
  // The offline cloud starts the fallback, so the error reported is that of the last transcriber
  // tried.
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, VoiceError::offline()}})),
              std::make_shared<FakeTranscriber>(LLMBackendID::mlx,
                                                texts({{0, VoiceError::backendFailed("modelMissing")}})));
  const VoiceSessionEvent end = dictate(markedClip(1));
  ASSERT_TRUE(end.error.has_value());
  EXPECT_EQ(end.error->description(), "backendFailed(modelMissing)");
}

TEST_F(VoiceSessionTest, HostedCancelledHasNoFallbackAndKeepsNothing) {
  auto local = std::make_shared<FakeTranscriber>(LLMBackendID::mlx, texts({{0, "甲"}}));
  // A cancel from the backend isn't a failure to work around, so the local transcriber isn't asked
  // and no clip is kept.
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, VoiceError::cancelled()}})), local);
  const VoiceSessionEvent end = dictate(markedClip(1));
  EXPECT_EQ(end.stage, VoiceStage::cancelled);
  EXPECT_FALSE(end.error || end.canRetry || end.emptyRecognition);
  EXPECT_TRUE(local->calls().empty());
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "cancelledByBackend").front(), "cancelledByBackend id=1");
}

TEST_F(VoiceSessionTest, TheFirstErrorToArriveWins) {
  // The outcome hangs on which error arrives first: offline fails the turn and keeps the clip,
  // cancelled ends it and keeps nothing. Chunk 1 is the offline one in both rounds, so the index
  // isn't what decides.
  for (const bool offlineFirst : {true, false}) {
    auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({}));
    cloud->holdCalls();
    makeSession(cloud);
    const std::uint64_t id = session->beginListening();
    session->finishListening(markedClip(2), {}, "");
    ASSERT_TRUE(cloud->waitForCalls(2));
    if (offlineFirst) {
      cloud->release(1, VoiceError::offline());
      // Without this wait the two answers could overtake each other on their threads.
      ASSERT_TRUE(cloud->waitForAnswers(1));
      cloud->release(0, VoiceError::cancelled());
    } else {
      cloud->release(0, VoiceError::cancelled());
      ASSERT_TRUE(cloud->waitForAnswers(1));
      cloud->release(1, VoiceError::offline());
    }
    ASSERT_TRUE(recorder->waitForEnd(id));
    const VoiceSessionEvent end = *recorder->endOf(id);
    if (offlineFirst) {
      EXPECT_EQ(end.stage, VoiceStage::failed);
      EXPECT_TRUE(end.error && end.error->is(VoiceError::Kind::offline));
      EXPECT_TRUE(session->hasPendingRetry());
    } else {
      EXPECT_EQ(end.stage, VoiceStage::cancelled);
      EXPECT_FALSE(session->hasPendingRetry());
    }
    session.reset();
    // A kept file would be restored by the session of the next round. The old session is destroyed
    // first, so it can't write the file again after this.
    store.clear();
  }
}

TEST_F(VoiceSessionTest, EmptyChunksAmongSeveral) {
  struct Case {
    const char* what;
    std::vector<int> silent;
    std::map<int, Answer> answers;
    VoiceStage stage;
    const char* text;
    bool kept;
  };
  // A blank answer means different things. For a chunk with sound, next to one with text, words
  // are missing, so the turn fails and can be retried. For a silent chunk nothing is missing and
  // the rest is inserted. If all chunks are blank there is nothing to insert, and the turn is
  // cancelled with emptyRecognition set.
  const std::vector<Case> cases = {
      {"blank chunk with sound", {}, {{0, "甲"}, {1, " \n"}}, VoiceStage::failed, "", true},
      {"blank silent chunk", {1}, {{0, "甲"}, {-1, " "}}, VoiceStage::inserted, "甲", false},
      {"every chunk blank", {}, {{0, ""}, {1, " "}}, VoiceStage::cancelled, "", false},
  };
  for (const Case& c : cases) {
    makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts(c.answers)));
    const VoiceSessionEvent end = dictate(markedClip(2, c.silent));
    EXPECT_EQ(end.stage, c.stage) << c.what;
    EXPECT_EQ(end.text.value_or(""), c.text) << c.what;
    EXPECT_EQ(session->hasPendingRetry(), c.kept) << c.what;
    if (c.stage == VoiceStage::failed) {
      EXPECT_EQ(end.error->description(), "backendFailed(emptyRecognitionChunk)") << c.what;
      // The retry sends the blank chunk again, and only it.
      auto again = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{1, "乙"}}));
      session->setTranscribers(again, nullptr);
      EXPECT_EQ(retry().text, "甲乙");
      EXPECT_EQ(again->calls(), std::vector<int>{1});
    }
    if (c.stage == VoiceStage::cancelled) {
      EXPECT_TRUE(end.emptyRecognition) << c.what;
    }
    session.reset();
    store.clear();
  }
}

TEST_F(VoiceSessionTest, OneEmptyChunkIsAnEmptyRecognition) {
  // With a single chunk there is no other text to save, so a blank answer ends the turn as
  // cancelled instead of failed.
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, "  "}})));
  const VoiceSessionEvent end = dictate(markedClip(1));
  EXPECT_EQ(end.stage, VoiceStage::cancelled);
  EXPECT_TRUE(end.emptyRecognition);
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "empty").front(), "empty id=1");
}

// A transcriber that fails with something that is no VoiceError.
class ThrowingTranscriber : public VoiceTranscriber {
 public:
  LLMBackendID id() const override { return LLMBackendID::hosted; }
  std::string transcribe(const VoiceRequest&, std::stop_token) override { throw std::runtime_error("socket"); }
};

TEST_F(VoiceSessionTest, AnErrorThatIsNoVoiceErrorIsRetryableAndReportedAsUnknown) {
  makeSession(std::make_shared<ThrowingTranscriber>());
  const VoiceSessionEvent end = dictate(markedClip(1));
  ASSERT_TRUE(end.error.has_value());
  // The exception's own text, "socket", doesn't reach the error; event and log line both say
  // unknown.
  EXPECT_EQ(end.error->description(), "backendFailed(unknown)");
  EXPECT_TRUE(end.canRetry);
  EXPECT_TRUE(voicetest::linesStartingWith(voiceLog(), "failed id=1 ").front().starts_with(
      "failed id=1 reason=unknown chunksDone=0/1 retryable=true"));
}

TEST(VoiceStage, BuiltFromExactlyItsRawValues) {
  for (const char* raw : {"idle", "listening", "transcribing", "polishing", "inserted", "cancelled", "failed"}) {
    const std::optional<VoiceStage> stage = voiceStageFromRawValue(raw);
    ASSERT_TRUE(stage) << raw;
    EXPECT_EQ(rawValue(*stage), raw);
  }
  EXPECT_FALSE(voiceStageFromRawValue("Idle"));
  EXPECT_FALSE(voiceStageFromRawValue(""));
}

TEST_F(VoiceSessionTest, NoTranscriberFailsRetryably) {
  // The turn gets as far as a finished recording before it fails, so the clip is kept and can be
  // retried once a transcriber has been set.
  makeSession(nullptr);
  const VoiceSessionEvent end = dictate(markedClip(1));
  ASSERT_TRUE(end.error.has_value());
  EXPECT_EQ(end.error->description(), "backendFailed(noTranscriber)");
  EXPECT_TRUE(end.canRetry);
  EXPECT_TRUE(session->hasPendingRetry());
}

TEST_F(VoiceSessionTest, AnEmptyRetryReleasesTheClipSoARestartRecordsAfresh) {
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, VoiceError::offline()}})));
  dictate(markedClip(1));
  ASSERT_TRUE(session->hasPendingRetry());
  // The kept clip now gives a blank answer. If it were kept any longer, the same fruitless retry
  // would be offered after a restart, so it is dropped from memory and disk.
  session->setTranscribers(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, ""}})), nullptr);
  const VoiceSessionEvent end = retry();
  EXPECT_EQ(end.stage, VoiceStage::cancelled);
  EXPECT_TRUE(end.emptyRecognition);
  EXPECT_FALSE(end.canRetry);
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "pendingRetry released").size(), 1U);
  // A restart finds nothing to retry.
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, "你好"}})));
  EXPECT_FALSE(session->hasPendingRetry());
}

TEST_F(VoiceSessionTest, CallerPiecesCountAsDoneAndOutOfRangeOnesAreDropped) {
  auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{1, "乙"}}));
  auto polisher = std::make_shared<FakePolisher>([](const std::string& t) { return Answer(t); });
  makeSession(cloud, nullptr, polisher);
  // Two chunks mean indexes 0 and 1, so 戊 at 5 is dropped. The blank at 1 isn't taken as text, and
  // that chunk is still sent to the cloud.
  const VoiceSessionEvent end = dictate(markedClip(2), std::nullopt, {{0, "甲"}, {5, "戊"}, {1, " "}});
  EXPECT_EQ(end.text, "甲乙");
  EXPECT_EQ(cloud->calls(), std::vector<int>{1}) << "the blank piece is recognised again";
  EXPECT_TRUE(polisher->requests().empty()) << "a caller's piece is not from the cloud";
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "chunked").front(), "chunked id=1 chunks=2 already=2 ms=65000");
}

TEST_F(VoiceSessionTest, PolishPerChunkUnderTheTimeLimit) {
  auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted,
                                                 texts({{0, "我明天去，我明天去 "}, {1, " 第二段"}, {2, "三点开会"}}));
  // The polisher sees trimmed pieces, so these comparisons have no spaces. The <1s> prefix makes
  // the fake answer after a second on the manual clock, and <hang> makes it give no answer.
  auto polisher = std::make_shared<FakePolisher>([](const std::string& t) -> Answer {
    if (t == "第二段") return std::string("<hang>");
    if (t == "三点开会") return std::string("<1s>四点开会。");
    return std::string("<1s>我明天去。");
  }, &clock);
  makeSession(cloud, nullptr, polisher);
  const std::uint64_t id = session->beginListening();
  session->finishListening(markedClip(3), {"Xcode"}, "前文");
  // Three race timers and the two polishes that answer after a second.
  ASSERT_TRUE(clock.waitForSleepers(5));
  // The sleepers must be counted before the clock moves, as one that began to wait later would
  // miss this second.
  clock.advance(1s);
  // Only the hanging polish's timer is left.
  ASSERT_TRUE(voicetest::waitForSleeperCount(clock, 1));
  recorder->drain();
  EXPECT_FALSE(recorder->endOf(id)) << "nothing ends before the time limit";
  // One second has already passed, so this step brings the clock to the time limit.
  clock.advance(VoicePolishBudget::timeout - 1s);
  ASSERT_TRUE(recorder->waitForEnd(id));
  const VoiceSessionEvent end = *recorder->endOf(id);
  EXPECT_EQ(end.transcript, "我明天去，我明天去  第二段三点开会");
  // The chunks are settled one by one. The first is polished, the second ran out of time and the
  // third was refused for turning 三点 into 四点, so those two fall back to their trimmed text.
  EXPECT_EQ(end.text, "我明天去。第二段三点开会");
  EXPECT_EQ(recorder->stages(),
            (std::vector<std::string>{"1:listening", "1:transcribing", "1:polishing", "1:inserted"}));
  const std::vector<std::string> log = voiceLog();
  EXPECT_EQ(voicetest::linesStartingWith(log, "polishDeclined").front(), "polishDeclined id=1 chunk=1");
  EXPECT_EQ(voicetest::linesStartingWith(log, "rejected").front(), "rejected id=1 chunk=2 reason=changedDetails");
  // The source count includes the two inner spaces of the joined transcript: 9 + 2 + 3 + 4 = 18.
  // The output is 5 + 3 + 4 = 12.
  EXPECT_TRUE(voicetest::linesStartingWith(log, "polishJoined")
                  .front()
                  .starts_with("polishJoined id=1 chunks=3 changed=true sourceChars=18 outputChars=12 latencyMs="));
  const std::vector<VoicePolishRequest> requests = polisher->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const VoicePolishRequest& request : requests) {
    EXPECT_NE(request.systemPrompt.find("Xcode"), std::string::npos);
    EXPECT_NE(request.systemPrompt.find("前文"), std::string::npos);
  }
}

TEST_F(VoiceSessionTest, DeclinedPolishJoinsTrimmedPieces) {
  auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, "甲 "}, {1, " 乙"}}));
  // With a polisher set, the pieces are trimmed one by one even when the polish fails. Without
  // one, the raw pieces are joined first, which leaves the spaces between them.
  auto failing = std::make_shared<FakePolisher>([](const std::string&) { return Answer(VoiceError::offline()); });
  makeSession(cloud, nullptr, failing);
  EXPECT_EQ(dictate(markedClip(2)).text, "甲乙");
  session->setPolisher(nullptr);
  EXPECT_EQ(dictate(markedClip(2)).text, "甲  乙") << "unpolished text keeps both inner spaces";
}

TEST_F(VoiceSessionTest, APreserveHookThatSaysNoStopsThePolish) {
  auto polisher = std::make_shared<FakePolisher>([](const std::string& t) { return Answer(t + "。"); });
  std::vector<std::pair<int, std::string>> seen;
  VoiceSession::Configuration config;
  config.cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, "甲"}, {1, "乙"}}));
  config.polisher = polisher;
  config.clock = &clock;
  // Saying no for chunk 1 stops the polish of both chunks, yet the recognised text is still
  // inserted.
  config.preserveRecognition = [&seen](int index, const std::string& text) {
    seen.emplace_back(index, text);
    return index != 1;
  };
  session = std::make_unique<VoiceSession>(std::move(config));
  recorder = std::make_unique<EventRecorder>(session->subscribe());
  EXPECT_EQ(dictate(markedClip(2)).text, "甲乙");
  EXPECT_TRUE(polisher->requests().empty());
  // The chunks are recognised at the same time, so the hook can see them in either order.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{0, "甲"}, {1, "乙"}}));
}

TEST_F(VoiceSessionTest, CancelDuringRecognitionEndsTheTurnForGood) {
  auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({}));
  cloud->holdCalls();
  makeSession(cloud);
  const std::uint64_t id = session->beginListening();
  session->finishListening(markedClip(2), {}, "");
  // Both calls are held without an answer, so the cancel lands in the middle of recognition.
  ASSERT_TRUE(cloud->waitForCalls(2));
  session->cancel();
  ASSERT_TRUE(recorder->waitForEnd(id));
  recorder->drain();
  EXPECT_EQ(recorder->stages(), (std::vector<std::string>{"1:listening", "1:transcribing", "1:cancelled"}));
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "cancelled id=1").front(), "cancelled id=1 at=transcribing");
  session->cancel();  // no live turn: nothing happens
  session.reset();    // joins the cancelled pipeline
  recorder->drain();
  // Still three events after the pipeline has been joined: a cancelled turn reports nothing more.
  EXPECT_EQ(recorder->events().size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
}

TEST_F(VoiceSessionTest, BeginListeningCancelsTheLiveTurnAndReleasesARetry) {
  auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, VoiceError::offline()}}));
  makeSession(cloud);
  EXPECT_EQ(session->beginListening(), 1u);
  // Starting again implies a cancel, and turn 1 ends before turn 2 reports that it is listening.
  EXPECT_EQ(session->beginListening(), 2u);
  recorder->waitForCount(3);
  EXPECT_EQ(recorder->stages(), (std::vector<std::string>{"1:listening", "1:cancelled", "2:listening"}));
  session->finishListening(markedClip(1), {}, "");
  ASSERT_TRUE(recorder->waitForEnd(2));
  ASSERT_TRUE(session->hasPendingRetry());

  // Held so that the retry, turn 3, is still running when turn 4 begins. The two calls waited for
  // below are the one from turn 2 and the one from the retry. Listening again gives up the running
  // retry together with the clip it was working on.
  cloud->holdCalls();
  session->retry({}, "");
  ASSERT_TRUE(cloud->waitForCalls(2));
  EXPECT_EQ(session->beginListening(), 4u);
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "pendingRetry released").size(), 1u);
}

TEST_F(VoiceSessionTest, CallsInTheWrongStateAreIgnored) {
  auto cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({}));
  cloud->holdCalls();
  makeSession(cloud);
  session->retry({}, "");  // nothing kept
  session->finishListening(markedClip(1), {}, "");  // not listening
  recorder->drain();
  EXPECT_TRUE(recorder->events().empty());

  const std::uint64_t id = session->beginListening();
  session->finishListening(markedClip(1), {}, "");
  ASSERT_TRUE(cloud->waitForCalls(1));
  session->finishListening(markedClip(1), {}, "");
  // A second release during transcription is logged and dropped. It starts no request, so the turn
  // ends with one call and three events.
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "release ignored").back(), "release ignored stage=transcribing");
  cloud->release(0, std::string("好"));
  ASSERT_TRUE(recorder->waitForEnd(id));
  EXPECT_EQ(cloud->calls().size(), 1u);
  EXPECT_EQ(recorder->events().size(), 3u);
}

TEST_F(VoiceSessionTest, RetryDuringALiveTurnIsRefused) {
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, VoiceError::offline()}})));
  dictate(markedClip(1));
  session->beginListening();
  recorder->drain();
  // Counted after a drain, so the listening event is already in and the later comparison sees just
  // what retry() adds.
  const std::size_t before = recorder->events().size();
  session->retry({}, "");
  recorder->drain();
  EXPECT_EQ(recorder->events().size(), before);
  EXPECT_EQ(session->currentStage(), VoiceStage::listening);
}

TEST_F(VoiceSessionTest, SubscriptionTickets) {
  makeSession(nullptr);
  // Tickets put the subscribers in order. Ticket 7 takes over from the first recorder; 5 comes
  // later with a lower number, so it is finished at once and 7 stays. Subscribing without a ticket
  // then replaces 7, and the newcomer sees just what happens from there on, here the cancel.
  EventRecorder seven(session->subscribe(7));
  EventRecorder five(session->subscribe(5));
  EXPECT_TRUE(five.finished());
  EXPECT_TRUE(recorder->finished()) << "the first subscriber was replaced";
  session->beginListening();
  ASSERT_TRUE(seven.waitForCount(1));
  EventRecorder eight(session->subscribe());
  EXPECT_TRUE(seven.finished());
  session->cancel();
  ASSERT_TRUE(eight.waitForCount(1));
  EXPECT_EQ(eight.stages(), std::vector<std::string>{"1:cancelled"});
}

TEST_F(VoiceSessionTest, AKeptClipOnDiskIsRestoredAndRetriedAsTurnOne) {
  // Saved before the session is built, because the session picks up a kept clip when it is
  // constructed.
  store.save(markedClip(1));
  makeSession(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, "你好"}})));
  EXPECT_TRUE(session->hasPendingRetry());
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "pendingRetry restored").front(),
            "pendingRetry restored from disk ms=2000");
  const VoiceSessionEvent end = retry();
  EXPECT_EQ(end.requestID, 1u);
  EXPECT_EQ(end.text, "你好");
  EXPECT_FALSE(session->hasPendingRetry());
  EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
}

TEST_F(VoiceSessionTest, AFailedWriteKeepsTheClipInMemory) {
  // The kept clip's folder is a file, so the write fails.
  dir.write("blocked", std::string_view("x"));
  VoiceSession::Configuration config;
  config.cloud = std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, VoiceError::quotaExhausted()}}));
  config.clock = &clock;
  config.pendingStore = PendingVoiceStore(dir.path() / "blocked" / "pending-dictation.wav");
  session = std::make_unique<VoiceSession>(std::move(config));
  recorder = std::make_unique<EventRecorder>(session->subscribe());
  // The failed write is logged but doesn't change the outcome: the turn can still be retried from
  // the clip in memory.
  const VoiceSessionEvent end = dictate(markedClip(1));
  EXPECT_TRUE(end.canRetry);
  EXPECT_TRUE(session->hasPendingRetry());
  EXPECT_EQ(voicetest::linesStartingWith(voiceLog(), "pendingRetry not written to disk: ").size(), 1u);
  session->setTranscribers(std::make_shared<FakeTranscriber>(LLMBackendID::hosted, texts({{0, "好"}})), nullptr);
  EXPECT_EQ(retry().text, "好");
}

}  // namespace
}  // namespace brevanto
