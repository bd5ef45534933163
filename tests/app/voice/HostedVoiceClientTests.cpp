/*
 * Drives the hosted transcriber, polisher and warm-up session over real HTTP against a fake
 * service living in the same process. The fixture signs a device in, then builds clients around
 * whichever token a test passes. A scripted reply queued on the server takes the place of the
 * service's usual answer for the next request, so queue order has to match call order. Errors are
 * compared by their description text. URL building and failure mapping are pure functions and are
 * checked without a server.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/voice/HostedVoicePolisher.h"
#include "app/voice/HostedVoiceSession.h"
#include "app/voice/HostedVoiceTranscriber.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/HostedBackend.h"
#include "platform/DefaultsStore.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto {
namespace {

using fakeendpoint::FakeHostedService;
using fakeendpoint::ScriptedReply;
using nlohmann::json;

// The default clip is 19,752 samples because that length does not divide into whole milliseconds,
// which lets a test see how the duration is rounded.
VoiceRequest request(std::vector<float> samples = std::vector<float>(19752, 0.1F),
                     std::vector<std::string> hotwords = {}, std::string context = {}) {
  return VoiceRequest(7, VoiceClip(std::move(samples)), hotwords, std::move(context));
}

// Built by a function because the options must be ready when the `service` member is constructed,
// before the fixture's constructor body runs.
fakeendpoint::FakeHostedOptions serviceOptions() {
  fakeendpoint::FakeHostedOptions options;
  options.server.maxRequests = 100;
  return options;
}

class HostedVoiceTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the service can already issue a
  // credential here.
  HostedVoiceTest() { credential = service.signInDirectly("user@example.com", "device-1", "Test"); }
  // The token is a parameter, not the fixture's credential, so that tests can also try an empty or
  // forged one.
  HostedVoiceTranscriber transcriber(std::string token) {
    return HostedVoiceTranscriber(LLMBackendID::hosted, service.baseURL(), std::move(token), transport);
  }
  HostedVoicePolisher polisher(std::string token) {
    return HostedVoicePolisher(remote::HostedBackend::config(token, service.baseURL()), transport);
  }
  // Turns a thrown VoiceError into its description and a normal return into "no error". An
  // exception of another type passes through and fails the test.
  std::string failureOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const VoiceError& error) {
      return error.description();
    }
    return "no error";
  }

  FakeHostedService service{serviceOptions()};
  std::shared_ptr<remote::CurlChatTransport> transport = std::make_shared<remote::CurlChatTransport>();
  std::string credential;
};

TEST_F(HostedVoiceTest, ATranscriptionSendsTheExactBodyAndReturnsTheText) {
  const std::string text =
      transcriber(credential).transcribe(request(std::vector<float>(19752, 0.1F), {"布雷万托"}, "前文"), {});
  EXPECT_EQ(text, "嗯，今天天气不错");
  const std::vector<fakeendpoint::RecordedRequest> sent = service.server().requests();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].path, "/v1/audio/transcriptions");
  EXPECT_EQ(*sent[0].header("authorization"), "Bearer " + credential);
  EXPECT_EQ(*sent[0].header("content-type"), "application/json");
  // ordered_json keeps the members in the order they were sent. Plain json would sort them by
  // name, and the key list below could not pin the order.
  const nlohmann::ordered_json body = nlohmann::ordered_json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audio_base64", "format", "sample_rate", "duration_seconds", "hotwords",
                                            "context"}));
  // 19,752 frames are 1.2345 s: whole milliseconds, then seconds.
  EXPECT_EQ(body["duration_seconds"], 1.234);
  EXPECT_EQ(body["hotwords"], nlohmann::ordered_json::array({"布雷万托"}));
  EXPECT_EQ(body["context"], "前文");
  const VoiceClip clip(std::vector<float>(19752, 0.1F));
  // The upload is a complete WAV file, not bare samples: 44 header bytes plus two bytes for each
  // of the 19,752 frames, 39,548 bytes before base64.
  const std::vector<std::uint8_t> wav(clip.wav().begin(), clip.wav().end());
  EXPECT_EQ(platform::base64Decode(body["audio_base64"].get<std::string>()),
            std::optional<std::string>(std::string(wav.begin(), wav.end())));
}

// An empty token is refused on the client, before a connection is made. A token the client cannot
// judge is sent, and the service's own refusal code comes back.
TEST_F(HostedVoiceTest, SignedOutNothingIsSentAndAnUnknownCredentialIsTheServiceRefusal) {
  EXPECT_EQ(failureOf([&] { transcriber("").transcribe(request(), {}); }), "backendFailed(missing_credential)");
  EXPECT_EQ(failureOf([&] { polisher("").polish(VoicePolishRequest(1, "嗯", {}, ""), {}); }),
            "backendFailed(missing_credential)");
  // This count has to be read before the forged call, which does reach the server.
  EXPECT_EQ(service.server().requestCount(), 0U);
  EXPECT_EQ(failureOf([&] { transcriber("forged").transcribe(request(), {}); }), "backendFailed(unauthorized)");
}

// Plain http is accepted for the loopback address but not for a private network address such as
// 10.0.0.1. Both clients apply the check before sending and report badBaseURL.
TEST_F(HostedVoiceTest, TheCredentialGoesOnlyOverHttpsOrToThisMachine) {
  HostedVoiceTranscriber remote(LLMBackendID::hosted, "http://example.com", credential, transport);
  EXPECT_EQ(failureOf([&] { remote.transcribe(request(), {}); }), "backendFailed(badBaseURL)");
  HostedVoicePolisher remotePolish(remote::HostedBackend::config(credential, "http://example.com"), transport);
  EXPECT_EQ(failureOf([&] { remotePolish.polish(VoicePolishRequest(1, "嗯", {}, ""), {}); }),
            "backendFailed(badBaseURL)");
  EXPECT_TRUE(HostedVoiceTranscriber::carriesCredentialSafely("https://api.example.com/v1"));
  EXPECT_TRUE(HostedVoiceTranscriber::carriesCredentialSafely("http://127.0.0.1:8080"));
  EXPECT_FALSE(HostedVoiceTranscriber::carriesCredentialSafely("http://10.0.0.1"));
}

// Surrounding blanks and trailing slashes are dropped first. A base without a path then gets /v1,
// while one that has a path keeps it, so /v2/ leads to /v2/audio/transcriptions. A wrong scheme or
// a missing host gives no URL.
TEST(HostedVoiceTranscriber, TranscriptionsURLs) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"   ", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"https://", std::nullopt},
      {"https://api.example.com///", "https://api.example.com/v1/audio/transcriptions"},
      {" https://api.example.com/v2/ ", "https://api.example.com/v2/audio/transcriptions"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000/v1/audio/transcriptions"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(HostedVoiceTranscriber::transcriptionsURL(base), url) << base;
}

// The rows fix the precedence between the service's code and the HTTP status. A known code wins
// over the status: 504 with "unauthorized" is unauthorized, while 504 with an unknown code is a
// timeout. Codes match in any letter case. A quota code counts with 403 but not with 401, which
// stays http401. Even 201 is a failure, since it is not the expected 200.
TEST(HostedVoiceTranscriber, FailureMapping) {
  struct Case {
    int status;
    std::optional<std::string> code;
    std::string error;
  };
  const Case cases[] = {
      {401, "DEVICE_REVOKED", "backendFailed(device_revoked)"},
      {504, "unauthorized", "backendFailed(unauthorized)"},
      {504, "whatever", "backendFailed(timeout)"},
      {502, "upstream_timeout", "backendFailed(timeout)"},
      {403, "Monthly_QUOTA", "quotaExhausted"},
      {403, "forbidden", "backendFailed(http403)"},
      {429, "rate_limit", "quotaExhausted"},
      {429, std::nullopt, "backendFailed(http429)"},
      {401, "quota", "backendFailed(http401)"},
      {413, "anything", "tooLong"},
      {500, std::nullopt, "backendFailed(http500)"},
      {201, std::nullopt, "backendFailed(http201)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostedVoiceTranscriber::failure(c.status, c.code).description(), c.error) << c.status;
  }
  // The code is preferred and the type is the fallback. A body that is not JSON yields no code,
  // which leaves the status to decide.
  EXPECT_EQ(HostedVoiceTranscriber::errorCode(R"({"error": {"type": "quota_type"}})"), "quota_type");
  EXPECT_EQ(HostedVoiceTranscriber::errorCode(R"({"error": {"code": "a", "type": "b"}})"), "a");
  EXPECT_EQ(HostedVoiceTranscriber::errorCode("<html>"), std::nullopt);
  using remote::TransportError;
  // Transport errors are sorted by their number: 7 becomes offline, 28 a timeout, and 60, which
  // has no case of its own, keeps its number in the reason. A cancelled transfer stays a
  // cancellation, not a backend failure.
  EXPECT_EQ(HostedVoiceTranscriber::failure(TransportError(TransportError::Kind::urlError, 7, "")).description(),
            "offline");
  EXPECT_EQ(HostedVoiceTranscriber::failure(TransportError(TransportError::Kind::urlError, 28, "")).description(),
            "backendFailed(timeout)");
  EXPECT_EQ(HostedVoiceTranscriber::failure(TransportError(TransportError::Kind::urlError, 60, "")).description(),
            "backendFailed(urlError60)");
  EXPECT_EQ(HostedVoiceTranscriber::failure(TransportError(TransportError::Kind::cancelled, 0, "")).description(),
            "cancelled");
}

TEST_F(HostedVoiceTest, RepliesThatAreNotAnswersMapToTheirErrors) {
  service.server().enqueue(FakeHostedService::serviceError(403, "额度用完", "voice_quota_exceeded"));
  EXPECT_EQ(failureOf([&] { transcriber(credential).transcribe(request(), {}); }), "quotaExhausted");
  // A 200 reply without a "text" member is an error, whereas an empty "text" below is a valid
  // answer meaning nothing was heard. Callers must keep the two apart.
  service.server().enqueue(ScriptedReply::withStatus(200, R"({"txt": "x"})"));
  EXPECT_EQ(failureOf([&] { transcriber(credential).transcribe(request(), {}); }), "backendFailed(undecodable)");
  service.server().enqueue(ScriptedReply::withStatus(200, R"({"text": ""})"));
  EXPECT_EQ(transcriber(credential).transcribe(request(), {}), "");
  // Stopping the server has to come last, because no request can be answered after it.
  service.server().stop();
  EXPECT_EQ(failureOf([&] { transcriber(credential).transcribe(request(), {}); }), "offline");
}

TEST_F(HostedVoiceTest, APolishSendsThePromptExamplesAndTranscriptAndReturnsTheTidiedText) {
  VoicePolishRequest polish(3, " 嗯，今天天气不错 ", {}, "");
  // One example pair adds two messages, a user turn and an assistant turn, so the body holds
  // system + 2 + transcript = 4 messages.
  polish.shots = {{"那个", "那"}};
  EXPECT_EQ(polisher(credential).polish(polish, {}), "今天天气不错。");
  ASSERT_GT(service.server().requestCount(), 0U);
  const json body = json::parse(service.server().requests().back().body);
  ASSERT_EQ(body["messages"].size(), 4U);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][1]["content"], "那个");
  EXPECT_EQ(body["messages"][2]["role"], "assistant");
  // The transcript goes out with its surrounding spaces; the client does not trim it.
  EXPECT_EQ(body["messages"][3]["content"], " 嗯，今天天气不错 ");
  EXPECT_EQ(body["model"], "brevanto-cloud");
  EXPECT_EQ(body["temperature"], 0);
  // The reply limit is the request's own maximum plus a fixed 1024 tokens, so changing either side
  // changes the body.
  EXPECT_EQ(body["max_tokens"], polish.maxTokens + 1024);
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["reasoning_effort"], "none");

  // A reply cut off by the token limit is rejected even though it carries text, since half a
  // sentence would otherwise replace the full transcript.
  service.server().enqueue(ScriptedReply::withStatus(
      200, R"({"choices": [{"message": {"content": "半句"}, "finish_reason": "length"}]})"));
  EXPECT_EQ(failureOf([&] { polisher(credential).polish(polish, {}); }), "backendFailed(incompletePolish)");
  service.server().enqueue(ScriptedReply::withStatus(200, "not json"));
  EXPECT_EQ(failureOf([&] { polisher(credential).polish(polish, {}); }), "backendFailed(emptyContent)");
  service.server().enqueue(FakeHostedService::serviceError(429, "慢点", "rate_limit"));
  EXPECT_EQ(failureOf([&] { polisher(credential).polish(polish, {}); }), "quotaExhausted");
}

// The scheme is lowercased, the port is kept, and path and query are dropped, so a base ending in
// /v1 still asks for /health at the root. An address without a host has no health URL.
TEST(HostedVoiceSession, HealthURLsKeepSchemeHostAndPortOnly) {
  EXPECT_EQ(HostedVoiceSession::healthURL("HTTPS://api.example.com:8443/v1/x?q=1//"),
            "https://api.example.com:8443/health");
  EXPECT_EQ(HostedVoiceSession::healthURL("https://api.example.com/"), "https://api.example.com/health");
  EXPECT_EQ(HostedVoiceSession::healthURL("mailto:x@example.com"), std::nullopt);
  EXPECT_EQ(HostedVoiceSession::healthURL(""), std::nullopt);
}

TEST_F(HostedVoiceTest, TheWarmUpAsksForHealthOnlyWhenSignedIn) {
  HostedVoiceSession session(transport);
  session.warmUp(service.baseURL(), "");
  EXPECT_FALSE(session.warming());
  session.warmUp(service.baseURL() + "/v1", credential);
  // The warm-up call does not hand back a result, so the test waits for the server to see the
  // request before reading it.
  ASSERT_TRUE(service.server().waitForRequests(1));
  EXPECT_EQ(service.server().requests()[0].path, "/health");
  // The health request carries no credential, although one had to be present for the warm-up to
  // start.
  EXPECT_EQ(service.server().requests()[0].header("authorization"), nullptr);
}

}  // namespace
}  // namespace brevanto
