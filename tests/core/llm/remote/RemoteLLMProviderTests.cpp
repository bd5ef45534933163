#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <nlohmann/json.hpp>

#include "core/llm/CompletionPrompt.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "platform/Log.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Task.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::remote {
namespace {

using fakeendpoint::FakeEndpointOptions;
using fakeendpoint::FakeEndpointServer;
using fakeendpoint::ScriptedReply;
using Behaviour = ScriptedReply::Behaviour;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "sk-secret-0123456789";

RankingRequest rankingRequest(std::vector<std::string> texts) {
  RankingRequest request;
  request.requestID = 7;
  request.precedingContext = "我们周末";
  request.rawPinyin = "tamf";
  request.pinyin = "ta men";
  for (std::string& text : texts) request.candidates.push_back(NBestCandidate{std::move(text), 0.0, {}});
  return request;
}

class ThrowingTransport final : public RemoteChatTransport {
 public:
  HttpResponse send(const HttpRequest&, std::stop_token) override {
    throw TransportError(TransportError::Kind::other, 0, "socket pool exhausted");
  }
};

// Nothing listens at the address for the first `refusals` requests, then
// the real transport answers.
class RefusingTransport final : public RemoteChatTransport {
 public:
  RefusingTransport(std::shared_ptr<RemoteChatTransport> then, int refusals)
      : then_(std::move(then)), refusals_(refusals) {}
  HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
    if (refusals_-- > 0) throw TransportError(TransportError::Kind::urlError, 7, "Connection refused");
    return then_->send(request, std::move(stop));
  }

 private:
  std::shared_ptr<RemoteChatTransport> then_;
  std::atomic<int> refusals_;
};

class RemoteProviderTest : public ::testing::Test {
 protected:
  explicit RemoteProviderTest(FakeEndpointOptions options = {}) : server(std::move(options)) {}

  RemoteLLMProvider::Options options() {
    RemoteLLMProvider::Options o;
    o.config = RemoteLLMConfig{server.baseURL(), " toy ", std::string(kKey)};
    o.transport = transport;
    o.clock = &clock;
    o.onReasoningEffortRejected = [this] { ++latchCallbacks; };
    return o;
  }
  std::unique_ptr<RemoteLLMProvider> provider(RemoteLLMProvider::Options o) {
    return std::make_unique<RemoteLLMProvider>(std::move(o));
  }
  std::unique_ptr<RemoteLLMProvider> provider() { return provider(options()); }
  json body(std::size_t index) const { return json::parse(server.requests().at(index).body); }
  // The status token of the last line of `category`.
  std::string lastStatus(std::string_view category) const {
    const auto lines = capture.messages(category);
    if (lines.empty()) return "(none)";
    const std::string& line = lines.back();
    const std::size_t at = line.find("status=") + 7;
    return line.substr(at, line.find(' ', at) - at);
  }

  FakeEndpointServer server;
  std::shared_ptr<CurlChatTransport> transport = std::make_shared<CurlChatTransport>();
  runtime::ManualClock clock;
  std::atomic<int> latchCallbacks{0};
  platform::ScopedLogCapture capture;
};

