#pragma once

// The one HTTP session of all hosted voice traffic (transcription, polish,
// warm-up), and the warm-up itself: at each press that starts a recording,
// a GET of the service's "/health" whose answer is only logged, so the
// connection is open by the time the clip is sent. Signed out there is no
// warm-up: nothing leaves the machine for a user without an account.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/llm/remote/RemoteChatTransport.h"
#include "platform/runtime/Task.h"

namespace brevanto {

class HostedVoiceSession {
 public:
  static constexpr std::chrono::seconds warmUpTimeout{10};

  explicit HostedVoiceSession(std::shared_ptr<remote::RemoteChatTransport> transport);
  // Gives up a warm-up in flight.
  ~HostedVoiceSession();
  HostedVoiceSession(const HostedVoiceSession&) = delete;
  HostedVoiceSession& operator=(const HostedVoiceSession&) = delete;

  const std::shared_ptr<remote::RemoteChatTransport>& transport() const noexcept { return transport_; }

  // The scheme, host and port of the base with the path "/health"; none
  // for a base that is blank, not http(s), or without a host.
  static std::optional<std::string> healthURL(std::string_view base);
  // Returns at once; nothing without a credential, for an unusable base,
  // or while an earlier warm-up is still under way.
  void warmUp(std::string_view baseURL, std::string_view credential);
  // A warm-up is under way (tests).
  bool warming() const { return task_.valid() && !task_.isFinished(); }

 private:
  std::shared_ptr<remote::RemoteChatTransport> transport_;
  runtime::Task<void> task_;
};

}  // namespace brevanto
