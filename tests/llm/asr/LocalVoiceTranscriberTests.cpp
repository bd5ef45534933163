/*
 * Drives LocalVoiceTranscriber with a fake downloader, a fake decoder and a manual clock, so
 * refusals, error mapping, log wording and idle unloading are checked without weights or a
 * twelve-minute wait. Rig joins the parts: the transcriber gets a folder from the downloader and
 * hands it to a factory lambda, which keeps the new fake decoder where a test can steer it. That
 * decoder first exists during a successful transcription, so a test has to transcribe once before
 * it touches rig.decoder. One test pins the prompt context and the token budget by themselves. The
 * last one leaves the fakes and runs the real Qwen3ASRDecoder over a model folder written to a
 * temporary directory.
 */
#include "llm/asr/LocalVoiceTranscriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "llm/asr/Qwen3ASRDecoder.h"
#include "llm/asr/VoiceASRPrompt.h"
#include "platform/Log.h"
#include "tests/llm/fixtures/SpeechModel.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* modelID = "mlx-community/Qwen3-ASR-0.6B-8bit";

class FakeDownloader final : public Downloader {
 public:
  // The call is counted before it can throw, so a failed attempt shows in ensureCalls too. Success
  // reports full progress and sets present, as a finished download would. The check on progress
  // lets a caller pass an empty callback.
  fs::path ensureModel(const std::string&, const std::string&, const fs::path&, const DownloadProgress& progress) override {
    ++ensureCalls;
    if (failEnsure) throw std::runtime_error("disk went away");
    if (progress) progress(1.0);
    present = true;
    return folder;
  }
  bool hasLocalModel(const std::string&, const fs::path&) const override { return present; }

  fs::path folder = "/snapshot";
  std::atomic<bool> present{true};
  bool failEnsure = false;
  std::atomic<int> ensureCalls{0};
};

class FakeDecoder final : public VoiceDecoder {
 public:
  // The arguments are stored before the hook and the failures, so a test can read them even when
  // the call throws. The hook's stop request does not end the decode: the reply is still returned,
  // which leaves it to the transcriber to notice the cancellation.
  std::string decode(std::span<const float>, const std::string& context, std::int64_t maxTokens, float penalty,
                     std::stop_token stop) override {
    lastContext = context;
    lastBudget = maxTokens;
    lastPenalty = penalty;
    if (onDecode) onDecode(stop);
    if (failure == 1) throw VoiceDecoderError(VoiceDecoderError::Kind::loadFailed);
    if (failure == 2) throw std::runtime_error("tensor trouble");
    return reply;
  }
  void unload() override { ++unloads; }

  std::string reply = "你好";
  // 0 returns the reply, 1 throws the decoder's own loadFailed error, 2 throws a plain
  // runtime_error. The transcriber reports 1 as loadFailed and 2 as decodeFailed.
  int failure = 0;
  std::function<void(std::stop_token)> onDecode;
  std::string lastContext;
  std::int64_t lastBudget = 0;
  float lastPenalty = 0;
  // Atomic because the idle unload does not happen on the test's own thread, which has to poll for
  // it.
  std::atomic<int> unloads{0};
};

// Builds a clip of constant level; the transcriber logs 16000 samples as clipMs=1000, so the count
// divided by 16 is the length in milliseconds.
VoiceRequest request(std::size_t samples, std::uint64_t id = 7, std::vector<std::string> hotwords = {},
                     std::string before = "") {
  return VoiceRequest(id, VoiceClip(std::vector<float>(samples, 0.1f)), hotwords, std::move(before));
}

struct Rig {
  // The lambda captures this and writes to made and decoder, so a Rig has to stay where it was
  // built. 720s is the idle time after which the decoder is dropped.
  Rig() : transcriber(downloader, modelID, "/cache", "https://models.invalid", 720s, clock, [this](const fs::path& folder) {
            made.push_back(folder);
            decoder = std::make_shared<FakeDecoder>();
            return decoder;
          }) {}
  std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
  runtime::ManualClock clock;
  std::shared_ptr<FakeDecoder> decoder;
  // One entry for each decoder built, so its size tells a reused decoder from a new one.
  std::vector<fs::path> made;
  // Declared last on purpose: members are built in order and destroyed in reverse, so the
  // downloader, the clock and the list outlive the transcriber that uses them.
  LocalVoiceTranscriber transcriber;
};

