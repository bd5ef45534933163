#pragma once

// The hosted service's speech recognition as a VoiceTranscriber: one clip
// (or chunk) per request, as base64 WAV inside a JSON body, to
// "<base>/v1/audio/transcriptions" with the account credential as bearer.
// Every failure is a VoiceError whose code the session and the badge
// understand; the same mapping serves the hosted polisher. Nothing is sent
// without a stored credential, and the credential goes only over https or
// to this machine.
//
// The credential is read at every request, so a sign-out in any process
// holds back the next request at once; `revoked` (set by whoever wired the
// client when the account or the service changed) also ends a request in
// flight, as a missing credential: the turn keeps its clip.

#include <cstdint>
#include <functional>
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
  // The stored credential as of now, empty while signed out; any thread.
  using CredentialSource = std::function<std::string()>;

  HostedVoiceTranscriber(LLMBackendID id, std::string baseURL, std::string credential,
                         std::shared_ptr<remote::RemoteChatTransport> session);
  HostedVoiceTranscriber(LLMBackendID id, std::string baseURL, CredentialSource credential,
                         std::shared_ptr<remote::RemoteChatTransport> session, std::stop_token revoked = {});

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
  CredentialSource credential_;
  std::shared_ptr<remote::RemoteChatTransport> session_;
  std::stop_token revoked_;
};

// What a request to the hosted service gives back: the reply, or the
// VoiceError of its transport failure. A request whose `revoked` is (or
// becomes) set is not sent, or ends, as a missing credential.
remote::HttpResponse sendHostedVoiceRequest(remote::RemoteChatTransport& session, const remote::HttpRequest& request,
                                            std::stop_token stop, std::stop_token revoked = {});

}  // namespace brevanto
