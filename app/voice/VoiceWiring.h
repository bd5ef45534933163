#pragma once

// The voice pieces of a front end, built and handed to each other: the
// dictation session with its kept clip, the hosted transcriber and polisher
// (only while an account credential is stored), the one HTTP session of
// hosted voice traffic with its warm-up, and the voice input service with
// its hot words and the text before the caret; and the on-device speech
// model: its local transcriber, handed to the session once its snapshot is
// on disk, and the model state the voice settings page shows and drives.
// Signed in, the hosted service transcribes with the local model as its
// fallback; signed out, the local model alone. Nothing is downloaded unless
// downloadSpeechModel() is called. Main-loop thread only.

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/voice/HostedVoiceSession.h"
#include "app/voice/VoiceInputDevices.h"
#include "app/voice/VoiceInputService.h"
#include "core/learning/UserDictStore.h"
#include "core/wire/ContextReading.h"
#include "llm/asr/LocalVoiceTranscriber.h"
#include "llm/models/Downloader.h"

namespace brevanto {

class VoiceWiring {
 public:
  // Hot words are shorter than this many characters, at most 50 of them.
  static constexpr std::size_t hotwordLengthLimit = 33;
  static constexpr std::int64_t precedingChars = 200;

  static constexpr std::chrono::seconds speechModelIdleUnload{720};

  // Where the speech model's snapshot is looked up and downloaded to.
  struct SpeechModelSource {
    std::filesystem::path cacheDirectory;
    std::filesystem::path hubCache;
    std::filesystem::path documentsCache;
    std::string modelsBaseURL;
    // For downloads; none: a libcurl transport of the downloader's own.
    std::shared_ptr<remote::RemoteChatTransport> transport;
    // The process's folders and the model server.
    static SpeechModelSource system();
  };
  // The on-device transcriber over `source` (also what the settings
  // program asks whether the snapshot is on disk); `clock` must outlive it.
  static std::shared_ptr<llm::LocalVoiceTranscriber> makeLocalTranscriber(const SpeechModelSource& source,
                                                                          const runtime::Clock& clock);

  struct Sources {
    // The stored account credential, empty while signed out, and the hosted
    // service's base URL, both as of now; any thread.
    std::function<std::string()> credential = [] { return std::string(); };
    std::function<std::string()> hostedBaseURL = [] { return std::string(); };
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
    // None: no on-device transcription, the model state stays "missing".
    std::optional<SpeechModelSource> speechModel;
  };

  VoiceWiring(Sources sources, runtime::MainLoop& loop);
  ~VoiceWiring();
  VoiceWiring(const VoiceWiring&) = delete;
  VoiceWiring& operator=(const VoiceWiring&) = delete;

  VoiceInputService& service() noexcept { return *service_; }
  VoiceSession& session() noexcept { return *session_; }
  HostedVoiceSession& hosted() noexcept { return *hosted_; }
  // "missing" until the disk has been checked (the constructor starts the
  // check), then "ready" or "missing"; "downloading" and "failed" while and
  // after a download asked for with downloadSpeechModel().
  const VoiceModelState& modelState() const noexcept { return modelState_; }
  // Told of every change of modelState(), on the loop thread.
  void setModelStateObserver(std::function<void(const VoiceModelState&)> observer) {
    modelStateObserver_ = std::move(observer);
  }
  llm::LocalVoiceTranscriber* localTranscriber() noexcept { return local_.get(); }

  // Checks the disk for the speech model off the loop thread, then brings
  // modelState() in line, unless a download owns the state or a failure
  // stays shown because the model is still absent.
  void refreshModelState();
  // Starts the download unless one runs; `progress` gets each fraction on
  // the loop thread. Ends in "ready", "missing" (cancelled) or "failed".
  void downloadSpeechModel(llm::DownloadProgress progress = {});
  // Only while downloading: stops the transfer and shows "missing".
  void cancelSpeechModelDownload();

  // Hands the session its transcribers and polisher for the credential and
  // the service stored now: the hosted ones while signed in, the local one
  // while the model is ready. After a sign-out or a change of service the
  // hosted requests still in flight end, and their turns keep their clips.
  void applyVoiceTranscribers();

  // The learned words' texts in order, those shorter than 33 characters,
  // at most 50.
  static std::vector<std::string> hotwords(const std::vector<UserDictStore::LearnedWord>& learned);

 private:
  void setModelState(VoiceModelState state);
  // Runs on the loop thread for the download still running.
  void finishDownload(std::exception_ptr error, bool cancelled);

  Sources sources_;
  runtime::MainLoop& loop_;
  VoiceModelState modelState_ = VoiceModelState::missing();
  std::function<void(const VoiceModelState&)> modelStateObserver_;
  std::shared_ptr<llm::LocalVoiceTranscriber> local_;
  // Jobs posted from other threads check this before touching the wiring.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  runtime::Task<void> presenceCheck_;
  runtime::Task<void> download_;
  runtime::Task<void> cancelledDownload_;
  // Numbers downloads so that a late report of a cancelled one is ignored.
  std::uint64_t downloadNumber_ = 0;
  std::optional<std::uint64_t> runningDownload_;
  std::shared_ptr<HostedVoiceSession> hosted_;
  // What the hosted clients handed over last were wired for; stopping
  // `hostedRevoked_` ends their requests.
  struct HostedWiring {
    bool signedIn = false;
    std::string baseURL;
  };
  std::optional<HostedWiring> hostedWiring_;
  std::stop_source hostedRevoked_;
  std::shared_ptr<VoiceSession> session_;
  std::unique_ptr<VoiceInputService> service_;
};

}  // namespace brevanto
