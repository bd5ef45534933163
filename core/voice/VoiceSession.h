#pragma once

// The dictation session: numbers each dictation (a turn), moves it through
// its stages, reports every stage on an event stream, refuses misfires and
// over-long clips, runs the turn's transcription-and-polish pipeline as one
// cancellable task, and keeps the clip of a failed turn, in memory and on
// disk, for a retry that survives a restart.
//
// An actor: every operation runs alone on the session's state and returns
// without waiting for the pipeline. The pipeline runs on its own task and
// re-enters the actor between its waits; after each wait it checks that it
// was not cancelled and that its turn is still the live one, and otherwise
// ends without a trace.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/voice/PendingVoiceStore.h"
#include "core/voice/VoicePolishValidator.h"
#include "core/voice/VoiceTypes.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/EventStream.h"

namespace brevanto {

enum class VoiceStage { idle, listening, transcribing, polishing, inserted, cancelled, failed };

// "idle", "listening", ... (the stage's raw value).
std::string_view rawValue(VoiceStage stage);
// Exactly one of the seven raw values, case-sensitive.
std::optional<VoiceStage> voiceStageFromRawValue(std::string_view text);

struct VoiceSessionEvent {
  std::uint64_t requestID = 0;
  VoiceStage stage = VoiceStage::idle;
  // Only on inserted.
  std::optional<std::string> transcript;
  std::optional<std::string> text;
  // Only on failed.
  std::optional<VoiceError> error;
  // True only on a failed event whose clip is now kept.
  bool canRetry = false;
  // True only on the cancelled event of a turn that recognised nothing.
  bool emptyRecognition = false;
};

class VoiceSession {
 public:
  // Called with each recognised chunk (index, text); false means the
  // original recognition was not preserved, and the turn is not polished.
  using PreserveRecognition = std::function<bool(int, const std::string&)>;

  struct Configuration {
    std::shared_ptr<VoiceTranscriber> cloud;
    std::shared_ptr<VoiceTranscriber> local;
    std::shared_ptr<VoicePolisher> polisher;
    VoicePolishValidator validator;
    runtime::Clock::Duration polishTimeout = VoicePolishBudget::timeout;
    // The clock of the polish time limit; must outlive the session.
    const runtime::Clock* clock = nullptr;
    std::optional<PendingVoiceStore> pendingStore;
    PreserveRecognition preserveRecognition;
  };

  // Restores the store's kept clip, when it holds one, as turn 0.
  explicit VoiceSession(Configuration configuration);
  // Cancels a running pipeline and waits for it.
  ~VoiceSession();
  VoiceSession(const VoiceSession&) = delete;
  VoiceSession& operator=(const VoiceSession&) = delete;

  // A larger ticket than the current subscriber's takes over (the previous
  // stream ends); a smaller or equal one gets a stream that has ended.
  runtime::EventStream<VoiceSessionEvent> subscribe(std::uint64_t ticket);
  // Always takes over: the current ticket plus one.
  runtime::EventStream<VoiceSessionEvent> subscribe();

  void setTranscribers(std::shared_ptr<VoiceTranscriber> cloud, std::shared_ptr<VoiceTranscriber> local);
  void setPolisher(std::shared_ptr<VoicePolisher> polisher);
  VoiceStage currentStage() const;

  // Cancels a live turn, then starts a new one and returns its number.
  std::uint64_t beginListening();
  // Ends the listening turn with its clip; ignored outside a listening turn.
  // `recognizedPieces` are chunks the caller has already recognised.
  void finishListening(VoiceClip clip, const std::vector<std::string>& hotwords, std::string precedingContext,
                       std::optional<runtime::Clock::Duration> heldFor = std::nullopt,
                       const std::map<int, std::string>& recognizedPieces = {});
  // Recognises the kept clip again; ignored without one or during a live turn.
  void retry(const std::vector<std::string>& hotwords, std::string precedingContext);
  void discardPendingRetry();
  bool hasPendingRetry() const;
  void cancel();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace brevanto