TEST_F(RemoteProviderTest, GoldenRankRequestAndReplyParsing) {
  auto remote = provider();
  server.enqueue(ScriptedReply::chat("2"));
  EXPECT_EQ(remote->rank(rankingRequest({"他们", "她们", "它们"})), (RankingResult{1, std::nullopt}));
  const json sent = body(0);
  EXPECT_EQ(sent["model"], "toy");
  EXPECT_EQ(sent["temperature"], 0);
  EXPECT_EQ(sent["max_tokens"], 1032);
  EXPECT_EQ(sent["stream"], false);
  EXPECT_EQ(sent["reasoning_effort"], "none");
  ASSERT_EQ(sent["messages"].size(), 2u);
  EXPECT_EQ(sent["messages"][0]["role"], "system");
  EXPECT_EQ(sent["messages"][0]["content"], CorrectionPromptBuilder::foundationModelsRankingInstructions(3));
  EXPECT_EQ(sent["messages"][1]["content"], CorrectionPromptBuilder().rankingPrompt(rankingRequest({"他们", "她们", "它们"})));
  ASSERT_EQ(server.requestCount(), 1u);
  const auto request = server.requests()[0];
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(*request.header("authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(capture.messages("rank").back().substr(0, 40), "remote rank requestID=7 status=ok latenc");

  // Replies and the index they give, for three candidates.
  const std::pair<std::string_view, std::optional<std::int64_t>> replies[] = {
      {"答案是 3 号", 2}, {"1. 他们明天来", 0}, {"0", std::nullopt}, {"4", std::nullopt},
      {"２", std::nullopt}, {"二", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"2 or 3", std::nullopt}, {"error 5xx at line 2", std::nullopt}, {"12a3", std::nullopt}};
  for (const auto& [reply, index] : replies) {
    server.enqueue(ScriptedReply::chat(reply));
    const auto result = remote->rank(rankingRequest({"他们", "她们", "它们"}));
    EXPECT_EQ(result ? std::optional(result->bestIndex) : std::nullopt, index) << reply;
  }
}

TEST_F(RemoteProviderTest, FirstIntegerIsCheckedAgainstOverflow) {
  EXPECT_EQ(RemoteLLMProvider::firstInteger("12a3"), 12);
  EXPECT_EQ(RemoteLLMProvider::firstInteger("x 9223372036854775807"), INT64_MAX);
  EXPECT_EQ(RemoteLLMProvider::firstInteger("9223372036854775808"), std::nullopt);
  EXPECT_EQ(RemoteLLMProvider::firstInteger("99999999999999999999 1"), std::nullopt);
  EXPECT_EQ(RemoteLLMProvider::firstInteger("没有"), std::nullopt);
  EXPECT_EQ(RemoteLLMProvider::firstInteger("0"), 0);
}

TEST_F(RemoteProviderTest, RequestBuilderHeadersAndBudgets) {
  const RemoteLLMConfig keyless{server.baseURL() + "/v1/chat/completions", "\tqwen ", " \n "};
  const auto request = RemoteLLMProvider::makeURLRequest(keyless, {{"user", "x"}}, 8, std::nullopt);
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->url, server.baseURL() + "/v1/chat/completions");
  EXPECT_EQ(request->header("authorization"), nullptr);
  EXPECT_EQ(*request->header("content-type"), "application/json");
  EXPECT_EQ(request->timeout, std::chrono::seconds(15));
  EXPECT_EQ(json::parse(request->body)["model"], "qwen");
  // A budget near the top of the range saturates instead of wrapping.
  const auto huge = RemoteLLMProvider::makeURLRequest(keyless, {}, INT64_MAX - 10, std::nullopt);
  EXPECT_EQ(json::parse(huge->body)["max_tokens"].get<std::int64_t>(), INT64_MAX);
  EXPECT_EQ(RemoteLLMProvider::makeURLRequest(RemoteLLMConfig{"nope", "m", ""}, {}, 8, std::nullopt), std::nullopt);
  EXPECT_EQ(RemoteLLMProvider::makeRuvoRankRequest(RemoteLLMConfig{"nope", "m", ""}, rankingRequest({"a"})), std::nullopt);
}

TEST_F(RemoteProviderTest, CorrectPolishAndCompleteSendTheSharedPrompts) {
  auto remote = provider();
  CorrectionRequest correction(3, "周末安排", "tamkmbtmlwojxiifj", "他明天来我加吃饭", "ta ming tian lai wo jia chi fan",
                               std::nullopt, "");
  server.enqueue(ScriptedReply::chat("他明天来我家吃饭"));
  EXPECT_EQ(remote->correct(correction), (CorrectionResult{"他明天来我家吃饭", LLMBackendID::remote}));
  const json sent = body(0);
  const CorrectionPromptBuilder builder;
  ASSERT_EQ(sent["messages"].size(), 2 + 2 * builder.fewShots.size());
  EXPECT_EQ(sent["messages"][0]["content"], builder.systemInstructions);
  EXPECT_EQ(sent["messages"][1]["content"], builder.fewShots[0].user);
  EXPECT_EQ(sent["messages"][2]["role"], "assistant");
  EXPECT_EQ(sent["messages"].back()["content"], builder.userPrompt(correction, false));
  EXPECT_EQ(sent["max_tokens"], correction.maxNewTokens + 1024);

  PolishRequest polish{9, "我们明天见面吧", "前文", "后文", "改得正式", {{"原句:好的\n改写:", "好的。"}}, 64};
  server.enqueue(ScriptedReply::chat(" 我们明天见面。 "));
  EXPECT_EQ(remote->polish(polish), "我们明天见面。");
  const json polished = body(1);
  ASSERT_EQ(polished["messages"].size(), 4u);
  EXPECT_EQ(polished["messages"][0]["content"], "改得正式");
  EXPECT_EQ(polished["messages"][3]["content"], "原句:我们明天见面吧\n改写:");
  EXPECT_EQ(polished["max_tokens"], 1088);

  std::string longContext;
  for (int i = 0; i < 300; ++i) longContext += i < 180 ? "旧" : "新";
  CompletionRequest completion{11, "我今天有点", longContext, 16};
  server.enqueue(ScriptedReply::chat("不舒服"));
  EXPECT_EQ(remote->complete(completion), "不舒服");
  const json completed = body(2);
  ASSERT_EQ(completed["messages"].size(), 10u);
  EXPECT_EQ(completed["messages"][0]["content"], CompletionPrompt::systemInstructions);
  EXPECT_EQ(completed["messages"][1]["content"], "已输入:我今天有点\n续写:");
  EXPECT_EQ(completed["messages"][9]["content"], "上文:" + std::string(std::string_view(longContext).substr(180 * 3)) +
                                                     "\n已输入:我今天有点\n续写:");
  EXPECT_NE(capture.messages("polish").back().find("contextChars=120 maxTokens=16"), std::string::npos);

  // Empty texts decline without a request.
  EXPECT_EQ(remote->polish(PolishRequest{}), std::nullopt);
  EXPECT_EQ(remote->complete(CompletionRequest{}), std::nullopt);
  EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(RemoteProviderTest, TheHostedRelayMasksPreEnglishBaAndNeverSendsReasoningEffort) {
  RemoteLLMProvider::Options o = options();
  o.id = LLMBackendID::hosted;
  o.reasoningEffortRejected = true;
  auto hosted = provider(std::move(o));
  CorrectionRequest correction(1, "", "ba", "你看吧PPT", std::nullopt, std::nullopt, "");
  EXPECT_EQ(hosted->correct(correction)->backend, LLMBackendID::remote);
  const json sent = body(0);
  EXPECT_FALSE(sent.contains("reasoning_effort"));
  EXPECT_EQ(sent["messages"].back()["content"], CorrectionPromptBuilder().userPrompt(correction, true));
}

TEST_F(RemoteProviderTest, StatusTokens) {
  auto remote = provider();
  const auto status = [&](ScriptedReply reply) {
    server.enqueue(std::move(reply));
    remote->rank(rankingRequest({"a", "b"}));
    return lastStatus("rank");
  };
  EXPECT_EQ(status(ScriptedReply::chat("1")), "ok");
  EXPECT_EQ(status(ScriptedReply::chat("  \n")), "emptyContent");
  EXPECT_EQ(status(ScriptedReply::withStatus(200, R"({"choices":[{"message":{"content":null}}]})")), "emptyContent");
  EXPECT_EQ(status(ScriptedReply::withStatus(200, R"({"choices":[{"message":{"content":["1"]}}]})")), "undecodable");
  EXPECT_EQ(status(ScriptedReply::withStatus(200, "<html>")), "undecodable");
  EXPECT_EQ(status(ScriptedReply::withStatus(500, "{}")), "http500");
  ScriptedReply redirect = ScriptedReply::withStatus(302);
  redirect.headers = {{"Location", "http://127.0.0.1:1/"}};
  EXPECT_EQ(status(redirect), "http302");
  ScriptedReply closed;
  closed.behaviour = Behaviour::closeWithoutAnswer;
  // A reused connection that dies unanswered is retried once on a fresh one.
  server.enqueue(closed);
  EXPECT_EQ(status(closed), "urlError52");

  RemoteLLMProvider::Options o = options();
  o.transport = std::make_shared<ThrowingTransport>();
  provider(o)->rank(rankingRequest({"a"}));
  EXPECT_EQ(lastStatus("rank"), "transportError");
  o.config.baseURL = "http://127.0.0.1:1";
  o.transport = transport;
  provider(o)->rank(rankingRequest({"a"}));
  EXPECT_EQ(lastStatus("rank"), "urlError7");

  // A key that would split the header line never leaves the process.
  o.config = RemoteLLMConfig{server.baseURL(), "toy", "sk\r\nX-Injected: 1"};
  const std::size_t before = server.requestCount();
  EXPECT_EQ(provider(o)->rank(rankingRequest({"a"})), std::nullopt);
  EXPECT_EQ(lastStatus("rank"), "badURL");
  EXPECT_EQ(server.requestCount(), before);
}

TEST_F(RemoteProviderTest, ATimeOutReturnsPromptlyAndClosesTheConnection) {
  auto remote = provider();
  ScriptedReply hang;
  hang.behaviour = Behaviour::hangUntilDisconnect;
  server.enqueue(hang);
  auto call = runtime::spawn([&] { return remote->rank(rankingRequest({"a", "b"})); });
  ASSERT_TRUE(server.waitForRequests(1));
  ASSERT_TRUE(clock.waitForSleepers(1));
  const auto advanced = std::chrono::steady_clock::now();
  clock.advance(RemoteLLMProvider::defaultRankTimeout);
  EXPECT_EQ(call.get(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - advanced, 50ms);
  EXPECT_EQ(lastStatus("rank"), "timeout");
  EXPECT_TRUE(server.waitForDisconnects(1, 1s));
}

TEST_F(RemoteProviderTest, ACancelledCallEndsAsCancelled) {
  auto remote = provider();
  ScriptedReply hang;
  hang.behaviour = Behaviour::hangUntilDisconnect;
  server.enqueue(hang);
  auto call = runtime::spawn([&] { return remote->polish(PolishRequest{1, "文本", "", "", "s", {}, 10}); });
  ASSERT_TRUE(server.waitForRequests(1));
  call.cancel();
  EXPECT_EQ(call.get(), std::nullopt);
  EXPECT_EQ(lastStatus("polish"), "cancelled");
  EXPECT_TRUE(server.waitForDisconnects(1, 1s));
}

TEST_F(RemoteProviderTest, PersistentFailureFollowsAuthorisationAndNotFound) {
  auto remote = provider();
  const auto answer = [&](int status) {
    server.enqueue(status == 200 ? ScriptedReply::chat("1") : ScriptedReply::withStatus(status, "{}"));
    remote->rank(rankingRequest({"a"}));
  };
  EXPECT_EQ(remote->availability(), LLMProviderAvailability::ready());
  answer(401);
  EXPECT_EQ(remote->availability(), LLMProviderAvailability::unavailable("unauthorized"));
  EXPECT_EQ(remote->lifecycle(), LLMModelLifecycle::failed("unauthorized"));
  answer(500);
  EXPECT_EQ(remote->persistentFailure(), "unauthorized");
  answer(404);
  EXPECT_EQ(remote->persistentFailure(), "notFound");
  answer(403);
  EXPECT_EQ(remote->persistentFailure(), "unauthorized");
  answer(200);
  EXPECT_EQ(remote->availability(), LLMProviderAvailability::ready());
  EXPECT_EQ(remote->lifecycle(), LLMModelLifecycle(LLMModelLifecycle::Kind::ready));
  answer(404);
  server.enqueue(ScriptedReply::withStatus(200, "not json"));
  remote->rank(rankingRequest({"a"}));
  EXPECT_EQ(remote->persistentFailure(), std::nullopt);  // an undecodable 200 also clears it

  // An endpoint nobody answers at cannot work, whatever else it said last;
  // its next answer, even a failure, ends that.
  RemoteLLMProvider::Options o = options();
  o.transport = std::make_shared<RefusingTransport>(transport, 2);
  auto refused = provider(o);
  refused->rank(rankingRequest({"a"}));
  EXPECT_EQ(refused->availability(), LLMProviderAvailability::unavailable("unreachable"));
  EXPECT_EQ(refused->lifecycle(), LLMModelLifecycle::failed("unreachable"));
  refused->rank(rankingRequest({"a"}));
  EXPECT_EQ(refused->persistentFailure(), "unreachable");
  server.enqueue(ScriptedReply::withStatus(500, "{}"));
  refused->rank(rankingRequest({"a"}));
  EXPECT_EQ(refused->availability(), LLMProviderAvailability::ready());
}

TEST_F(RemoteProviderTest, UnconfiguredProvidersDeclineWithoutARequest) {
  for (const RemoteLLMConfig& config : {RemoteLLMConfig{"", "m", ""}, RemoteLLMConfig{server.baseURL(), "  ", ""}}) {
    RemoteLLMProvider::Options o = options();
    o.config = config;
    auto remote = provider(o);
    EXPECT_EQ(remote->availability(), LLMProviderAvailability::unavailable("notConfigured"));
    EXPECT_EQ(remote->lifecycle(), LLMModelLifecycle(LLMModelLifecycle::Kind::unavailable));
    EXPECT_EQ(remote->rank(rankingRequest({"a"})), std::nullopt);
    EXPECT_EQ(remote->correct(CorrectionRequest(1, "", "a", "啊", std::nullopt, std::nullopt, "")), std::nullopt);
    EXPECT_EQ(remote->complete(CompletionRequest{1, "文本", "", 10}), std::nullopt);
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(capture.messages().empty());
  auto remote = provider();
  EXPECT_EQ(remote->modelDisplayName(), "toy");
  EXPECT_TRUE(remote->writesBeforeRanking());
  EXPECT_FALSE(remote->searchesClauses());
  EXPECT_EQ(remote->rank(rankingRequest({})), std::nullopt);
}

class ReasoningEffortTest : public RemoteProviderTest {
 protected:
  ReasoningEffortTest() : RemoteProviderTest(rejecting()) {}
  static FakeEndpointOptions rejecting() {
    FakeEndpointOptions o;
    o.rejectReasoningEffort = true;
    return o;
  }
};

TEST_F(ReasoningEffortTest, OneRetryWithoutTheFieldLatchesAndSumsLatencies) {
  auto remote = provider();
  ScriptedReply slow = ScriptedReply::chat("1");
  slow.delay = 60ms;
  server.enqueue(slow);
  EXPECT_EQ(remote->rank(rankingRequest({"a", "b"})), (RankingResult{0, std::nullopt}));
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(body(0)["reasoning_effort"], "none");
  EXPECT_FALSE(body(1).contains("reasoning_effort"));
  EXPECT_TRUE(remote->reasoningEffortRejected());
  EXPECT_EQ(latchCallbacks.load(), 1);
  const auto model = capture.messages("model");
  ASSERT_EQ(model.size(), 1u);
  EXPECT_EQ(model[0], "remote reasoning_effort rejected; retry without it succeeded, latching off host=127.0.0.1:" +
                          std::to_string(server.port()));
  const std::string rankLine = capture.messages("rank").back();
  const std::size_t at = rankLine.find("latencyMs=") + 10;
  EXPECT_GE(std::stoll(rankLine.substr(at)), 60);

  // Latched: no field, no retry.
  server.enqueue(ScriptedReply::withStatus(400, "{}"));
  remote->rank(rankingRequest({"a", "b"}));
  EXPECT_EQ(server.requestCount(), 3u);
  EXPECT_FALSE(body(2).contains("reasoning_effort"));
  EXPECT_EQ(lastStatus("rank"), "http400");
  EXPECT_EQ(latchCallbacks.load(), 1);
}

TEST_F(ReasoningEffortTest, AFailedRetryLeavesTheLatchOpen) {
  auto remote = provider();
  server.enqueue(ScriptedReply::withStatus(503, "{}"));
  remote->rank(rankingRequest({"a"}));
  EXPECT_EQ(lastStatus("rank"), "http503");
  EXPECT_FALSE(remote->reasoningEffortRejected());
  EXPECT_EQ(latchCallbacks.load(), 0);
  remote->rank(rankingRequest({"a"}));
  EXPECT_EQ(server.requestCount(), 4u);  // tried with the field again
  EXPECT_EQ(body(2)["reasoning_effort"], "none");
  EXPECT_TRUE(remote->reasoningEffortRejected());
}

TEST_F(RemoteProviderTest, RelayRankingThroughRank) {
  RemoteLLMProvider::Options o = options();
  o.ranksViaRuvo = true;
  o.id = LLMBackendID::hosted;
  auto relay = provider(std::move(o));
  std::string preceding;
  for (int i = 0; i < 100; ++i) preceding += i < 20 ? "前" : "文";
  RankingRequest request = rankingRequest({"他们", "她们", "它们"});
  request.precedingContext = preceding;
  request.pinyin.reset();
  server.enqueue(ScriptedReply::withStatus(200, R"({"index":2,"probabilities":[0.1,0.2,0.7],"confidence":0.9})"));
  EXPECT_EQ(relay->rank(request), (RankingResult{2, std::vector<double>{0.1, 0.2, 0.7}}));
  ASSERT_EQ(server.requestCount(), 1u);
  const auto sent = server.requests()[0];
  EXPECT_EQ(sent.path, "/v1/rank");
  const json rankBody = json::parse(sent.body);
  EXPECT_EQ(rankBody["preceding"], std::string_view(preceding).substr(20 * 3));  // the last 80 characters
  EXPECT_EQ(rankBody["pinyin"], "tamf");
  EXPECT_EQ(rankBody["candidates"], json::array({"他们", "她们", "它们"}));

  server.enqueue(ScriptedReply::withStatus(200, R"({"index":0,"probabilities":[0.5,0.5]})"));
  EXPECT_EQ(relay->rank(request), (RankingResult{0, std::nullopt}));
  server.enqueue(ScriptedReply::withStatus(200, R"({"index":3})"));
  EXPECT_EQ(relay->rank(request), std::nullopt);
  server.enqueue(ScriptedReply::withStatus(200, R"({"probabilities":[1]})"));
  EXPECT_EQ(relay->rank(request), std::nullopt);
  server.enqueue(ScriptedReply::withStatus(401, "{}"));
  EXPECT_EQ(relay->rank(request), std::nullopt);
  EXPECT_EQ(relay->persistentFailure(), "unauthorized");
  EXPECT_EQ(lastStatus("rank"), "http401");
  EXPECT_EQ(server.requestCount(), 5u);  // no fallback to chat ranking
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, "/v1/rank");
}

TEST_F(RemoteProviderTest, NoKeyInAnyLogLine) {
  auto remote = provider();
  server.enqueue(ScriptedReply::withStatus(401, R"({"error":{"message":"bad key sk-secret-0123456789"}})"));
  remote->rank(rankingRequest({"a"}));
  remote->correct(CorrectionRequest(1, "", "a", "啊", std::nullopt, std::nullopt, ""));
  RemoteLLMProvider::probe(RemoteLLMConfig{server.baseURL(), "toy", std::string(kKey)}, *transport, 2s);
  ASSERT_FALSE(capture.messages().empty());
  for (const auto& record : capture.sink().records()) {
    EXPECT_EQ(record.message.find("sk-secret"), std::string::npos) << record.message;
  }
}

}  // namespace
}  // namespace brevanto::remote