TEST(VoiceASRPrompt, ContextAndBudget) {
  // The text before the cursor is trimmed and comes first, then a line feed, then the hot words
  // that are not empty. With nothing before the cursor the line feed goes too, and several hot
  // words are joined with 、.
  EXPECT_EQ(VoiceASRPrompt::context({"", "提示词", ""}, "  你好\n"), "你好\n提示词");
  EXPECT_EQ(VoiceASRPrompt::context({}, ""), "");
  EXPECT_EQ(VoiceASRPrompt::context({"甲", "乙"}, " "), "甲、乙");
  // The expected values fit 64 plus 12 for each second of audio. One second gives 76; 6400 samples
  // are 0.4 s, and 4.8 counts as 5, so 69; 60 s give 64 + 720 = 784; 300 s give 64 + 3600 = 3664.
  EXPECT_EQ(VoiceASRPrompt::maxTokens(16000, 16000), 76);
  EXPECT_EQ(VoiceASRPrompt::maxTokens(6400, 16000), 69);
  EXPECT_EQ(VoiceASRPrompt::maxTokens(960000, 16000), 784);
  EXPECT_EQ(VoiceASRPrompt::maxTokens(4800000, 16000), 3664);
  // A negative sample count with a rate of zero falls back to the bare 64.
  EXPECT_EQ(VoiceASRPrompt::maxTokens(-5, 0), 64);
}

TEST(LocalVoiceTranscriber, RefusalsBeforeAnyDecoder) {
  Rig rig;
  platform::ScopedLogCapture log;
  // With no weights present, the empty clip is still refused as tooShort, so the length is checked
  // before the weights. The log below holds just the noLocalWeights line, which shows that the
  // short clip is refused without a line in this category.
  rig.downloader->present = false;
  try {
    rig.transcriber.transcribe(request(0), {});
    FAIL();
  } catch (const VoiceError& e) {
    EXPECT_TRUE(e.is(VoiceError::Kind::tooShort));
  }
  try {
    rig.transcriber.transcribe(request(16000), {});
    FAIL();
  } catch (const VoiceError& e) {
    EXPECT_EQ(e.reason(), "noLocalWeights");
  }
  EXPECT_EQ(rig.downloader->ensureCalls, 0);  // nothing is downloaded
  EXPECT_THAT(log.messages("voice"),
              ElementsAre("local transcribe refused reason=noLocalWeights model=mlx-community/Qwen3-ASR-0.6B-8bit"));

  // The weights count as present now, yet ensureModel is still called and throws. The transcriber
  // turns that into loadFailed and keeps the original message in the log line.
  rig.downloader->present = true;
  rig.downloader->failEnsure = true;
  try {
    rig.transcriber.transcribe(request(16000), {});
    FAIL();
  } catch (const VoiceError& e) {
    EXPECT_EQ(e.reason(), "loadFailed");
  }
  EXPECT_THAT(log.messages("voice").back(), HasSubstr("local transcribe failed reason=loadFailed model=mlx-community/"
                                                      "Qwen3-ASR-0.6B-8bit error=disk went away"));
  // A token stopped before the call also ends in a VoiceError, and none of the four refused calls
  // leaves a decoder behind.
  std::stop_source cancelled;
  cancelled.request_stop();
  EXPECT_THROW(rig.transcriber.transcribe(request(16000), cancelled.get_token()), VoiceError);
  EXPECT_FALSE(rig.transcriber.hasDecoder());
}

TEST(LocalVoiceTranscriber, SuccessLogsAndPassesContextBudgetAndPenalty) {
  Rig rig;
  platform::ScopedLogCapture log;
  // The request keeps only the hot words that are not empty.
  EXPECT_EQ(rig.transcriber.transcribe(request(16000, 9, {"", "提示词"}, " 你好 "), {}), "你好");
  // The factory gets the folder that ensureModel returned, not the cache directory the transcriber
  // was built with.
  EXPECT_EQ(rig.made, std::vector<fs::path>{"/snapshot"});
  EXPECT_EQ(rig.decoder->lastContext, "你好\n提示词");
  EXPECT_EQ(rig.decoder->lastBudget, 76);
  EXPECT_FLOAT_EQ(rig.decoder->lastPenalty, 1.1f);
  const auto lines = log.messages("voice");
  ASSERT_EQ(lines.size(), 2u);
  // contextChars counts characters, not bytes: two for 你好, one line feed and three for 提示词 make 6,
  // while their UTF-8 form takes 16 bytes. The empty hot word is not counted.
  EXPECT_EQ(lines[0], "local transcribe start id=9 clipMs=1000 hotwords=1 contextChars=6 maxTokens=76");
  EXPECT_THAT(lines[1], HasSubstr("local transcribe done id=9 chars=2 durationMs="));
  EXPECT_EQ(rig.transcriber.id(), LLMBackendID::mlx);
}

