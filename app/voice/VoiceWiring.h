#pragma once

// The voice pieces of a front end, built and handed to each other: the
// dictation session with its kept clip, the hosted transcriber and polisher
// (only while an account credential is stored), the one HTTP session of
// hosted voice traffic with its warm-up, and the voice input service with
// its hot words and the text before the caret. The on-device speech model
// is not part of this build: the local transcriber is absent, the model
// state stays "missing", and a user without an account cannot dictate
// (the session says so when a turn has no transcriber).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/voice/HostedVoiceSession.h"
#include "app/voice/VoiceInputDevices.h"
#include "app/voice/VoiceInputService.h"
#include "core/learning/UserDictStore.h"
#include "core/wire/ContextReading.h"

namespace brevanto {

class VoiceWiring {
 public:
  // Hot words are shorter than this many characters, at most 50 of them.
  static constexpr std::size_t hotwordLengthLimit = 33;
  static constexpr std::int64_t precedingChars = 200;

  struct Sources {
    // The stored account credential, empty while signed out; any thread.
    std::function<std::string()> credential = [] { return std::string(); };
    std::string hostedBaseURL;
    // The personal dictionary's learned words, most recently used first;
    // may throw.
    std::function<std::vector<UserDictStore::LearnedWord>()> learnedWords;
    std::shared_ptr<ContextReading> context;
    // Where a failed clip is kept across restarts; none: in memory only.
    std::optional<std::filesystem::path> pendingClip;
    std::shared_ptr<remote::RemoteChatTransport> transport;
    // The service's own seams (session, the two closures for the
    // recognition context and the warm-up are filled in here).
    VoiceInputService::Dependencies service;
  };

  VoiceWiring(Sources sources, runtime::MainLoop& loop);
  ~VoiceWiring();
  VoiceWiring(const VoiceWiring&) = delete;
  VoiceWiring& operator=(const VoiceWiring&) = delete;

  VoiceInputService& service() noexcept { return *service_; }
  VoiceSession& session() noexcept { return *session_; }
  HostedVoiceSession& hosted() noexcept { return *hosted_; }
  // Always "missing" in this build: there is no on-device speech model.
  const VoiceModelState& modelState() const noexcept { return modelState_; }

  // Hands the session its transcribers and polisher for the credential
  // stored now: the hosted ones while signed in, else none.
  void applyVoiceTranscribers();

  // The learned words' texts in order, those shorter than 33 characters,
  // at most 50.
  static std::vector<std::string> hotwords(const std::vector<UserDictStore::LearnedWord>& learned);

 private:
  Sources sources_;
  runtime::MainLoop& loop_;
  VoiceModelState modelState_ = VoiceModelState::missing();
  std::shared_ptr<HostedVoiceSession> hosted_;
  std::shared_ptr<VoiceSession> session_;
  std::unique_ptr<VoiceInputService> service_;
};

}  // namespace brevanto
