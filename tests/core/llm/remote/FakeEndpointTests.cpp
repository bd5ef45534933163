#include <gtest/gtest.h>

#include <chrono>

#include "core/llm/CompletionPrompt.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "platform/Log.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::remote {
namespace {

using fakeendpoint::FakeEndpointOptions;
using fakeendpoint::FakeEndpointServer;
using namespace std::chrono_literals;

HttpRequest chat(const FakeEndpointServer& server, std::string_view key = "") {
  HttpRequest request;
  request.url = server.baseURL() + "/v1/chat/completions?trace=1";
  if (!key.empty()) request.headers = {{"Authorization", "Bearer " + std::string(key)}};
  request.body = R"({"model":"m","messages":[],"reasoning_effort":"none"})";
  return request;
}

TEST(FakeEndpoint, ModesAndRecording) {
  CurlChatTransport transport;
  FakeEndpointOptions bearer;
  bearer.requiredBearer = "sk-right";
  FakeEndpointServer guarded(bearer);
  EXPECT_EQ(transport.send(chat(guarded, "sk-wrong")).status, 401);
  EXPECT_EQ(transport.send(chat(guarded)).status, 401);
  EXPECT_EQ(transport.send(chat(guarded, "sk-right")).status, 200);
  const auto recorded = guarded.requests();
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[2].query, "trace=1");
  EXPECT_EQ(recorded[2].path, "/v1/chat/completions");

  FakeEndpointOptions notFound;
  notFound.notFoundMode = true;
  FakeEndpointServer missing(notFound);
  EXPECT_EQ(transport.send(chat(missing, "sk-right")).status, 404);

  FakeEndpointOptions rejecting;
  rejecting.rejectReasoningEffort = true;
  FakeEndpointServer strict(rejecting);
  EXPECT_EQ(transport.send(chat(strict)).status, 400);
  HttpRequest plain = chat(strict);
  plain.body = R"({"model":"m","messages":[]})";
  EXPECT_EQ(transport.send(plain).status, 200);
}

TEST(FakeEndpoint, StopsByItselfAfterItsRequestsAndItsLifetime) {
  CurlChatTransport transport;
  FakeEndpointOptions few;
  few.maxRequests = 2;
  FakeEndpointServer bounded(few);
  transport.send(chat(bounded));
  transport.send(chat(bounded));
  EXPECT_THROW(transport.send(chat(bounded)), TransportError);
  EXPECT_EQ(bounded.requestCount(), 2u);

  FakeEndpointOptions brief;
  brief.lifetime = 50ms;
  FakeEndpointServer shortLived(brief);
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (shortLived.isRunning() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(shortLived.isRunning());
}

// The correction pass's calls end to end: the real prompts, the real JSON and
// the real transport against the toy model.
TEST(FakeEndpoint, ToyModelAnswersTheSharedPromptsEndToEnd) {
  FakeEndpointOptions toy;
  toy.toyModel = true;
  FakeEndpointServer server(toy);
  RemoteLLMProvider::Options options;
  options.config = RemoteLLMConfig{server.baseURL(), "toy", ""};
  RemoteLLMProvider provider(std::move(options));
  platform::ScopedLogCapture capture;

  const CorrectionRequest correction(1, "周末安排", "tamkmbtmlwojxiifj", "他明天来我加吃饭", "ta ming tian lai wo jia chi fan",
                                     std::nullopt, "");
  EXPECT_EQ(provider.correct(correction)->text, "他明天来我家吃饭");

  RankingRequest ranking;
  ranking.requestID = 2;
  ranking.precedingContext = "她们都来了";
  ranking.rawPinyin = "tamf";
  ranking.candidates = {{"他们", 0, {}}, {"她们", 0, {}}};
  EXPECT_EQ(provider.rank(ranking)->bestIndex, 1);

  EXPECT_EQ(provider.polish(PolishRequest{3, "我们明天见面吧", "", "", "改写得正式", {}, 64}), "我们明天见面吧。");
  EXPECT_EQ(provider.complete(CompletionRequest{4, "我今天有点", "", 16}), "一下");
  for (const std::string_view category : {"model", "rank", "polish"}) {
    for (const std::string& line : capture.messages(category)) EXPECT_NE(line.find("status=ok"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace brevanto::remote