TEST(LocalVoiceTranscriber, DecoderFailuresMapToReasons) {
  Rig rig;
  // This first success builds the decoder, without which rig.decoder would still be null below.
  rig.transcriber.transcribe(request(16000), {});
  platform::ScopedLogCapture log;
  rig.decoder->failure = 1;
  try {
    rig.transcriber.transcribe(request(16000, 3), {});
    FAIL();
  } catch (const VoiceError& e) {
    EXPECT_EQ(e.reason(), "loadFailed");
  }
  rig.decoder->failure = 2;
  try {
    rig.transcriber.transcribe(request(16000, 4), {});
    FAIL();
  } catch (const VoiceError& e) {
    EXPECT_EQ(e.reason(), "decodeFailed");
  }
  // Contains compares whole lines here, so the loadFailed line must end after the reason, while
  // the decodeFailed line carries the exception's text as well.
  EXPECT_THAT(log.messages("voice"), Contains("local transcribe failed id=3 reason=loadFailed"));
  EXPECT_THAT(log.messages("voice"), Contains("local transcribe failed id=4 reason=decodeFailed error=tensor trouble"));
  EXPECT_TRUE(rig.transcriber.hasDecoder());  // kept: the next transcription tries again
  EXPECT_EQ(rig.made.size(), 1u);
}

