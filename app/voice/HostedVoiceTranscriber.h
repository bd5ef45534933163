#pragma once

// The hosted service's speech recognition as a VoiceTranscriber: one clip
// (or chunk) per request, as base64 WAV inside a JSON body, to
// "<base>/v1/audio/transcriptions" with the account credential as bearer.
// Every failure is a VoiceError whose code the session and the badge
// understand; the same mapping serves the hosted polisher. Nothing is sent
// without a stored credential, and the credential goes only over https or
// to this machine.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/llm/remote/RemoteChatTransport.h"
#include "core/voice/VoiceTypes.h"

namespace brevanto {

class HostedVoiceTranscriber final : public VoiceTranscriber {
 public:
  static constexpr std::chrono::seconds requestTimeout{45};

  HostedVoiceTranscriber(LLMBackendID id, std::string baseURL, std::string credential,
                         std::shared_ptr<remote::RemoteChatTransport> session);

  LLMBackendID id() const override { return id_; }
  std::string transcribe(const VoiceRequest& request, std::stop_token stop) override;

  // "<base>/audio/transcriptions" ("/v1" first for a base without a path);
  // none for a base that is blank, not http(s), or without a host.
  static std::optional<std::string> transcriptionsURL(std::string_view base);
  // The JSON request body of a request.
  static std::string body(const VoiceRequest& request);
  // The "error" object's "code", else its "type"; none for anything else.
  static std::optional<std::string> errorCode(std::string_view reply);
  static VoiceError failure(int status, const std::optional<std::string>& code);
  // A transport failure of the HTTP client (libcurl's codes).
  static VoiceError failure(const remote::TransportError& error);
  // The credential may travel to this URL: https, or http to this machine.
  static bool carriesCredentialSafely(std::string_view url);

 private:
  LLMBackendID id_;
  std::string baseURL_;
  std::string credential_;
  std::shared_ptr<remote::RemoteChatTransport> session_;
};

// What a request to the hosted service gives back: the reply, or the
// VoiceError of its transport failure.
remote::HttpResponse sendHostedVoiceRequest(remote::RemoteChatTransport& session, const remote::HttpRequest& request,
                                            std::stop_token stop);

}  // namespace brevanto
