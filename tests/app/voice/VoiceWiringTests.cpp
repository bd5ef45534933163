/*
 * Runs the assembled voice input from hot key to inserted text, with a fake hosted service, a
 * small speech model written to a temporary directory, and fakes for badge, recorder and inserter.
 * build() wires these together and dictate() plays one recording turn; what follows arrives while
 * the test pumps the main loop, so results are awaited through pumpUntil(). The credential decides
 * whether the hosted side may be used, and the files on disk whether the local one can be. The
 * model state tests follow those files and the download.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/voice/VoiceWiring.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "tests/app/voice/VoiceFakes.h"
#include "llm/models/ModelPreset.h"
#include "platform/Log.h"
#include "tests/llm/fixtures/SpeechModel.h"
#include "tests/support/FakeAccessibility.h"
#include "tests/support/TempDir.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;

// Long words are 40 letters and take up an index too: learned(60, 0, 3) gives three of them, then
// 词3 to 词59.
std::vector<UserDictStore::LearnedWord> learned(std::size_t count, std::size_t longAt = 999, std::size_t longCount = 0) {
  std::vector<UserDictStore::LearnedWord> words;
  for (std::size_t i = 0; i < count; ++i) {
    UserDictStore::LearnedWord word;
    const bool isLong = i >= longAt && i < longAt + longCount;
    word.word = isLong ? std::string(40, 'a') : "词" + std::to_string(i);
    words.push_back(word);
  }
  return words;
}

// Long words are dropped before the cut to fifty; in the other order the three at the front would
// leave 47. So 词3 comes first and 词52, the fiftieth short word, last. The limit is inclusive: 32
// letters pass, 33 do not.
TEST(VoiceWiring, HotWordsAreTheFirstFiftyShortLearnedWords) {
  const std::vector<std::string> sixty = VoiceWiring::hotwords(learned(60, 0, 3));
  ASSERT_EQ(sixty.size(), 50U);
  EXPECT_EQ(sixty.front(), "词3");
  EXPECT_EQ(sixty.back(), "词52");
  const std::vector<std::string> twenty = VoiceWiring::hotwords(learned(20, 5, 1));
  EXPECT_EQ(twenty.size(), 19U);
  std::vector<UserDictStore::LearnedWord> edge(2);
  edge[0].word = std::string(32, 'a');
  edge[1].word = std::string(33, 'b');
  EXPECT_EQ(VoiceWiring::hotwords(edge), std::vector<std::string>{std::string(32, 'a')});
}

fakeendpoint::FakeHostedOptions serviceOptions() {
  fakeendpoint::FakeHostedOptions options;
  options.server.maxRequests = 50;
  return options;
}

namespace fs = std::filesystem;

// The model server for downloads: answers every request with `status`, or
// holds it until the transfer is cancelled.
class FakeModelServer final : public remote::RemoteChatTransport {
 public:
  remote::HttpResponse send(const remote::HttpRequest&, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    // Counted before the hold, so a test can wait until a request is being held.
    ++requests_;
    changed_.notify_all();
    if (!hold) return {404, "no such model"};
    // The predicate never holds, so a notification only puts the wait back to sleep and the stop
    // token is the one way out. Waiting with a stop token needs condition_variable_any.
    changed_.wait(lock, stop, [] { return false; });
    throw remote::TransportError(remote::TransportError::Kind::cancelled, 0, "cancelled");
  }
  bool hold = false;
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int requests_ = 0;
};

class VoiceWiringTest : public ::testing::Test {
 protected:
  // Has to match where the wiring looks below cacheDirectory, or a seeded model would count as
  // missing.
  fs::path snapshot() const { return models.path() / "models" / std::string(llm::VoiceModel::modelID); }
  void seedSpeechModel() {
    llm::fixtures::SpeechModelSpec spec;
    spec.chain = llm::fixtures::niHaoChain();
    llm::fixtures::writeSpeechModel(snapshot(), spec);
  }
  void build(std::string credential, std::shared_ptr<remote::RemoteChatTransport> transport = nullptr) {
    build(std::function<std::string()>([credential] { return credential; }), std::move(transport));
  }
  // An empty credential means signed out. Without a transport given, real HTTP goes to the fake
  // service; model downloads use modelServer in either case, so the invalid host name is never
  // looked up.
  void build(std::function<std::string()> credential, std::shared_ptr<remote::RemoteChatTransport> transport) {
    VoiceWiring::Sources sources;
    VoiceWiring::SpeechModelSource speech;
    speech.cacheDirectory = models.path();
    speech.hubCache = models.path() / "hub";
    speech.documentsCache = models.path() / "documents";
    speech.modelsBaseURL = "https://models.invalid";
    speech.transport = modelServer;
    sources.speechModel = speech;
    sources.credential = std::move(credential);
    sources.hostedBaseURL = [url = service.baseURL()] { return url; };
    sources.learnedWords = [] { return learned(3); };
    sources.transport = transport ? std::move(transport) : std::make_shared<remote::CurlChatTransport>();
    sources.service.badge = badge;
    sources.service.recorder = recorder;
    sources.service.inserter = inserter;
    wiring = std::make_unique<VoiceWiring>(std::move(sources), loop);
    static const auto tree = std::make_shared<testing::FakeAccessibilityTree>(
        R"({"focus": "entry", "nodes": [{"id": "entry", "role": "text", "pid": 42}]})");
    inserter->target.element = tree->focusedElement();
  }
  // The loop's own wait would sleep until the recording ceiling.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
    const auto limit = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < limit) {
      loop.runUntilIdle();
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // The false and true pair starts the recording, half a second is left for it to run, and the
  // last dispatch ends it. A failed ASSERT leaves only this function, so the calling test still
  // goes on to its own checks.
  void dictate() {
    GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, false);
    GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, true);
    ASSERT_TRUE(pumpUntil([&] { return recorder->recording; }, 5s));
    pumpUntil([] { return false; }, 500ms);
    GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, false);
  }

  bool settlesAt(const VoiceModelState& state) {
    return pumpUntil([&] { return wiring->modelState() == state; }, 5s);
  }

  testing::TempDir models;
  std::shared_ptr<FakeModelServer> modelServer = std::make_shared<FakeModelServer>();
  fakeendpoint::FakeHostedService service{serviceOptions()};
  runtime::MainLoop loop;
  std::shared_ptr<voicefakes::FakeBadge> badge = std::make_shared<voicefakes::FakeBadge>();
  std::shared_ptr<voicefakes::FakeRecorder> recorder = std::make_shared<voicefakes::FakeRecorder>();
  std::shared_ptr<voicefakes::FakeInserter> inserter = std::make_shared<voicefakes::FakeInserter>();
  // Declared last so that it is destroyed first, while the loop, the service and the model
  // directory it was built on are still there.
  std::unique_ptr<VoiceWiring> wiring;
};

TEST_F(VoiceWiringTest, SignedInTheHostedTranscriptArrivesPolished) {
  build(service.signInDirectly("user@example.com", "device-1", "Test"));
  dictate();
  ASSERT_TRUE(pumpUntil([&] { return !inserter->inserted.empty(); }, 10s));
  EXPECT_EQ(inserter->inserted, std::vector<std::string>{"今天天气不错。"});
  const std::vector<fakeendpoint::RecordedRequest> sent = service.server().requests();
  std::vector<std::string> paths;
  for (const auto& request : sent) paths.push_back(request.path);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/health"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/v1/audio/transcriptions"), 1);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "/v1/chat/completions"), 1);
  const auto transcription =
      std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.path == "/v1/audio/transcriptions"; });
  // The three learned words from build() must pass through the hot word selection and reach the
  // request body in order.
  EXPECT_NE(transcription->body.find("\"hotwords\":[\"词0\",\"词1\",\"词2\"]"), std::string::npos);
}

TEST_F(VoiceWiringTest, SignedOutWithoutTheModelNothingLeavesTheMachineAndTheClipIsKept) {
  build("");
  dictate();
  // retryPending() is the sign that the turn is over and its clip is kept for another press.
  ASSERT_TRUE(pumpUntil([&] { return wiring->service().retryPending(); }, 10s));
  EXPECT_EQ(service.server().requestCount(), 0U);
  EXPECT_TRUE(inserter->inserted.empty());
  EXPECT_TRUE(badge->last().starts_with("show 还没登录，去「设置 › 账号」登录一下。")) << badge->last();
  EXPECT_EQ(wiring->modelState(), VoiceModelState::missing());
  EXPECT_FALSE(wiring->localTranscriber()->hasDecoder());
}

TEST_F(VoiceWiringTest, SignedOutWithTheModelOnDiskTheDictationIsTranscribedOnDevice) {
  seedSpeechModel();
  platform::ScopedLogCapture log;
  build("");
  // The state settles while the loop runs; a dictation before it is ready could find no local
  // transcriber.
  ASSERT_TRUE(settlesAt(VoiceModelState::ready()));
  dictate();
  ASSERT_TRUE(pumpUntil([&] { return !inserter->inserted.empty(); }, 10s));
  EXPECT_EQ(inserter->inserted, std::vector<std::string>{"你好"});
  EXPECT_EQ(service.server().requestCount(), 0U);
  EXPECT_TRUE(wiring->localTranscriber()->hasDecoder());
  const std::vector<std::string> lines = log.messages("voice");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "voice transcribers hosted=false local=true"), lines.end());
}

// A sign-out made anywhere: the request in flight ends when the session is
// re-wired and the turn keeps its clip, saying to sign in; the press that
// follows (a retry of the kept clip) reads the stored credential, finds none
// and sends nothing, re-wired or not.
TEST_F(VoiceWiringTest, AfterASignOutTheTurnInFlightEndsWithItsClipKeptAndNothingMoreIsSent) {
  // Guarded by a mutex so that the credential can be read off the test's thread while the test
  // changes it.
  struct Stored {
    std::mutex mutex;
    std::string credential = "token-1";
  };
  auto stored = std::make_shared<Stored>();
  const auto signOut = [&stored] {
    std::lock_guard lock(stored->mutex);
    stored->credential.clear();
  };
  auto hosted = std::make_shared<FakeModelServer>();
  hosted->hold = true;
  build(
      [stored] {
        std::lock_guard lock(stored->mutex);
        return stored->credential;
      },
      hosted);
  dictate();
  // The warm-up and the transcription, both held.
  ASSERT_TRUE(pumpUntil([&] { return hosted->requests() == 2; }, 10s)) << hosted->requests();
  // The credential goes first: a re-wiring that still found token-1 could wire the hosted side
  // again.
  signOut();
  wiring->applyVoiceTranscribers();
  ASSERT_TRUE(pumpUntil([&] { return wiring->service().retryPending(); }, 10s)) << badge->last();
  EXPECT_TRUE(inserter->inserted.empty());
  EXPECT_TRUE(badge->last().starts_with("show 还没登录，去「设置 › 账号」登录一下。")) << badge->last();
  // Signed in again elsewhere and out again, this time without a re-wiring.
  {
    std::lock_guard lock(stored->mutex);
    stored->credential = "token-2";
  }
  // Wires the session with token-2, so after the next sign-out the wiring is stale and only the
  // credential read at the press can stop the request.
  wiring->applyVoiceTranscribers();
  signOut();
  GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, false);
  GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, true);
  pumpUntil([] { return false; }, 300ms);
  EXPECT_TRUE(wiring->service().retryPending());
  // Still the two from the first turn: neither the new wiring nor the retry sent one.
  EXPECT_EQ(hosted->requests(), 2);
}

TEST_F(VoiceWiringTest, SignedInTheLocalModelIsTheFallback) {
  seedSpeechModel();
  platform::ScopedLogCapture log;
  build(service.signInDirectly("user@example.com", "device-1", "Test"));
  ASSERT_TRUE(settlesAt(VoiceModelState::ready()));
  const std::vector<std::string> lines = log.messages("voice");
  EXPECT_EQ(lines.back(), "voice transcribers hosted=true local=true");
}

TEST_F(VoiceWiringTest, ModelStateFollowsTheDisk) {
  std::vector<VoiceModelState> seen;
  build("");
  wiring->setModelStateObserver([&](const VoiceModelState& state) { seen.push_back(state); });
  pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(wiring->modelState(), VoiceModelState::missing());
  seedSpeechModel();
  wiring->refreshModelState();
  ASSERT_TRUE(settlesAt(VoiceModelState::ready()));
  fs::remove(snapshot() / "config.json");
  wiring->refreshModelState();
  ASSERT_TRUE(settlesAt(VoiceModelState::missing()));
  // The check made after build() found nothing new, so the observer, which hears only of changes,
  // starts with ready.
  EXPECT_EQ(seen, (std::vector<VoiceModelState>{VoiceModelState::ready(), VoiceModelState::missing()}));
}

TEST_F(VoiceWiringTest, AFailedDownloadStaysShownUntilTheModelIsThere) {
  build("");
  pumpUntil([] { return false; }, 50ms);
  platform::ScopedLogCapture log;
  std::vector<double> fractions;
  wiring->downloadSpeechModel([&](double fraction) { fractions.push_back(fraction); });
  // Set within the call itself, before the loop has run.
  EXPECT_EQ(wiring->modelState(), VoiceModelState::downloading(0));
  // A second request while one runs starts nothing; nor does a presence check.
  wiring->downloadSpeechModel();
  wiring->refreshModelState();
  ASSERT_TRUE(pumpUntil([&] { return wiring->modelState().kind == VoiceModelState::Kind::failed; }, 5s));
  EXPECT_FALSE(wiring->modelState().reason.empty());
  // One line for two requests: the second one started no transfer that could fail as well.
  EXPECT_EQ(log.messages("model"), std::vector<std::string>{"voice model download failed"});
  wiring->cancelSpeechModelDownload();  // nothing runs: no change, no line
  EXPECT_EQ(log.messages("model").size(), 1U);
  // A check that finds no model must not wipe out the failure, or its reason would be gone before
  // it is read; only finding the model replaces it.
  wiring->refreshModelState();
  pumpUntil([] { return false; }, 50ms);
  EXPECT_EQ(wiring->modelState().kind, VoiceModelState::Kind::failed);
  seedSpeechModel();
  wiring->refreshModelState();
  EXPECT_TRUE(settlesAt(VoiceModelState::ready()));
}

TEST_F(VoiceWiringTest, ACancelledDownloadReturnsQuietlyToMissing) {
  modelServer->hold = true;
  build("");
  pumpUntil([] { return false; }, 50ms);
  platform::ScopedLogCapture log;
  wiring->downloadSpeechModel();
  pumpUntil([] { return false; }, 50ms);
  wiring->cancelSpeechModelDownload();
  // The state changes within the call. The held transfer ends on its own thread with a cancelled
  // error, and the 200 ms that follow show that this late end does not turn the state into failed.
  EXPECT_EQ(wiring->modelState(), VoiceModelState::missing());
  pumpUntil([] { return false; }, 200ms);
  EXPECT_EQ(wiring->modelState(), VoiceModelState::missing());
  EXPECT_EQ(log.messages("model"), std::vector<std::string>{"voice model download cancelled"});
  // A new download may start at once; the wiring goes with a transfer held.
  wiring->downloadSpeechModel();
  EXPECT_EQ(wiring->modelState(), VoiceModelState::downloading(0));
  // Destruction has to stop the held transfer: send() leaves only through its stop token and would
  // otherwise wait for ever.
  wiring.reset();
}

}  // namespace
}  // namespace brevanto