TEST(LocalVoiceTranscriber, IdleUnloadTwelveMinutesAfterTheLastSuccess) {
  Rig rig;
  platform::ScopedLogCapture log;
  rig.decoder = nullptr;
  rig.transcriber.transcribe(request(16000), {});
  // Kept apart because the later transcription replaces rig.decoder, and the unload count has to
  // be read from the first one.
  auto first = rig.decoder;
  // The timer must be asleep on the manual clock before the clock moves, or the 600 s might not
  // count against it.
  ASSERT_TRUE(rig.clock.waitForSleepers(1));
  rig.clock.advance(600s);
  rig.decoder->reply = "";  // an empty text is a success too
  EXPECT_EQ(rig.transcriber.transcribe(request(16000), {}), "");
  ASSERT_TRUE(rig.clock.waitForSleepers(1));
  // The second success at 600 s moves the deadline from 720 s to 600 + 720 = 1320 s. At 1319 s the
  // decoder must still be there, which also shows that the first timer did not fire at 720 s. One
  // more second reaches the deadline.
  rig.clock.advance(719s);
  ASSERT_TRUE(rig.clock.waitForSleepers(1));
  EXPECT_TRUE(rig.transcriber.hasDecoder());
  rig.clock.advance(1s);
  // The unload follows the clock's move on another thread, so the test polls for it, for roughly a
  // second at 2 ms a step, before it judges.
  for (int i = 0; i < 500 && rig.transcriber.hasDecoder(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(rig.transcriber.hasDecoder());
  EXPECT_EQ(first->unloads, 1);
  EXPECT_THAT(log.messages("voice"),
              Contains("local weights unloaded reason=idle model=mlx-community/Qwen3-ASR-0.6B-8bit"));
  // The next transcription makes a new decoder and logs no error.
  rig.transcriber.transcribe(request(16000), {});
  EXPECT_EQ(rig.made.size(), 2u);
  for (const auto& record : log.sink().records()) EXPECT_NE(record.level, platform::LogLevel::error);
}

TEST(LocalVoiceTranscriber, CancelledDecodeNeitherStampsNorArms) {
  Rig rig;
  rig.transcriber.transcribe(request(16000), {});  // the decoder exists, a timer is armed
  rig.transcriber.unload();
  EXPECT_FALSE(rig.transcriber.hasDecoder());
  std::stop_source stop;
  rig.transcriber.transcribe(request(16000), {});
  ASSERT_TRUE(rig.clock.waitForSleepers(1));
  rig.clock.advance(700s);
  // Set on the decoder that the call after unload built, since the earlier one is gone. The hook
  // requests the stop in the middle of decoding, and the fake still returns its text, so the
  // cancelled error has to come from the transcriber's own check.
  rig.decoder->onDecode = [&](std::stop_token) { stop.request_stop(); };
  try {
    rig.transcriber.transcribe(request(16000), stop.get_token());
    FAIL();
  } catch (const VoiceError& e) {
    EXPECT_TRUE(e.is(VoiceError::Kind::cancelled));
  }
  // The earlier success's timer still decides: 20 s more unloads.
  rig.clock.advance(20s);
  // The last success was at 0 s, so 700 + 20 s reach its 720 s deadline. Had the cancelled call at
  // 700 s counted as a use, the decoder would have stayed until 1420 s.
  for (int i = 0; i < 500 && rig.transcriber.hasDecoder(); ++i) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(rig.transcriber.hasDecoder());
}

TEST(LocalVoiceTranscriber, DownloadWeightsLogsAndRethrows) {
  Rig rig;
  platform::ScopedLogCapture log;
  double seen = 0;
  rig.transcriber.downloadWeights([&](double f) { seen = f; });
  EXPECT_EQ(seen, 1.0);
  rig.downloader->failEnsure = true;
  // Here the failure reaches the caller as a runtime_error, whereas transcribe turns the same
  // failure into a VoiceError. The empty callback is allowed.
  EXPECT_THROW(rig.transcriber.downloadWeights({}), std::runtime_error);
  const auto lines = log.messages("voice");
  // Two lines for each call: start and done, then start and failed.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "local weights download start model=mlx-community/Qwen3-ASR-0.6B-8bit");
  EXPECT_THAT(lines[1], HasSubstr("local weights download done model=mlx-community/Qwen3-ASR-0.6B-8bit durationMs="));
  EXPECT_EQ(lines[3], "local weights download failed model=mlx-community/Qwen3-ASR-0.6B-8bit error=disk went away");
  // Downloading builds no decoder; that is left to the first transcription.
  EXPECT_FALSE(rig.transcriber.hasDecoder());
  EXPECT_TRUE(rig.transcriber.hasLocalWeights());
}

// The real decoder over seeded folders: a planted model, a broken one.
TEST(Qwen3ASRDecoder, LoadsLazilyDecodesAndUnloads) {
  testing::TempDir dir;
  fixtures::SpeechModelSpec spec;
  spec.chain = fixtures::niHaoChain();
  fixtures::writeSpeechModel(dir.path() / "m", spec);
  SpeechLoadOptions options;
  options.threads = 2;
  Qwen3ASRDecoder decoder(dir.path() / "m", options);
  // Building the decoder reads no weights; the first decode does.
  EXPECT_FALSE(decoder.isLoaded());
  platform::ScopedLogCapture log;
  const std::vector<float> second(16000, 0.05f);
  EXPECT_EQ(decoder.decode(second, "", 76, 1.1f, {}), "你好");
  // A budget of zero is not an error: it gives an empty text and is logged with tokens=0.
  EXPECT_EQ(decoder.decode(second, "", 0, 1.1f, {}), "");
  EXPECT_THAT(log.messages("model"), ElementsAre("asr decode tokens=4 ceiling=76", "asr decode tokens=0 ceiling=0"));
  decoder.unload();
  EXPECT_FALSE(decoder.isLoaded());
  // Decoding after unload loads the model again. The clip is 300 s long, with the budget the
  // prompt rules give for that length.
  EXPECT_EQ(decoder.decode(std::vector<float>(300 * 16000, 0.05f), "", 3664, 1.1f, {}), "你好");

  fs::remove(dir.path() / "m" / "config.json");
  Qwen3ASRDecoder broken(dir.path() / "m", options);
  // The capture still holds the two decode lines from above; without clearing them the count below
  // would be 4.
  log.sink().clear();
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      broken.decode(second, "", 76, 1.1f, {});
      FAIL();
    } catch (const VoiceDecoderError& e) {
      EXPECT_EQ(e.kind(), VoiceDecoderError::Kind::loadFailed);
    }
  }
  ASSERT_EQ(log.messages("model").size(), 2u);  // each decode tries the load again
  EXPECT_THAT(log.messages("model")[0], HasSubstr("asr load failed error="));
}

}  // namespace
}  // namespace brevanto::llm
