/*
 * Sends a transcript to a chat-completions endpoint and returns the text decoded from the reply.
 * The endpoint, the credential and the encoded body are checked in that order before the request
 * is sent, and a failed check throws a VoiceError. The caller's stop token and the revocation
 * token both go along with the request. Only the outcome, timing and character counts are logged,
 * not the texts.
 */
#include "app/voice/HostedVoicePolisher.h"

#include "app/voice/HostedVoiceTranscriber.h"
#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/remote/ChatCompletionRecords.h"
#include "core/voice/HostedVoiceRefusals.h"
#include "core/voice/VoicePolishCompletion.h"

namespace brevanto {

HostedVoicePolisher::HostedVoicePolisher(remote::RemoteLLMConfig config,
                                         std::shared_ptr<remote::RemoteChatTransport> session,
                                         std::function<std::string()> credential, std::stop_token revoked)
    : config_(std::move(config)),
      session_(std::move(session)),
      credential_(std::move(credential)),
      revoked_(std::move(revoked)) {}

std::optional<std::string> HostedVoicePolisher::body(const remote::RemoteLLMConfig& config,
                                                     const VoicePolishRequest& request) {
  remote::ChatCompletionRequest chat;
  chat.model = config.trimmedModel();
  chat.messages.push_back({"system", request.systemPrompt});
  // Each example becomes a user turn and its answer, placed before the real transcript: two
  // examples make six messages in all.
  for (const VoicePolishShot& shot : request.shots) {
    chat.messages.push_back({"user", shot.user});
    chat.messages.push_back({"assistant", shot.assistant});
  }
  chat.messages.push_back({"user", request.transcript});
  chat.temperature = 0;
  // A budget of 500 tokens is sent as 1524.
  chat.maxTokens = request.maxTokens + tokenHeadroom;
  chat.stream = false;
  chat.reasoningEffort = "none";
  return chat.encode();
}

std::string HostedVoicePolisher::polish(const VoicePolishRequest& request, std::stop_token stop) {
  const std::optional<remote::RequestURL> url = config_.endpointURL();
  // Checked before the credential is read, so a refused address never causes a call to the
  // credential source.
  if (!url || !HostedVoiceTranscriber::carriesCredentialSafely(url->text)) {
    throw VoiceError::backendFailed("badBaseURL");
  }
  // A credential source that returns an empty key is not backed up by the configuration's key; the
  // request is refused.
  const std::string key = credential_ ? credential_() : config_.apiKey;
  // A revocation that came before the request is reported just like a missing key.
  if (key.empty() || revoked_.stop_requested()) {
    throw VoiceError::backendFailed(std::string(HostedVoiceRefusals::missingCredential));
  }
  const std::optional<std::string> encoded = body(config_, request);
  if (!encoded) throw VoiceError::backendFailed("encodeFailed");
  remote::HttpRequest http;
  http.url = url->text;
  http.method = "POST";
  http.timeout = requestTimeout;
  http.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key}};
  http.body = *encoded;
  const auto start = std::chrono::steady_clock::now();
  const remote::HttpResponse reply = sendHostedVoiceRequest(*session_, http, stop, revoked_);
  // Taken before decoding, so it covers the exchange alone.
  const long latency = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  const auto id = static_cast<unsigned long long>(request.requestID);
  // Any status but 200 is a failure, other 2xx codes included.
  if (reply.status != 200) {
    BrevantoLog::voice().error("polish failed id=%llu status=%{public}ld latencyMs=%ld", id,
                               static_cast<long>(reply.status), latency);
    throw HostedVoiceTranscriber::failure(reply.status, HostedVoiceTranscriber::errorCode(reply.body));
  }
  std::string text;
  try {
    text = VoicePolishCompletion::decode(reply.body);
  } catch (const VoiceError&) {
    // Rethrown as it is, to keep the decoder's own reason; other standard exceptions become
    // emptyContent below.
    throw;
  } catch (const std::exception&) {
    throw VoiceError::backendFailed("emptyContent");
  }
  BrevantoLog::voice().notice("polish ok id=%llu latencyMs=%ld sourceChars=%ld outputChars=%ld", id, latency,
                              static_cast<long>(chartext::count(request.transcript)),
                              static_cast<long>(chartext::count(text)));
  return text;
}

}  // namespace brevanto
