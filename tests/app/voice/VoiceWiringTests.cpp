#include <gtest/gtest.h>

#include <thread>

#include "app/voice/VoiceWiring.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "tests/app/voice/VoiceFakes.h"
#include "tests/support/FakeAccessibility.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;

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

class VoiceWiringTest : public ::testing::Test {
 protected:
  void build(std::string credential) {
    VoiceWiring::Sources sources;
    sources.credential = [credential] { return credential; };
    sources.hostedBaseURL = service.baseURL();
    sources.learnedWords = [] { return learned(3); };
    sources.transport = std::make_shared<remote::CurlChatTransport>();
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
  void dictate() {
    GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, false);
    GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, true);
    ASSERT_TRUE(pumpUntil([&] { return recorder->recording; }, 5s));
    pumpUntil([] { return false; }, 500ms);
    GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, false);
  }

  fakeendpoint::FakeHostedService service{serviceOptions()};
  runtime::MainLoop loop;
  std::shared_ptr<voicefakes::FakeBadge> badge = std::make_shared<voicefakes::FakeBadge>();
  std::shared_ptr<voicefakes::FakeRecorder> recorder = std::make_shared<voicefakes::FakeRecorder>();
  std::shared_ptr<voicefakes::FakeInserter> inserter = std::make_shared<voicefakes::FakeInserter>();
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
  EXPECT_NE(transcription->body.find("\"hotwords\":[\"词0\",\"词1\",\"词2\"]"), std::string::npos);
}

TEST_F(VoiceWiringTest, SignedOutNothingLeavesTheMachineAndTheClipIsKept) {
  build("");
  dictate();
  ASSERT_TRUE(pumpUntil([&] { return wiring->service().retryPending(); }, 10s));
  EXPECT_EQ(service.server().requestCount(), 0U);
  EXPECT_TRUE(inserter->inserted.empty());
  EXPECT_EQ(wiring->modelState(), VoiceModelState::missing());
}

}  // namespace
}  // namespace brevanto
