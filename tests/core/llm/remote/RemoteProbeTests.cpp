/*
 * Runs RemoteLLMProvider::probe and checks the kind, message, reply and notice it returns. In most
 * tests the fixture queues a scripted reply on a local FakeEndpointServer, probe sends its request
 * over CurlChatTransport, and the server's request record shows what was sent. The reply has to be
 * queued before probe is called, because probe returns only once it has a result. The notice tests
 * swap in a transport that answers from memory, since they need base URLs the local server does
 * not have.
 */
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "platform/Log.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::remote {
namespace {

using fakeendpoint::FakeEndpointServer;
using fakeendpoint::ScriptedReply;
using namespace std::chrono_literals;

class ProbeTest : public ::testing::Test {
 protected:
  RemoteProbeResult probe(ScriptedReply reply) {
    server.enqueue(std::move(reply));
    return RemoteLLMProvider::probe(config(), transport, 10s);
  }
  RemoteLLMConfig config() const { return RemoteLLMConfig{server.baseURL(), "toy", "sk-probe"}; }

  // GoogleTest builds a new fixture for each TEST_F, so the request record starts empty and
  // requests().at(0) is the test's own first request.
  FakeEndpointServer server;
  CurlChatTransport transport;
};

TEST_F(ProbeTest, SuccessSendsOneTinyRequestWithoutReasoningEffort) {
  // Capture has to start before the probe runs, or the log line checked below would be missed.
  platform::ScopedLogCapture capture;
  const RemoteProbeResult result = probe(ScriptedReply::chat(" OK "));
  ASSERT_EQ(result.kind, RemoteProbeResult::Kind::success);
  // The scripted reply has a space on both sides, so this also checks that the text is trimmed.
  EXPECT_EQ(result.reply, "OK");
  EXPECT_EQ(result.notice, std::nullopt);
  const auto body = nlohmann::json::parse(server.requests().at(0).body);
  EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([{"role":"user","content":"只回复 OK"}])"));
  EXPECT_EQ(body["max_tokens"], 1032);
  EXPECT_FALSE(body.contains("reasoning_effort"));
  const auto lines = capture.messages("model");
  ASSERT_EQ(lines.size(), 1u);
  // The compared prefix is exactly 30 characters long and stops at "latency", because the measured
  // time after it differs between runs.
  EXPECT_EQ(lines[0].substr(0, 30), "remote probe status=ok latency");
}

// A message is the status line plus, when the error body supplies text, that text in full-width
// brackets. "model_not_found" selects the model wording whether it arrives as the error's type or
// its code, and with 404 it replaces the address wording. The 250-character message is cut to 200
// characters plus an ellipsis. The last two cases have status 200 and still fail, because a usable
// reply needs message content, not just a good status.
TEST_F(ProbeTest, FailureTexts) {
  const std::string longMessage(250, 'y');
  const std::pair<ScriptedReply, std::string> cases[] = {
      {ScriptedReply::withStatus(404, "<html>"), "HTTP 404：地址不对（要以 /v1 这类前缀结尾）"},
      {ScriptedReply::withStatus(404, R"({"error":{"message":"no route"}})"), "HTTP 404：地址不对（要以 /v1 这类前缀结尾）（no route）"},
      {ScriptedReply::withStatus(404, R"({"error":{"message":"gone","type":"model_not_found"}})"),
       "HTTP 404：模型用不了——模型名不对，或这个 API 密钥没有这个模型（gone）"},
      {ScriptedReply::withStatus(400, R"({"error":{"code":"model_not_found"}})"),
       "HTTP 400：模型用不了——模型名不对，或这个 API 密钥没有这个模型"},
      {ScriptedReply::withStatus(401), "HTTP 401：API 密钥无效或未授权"},
      {ScriptedReply::withStatus(401, R"({"error":{"message":")" + longMessage + R"("}})"),
       "HTTP 401：API 密钥无效或未授权（" + std::string(200, 'y') + "…）"},
      {ScriptedReply::withStatus(403, "{}"), "HTTP 403"},
      {ScriptedReply::withStatus(500, R"({"error":"overloaded"})"), "HTTP 500（overloaded）"},
      {ScriptedReply::withStatus(200, R"({"choices":[{"message":{}}]})"),
       "连上了，但模型没有输出正文——多半是推理模型，换一个更快的非推理模型"},
      {ScriptedReply::withStatus(200, R"({"choices":"x"})"), "响应无法解析（返回不是 OpenAI 兼容格式，检查地址）"},
  };
  for (const auto& [reply, text] : cases) {
    const RemoteProbeResult result = probe(reply);
    EXPECT_EQ(result.kind, RemoteProbeResult::Kind::failure) << text;
    EXPECT_EQ(result.message, text);
  }
}

// Blank fields count as missing, so "  " and " " give the same text as an empty setting would.
// Each case is refused before the transport is used, hence no request on the server and no log
// line.
TEST_F(ProbeTest, ConfigurationProblemsSendNothing) {
  const std::pair<RemoteLLMConfig, std::string_view> cases[] = {
      {RemoteLLMConfig{"  ", "m", ""}, "未配置：请填写地址和模型名"},
      {RemoteLLMConfig{server.baseURL(), " ", ""}, "未配置：请填写地址和模型名"},
      {RemoteLLMConfig{"example.com/v1", "m", ""}, "地址无效"},
      {RemoteLLMConfig{"http://", "m", ""}, "地址无效"},
      {RemoteLLMConfig{"https://user:pw@example.com", "m", ""}, "地址无效：地址里不能带用户名、密码、查询参数或 # 片段"},
      {RemoteLLMConfig{server.baseURL() + "/v1?x=1", "m", ""}, "地址无效：地址里不能带用户名、密码、查询参数或 # 片段"},
      {RemoteLLMConfig{server.baseURL(), "m", "sk\x01"}, "API 密钥含有控制字符，请重新粘贴"},
  };
  platform::ScopedLogCapture capture;
  for (const auto& [config, text] : cases) {
    EXPECT_EQ(RemoteLLMProvider::probe(config, transport, 10s), RemoteProbeResult::failure(std::string(text)));
  }
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(capture.messages().empty());
}

TEST_F(ProbeTest, TimeOutAndNetworkErrors) {
  ScriptedReply slow = ScriptedReply::chat("OK");
  // The delay is far longer than the 100 ms limit below, so the limit decides the outcome. The
  // message shows whole seconds, which turns 100 ms into 0.
  slow.delay = 2s;
  server.enqueue(slow);
  EXPECT_EQ(RemoteLLMProvider::probe(config(), transport, 100ms).message, "超时（0 秒）");
  // Waiting at most 1 s keeps this inside the 2 s delay, so the disconnect comes from the client
  // giving up and not from a finished reply.
  EXPECT_TRUE(server.waitForDisconnects(1, 1s));
  const RemoteProbeResult refused =
      RemoteLLMProvider::probe(RemoteLLMConfig{"http://127.0.0.1:1", "m", ""}, transport, 10s);
  // rfind with position 0 is a prefix test; the rest of the text depends on the underlying network
  // error.
  EXPECT_EQ(refused.message.rfind("网络错误：", 0), 0u) << refused.message;
}

// Answers from memory: nothing goes on the wire.
class CannedTransport final : public RemoteChatTransport {
 public:
  HttpResponse send(const HttpRequest& request, std::stop_token) override {
    urls.push_back(request.url);
    return HttpResponse{200, R"({"choices":[{"message":{"content":"OK"}}]})"};
  }
  std::vector<std::string> urls;
};

// The notice accompanies a success and does not turn it into a failure. Plain http to a loopback
// host or https to another machine gives no notice; only the mix of plain http and another machine
// does.
TEST(ProbeNotice, PlainHttpToAnotherMachineIsFlagged) {
  CannedTransport canned;
  const RemoteProbeResult remote = RemoteLLMProvider::probe(RemoteLLMConfig{"http://10.1.2.3:8080", "m", "sk"}, canned, 1s);
  EXPECT_EQ(remote.kind, RemoteProbeResult::Kind::success);
  ASSERT_TRUE(remote.notice.has_value());
  EXPECT_NE(remote.notice->find("未加密"), std::string::npos);
  for (const std::string_view base : {"http://localhost:8080", "http://127.0.0.1", "https://10.1.2.3"}) {
    EXPECT_EQ(RemoteLLMProvider::probe(RemoteLLMConfig{std::string(base), "m", ""}, canned, 1s).notice, std::nullopt);
  }
  // The first recorded URL belongs to the first probe. Its base has no path, so the version prefix
  // and the endpoint path are both added.
  EXPECT_EQ(canned.urls.front(), "http://10.1.2.3:8080/v1/chat/completions");
}

}  // namespace
}  // namespace brevanto::remote
