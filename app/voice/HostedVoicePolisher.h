#pragma once

// The hosted relay's chat completions as the VoicePolisher: the voice
// polish prompt, its examples and the transcript, answered with the tidied
// text. Failures map as the hosted transcriber's do. Nothing is sent
// without a credential, and the credential goes only over https or to this
// machine. Given a credential source, the key is read from it at every
// request (the configuration's key is then unused); `revoked` ends a
// request in flight, as for the transcriber.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/llm/remote/RemoteChatTransport.h"
#include "core/llm/remote/RemoteLLMConfig.h"
#include "core/voice/VoiceTypes.h"

namespace brevanto {

class HostedVoicePolisher final : public VoicePolisher {
 public:
  static constexpr std::chrono::seconds requestTimeout{20};
  // Room beyond the request's own budget.
  static constexpr std::int64_t tokenHeadroom = 1024;

  HostedVoicePolisher(remote::RemoteLLMConfig config, std::shared_ptr<remote::RemoteChatTransport> session,
                      std::function<std::string()> credential = {}, std::stop_token revoked = {});

  std::string polish(const VoicePolishRequest& request, std::stop_token stop) override;

  // The chat-completions body of a request.
  static std::optional<std::string> body(const remote::RemoteLLMConfig& config, const VoicePolishRequest& request);

 private:
  remote::RemoteLLMConfig config_;
  std::shared_ptr<remote::RemoteChatTransport> session_;
  std::function<std::string()> credential_;
  std::stop_token revoked_;
};

}  // namespace brevanto
