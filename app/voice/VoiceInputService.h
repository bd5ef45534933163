#pragma once

// Dictation: Ctrl+Shift+Space (⌃⇧Space on the Mac) starts recording from
// the microphone in any application, the next press stops it and hands the
// clip to the voice session, whose stages the badge shows at the caret;
// the final text goes into the field that had the focus, or to the
// clipboard with a hint when that field is gone. A failed clip the session
// keeps is retried by the next press; Esc (alone, or with Ctrl, Alt or
// both) drops a recording, cancels a turn, or discards the kept clip while
// the retry hint shows.
//
// The service lives on the main loop. Every call that acts on the session's
// turns (begin, finish, retry, cancel, discard) runs on one serial chain,
// a worker of its own, in the order of the presses; the chain's steps touch
// the service's state only through the main loop. The microphone stops at
// once on the stop press, outside the chain.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/selection/GlobalHotKey.h"
#include "app/voice/VoiceRecorder.h"
#include "app/voice/VoiceTextInserter.h"
#include "core/context/Rect.h"
#include "core/voice/VoiceSession.h"
#include "core/voice/VoiceToggle.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

// Where dictation's hints show: the mode badge at the caret.
class VoiceHintBadge {
 public:
  virtual ~VoiceHintBadge() = default;
  // Until replaced or hidden.
  virtual void show(const std::string& text, const Rect& anchor) = 0;
  virtual void flash(const std::string& text, const Rect& anchor, std::chrono::milliseconds duration) = 0;
  virtual void hide() = 0;

 protected:
  VoiceHintBadge() = default;
  VoiceHintBadge(const VoiceHintBadge&) = default;
  VoiceHintBadge& operator=(const VoiceHintBadge&) = default;
};

class VoiceInputService {
 public:
  // X key symbols: Space with Control and Shift; Escape.
  static constexpr std::uint32_t hotKeySym = 0x20;
  static constexpr std::uint32_t hotKeyModifiers = GlobalHotKey::control | GlobalHotKey::shift;
  static constexpr std::uint32_t escapeKeySym = 0xff1b;
  static constexpr std::array<std::uint32_t, 4> escapeModifiers{0, GlobalHotKey::control, GlobalHotKey::option,
                                                                GlobalHotKey::control | GlobalHotKey::option};
  static constexpr std::chrono::milliseconds flashDuration{2000};
  static constexpr std::chrono::seconds retryHintDuration{10};
  // One second past the recorder's own five-minute cap.
  static constexpr std::chrono::milliseconds ceiling = VoiceClip::maxDuration + std::chrono::seconds(1);

  struct Dependencies {
    std::shared_ptr<VoiceSession> session;
    std::shared_ptr<VoiceHintBadge> badge;
    std::shared_ptr<VoiceRecorder> recorder;
    std::shared_ptr<VoiceTextInsertion> inserter;
    // The recognition context, asked on the chain's worker (they may wait
    // for the dictionary or another application) once per recording or retry.
    std::function<std::vector<std::string>()> hotwords = [] { return std::vector<std::string>{}; };
    std::function<std::string()> precedingContext = [] { return std::string(); };
    std::function<bool()> isEnabled = [] { return true; };
    std::function<bool()> prefersExternalMicrophone = [] { return true; };
    std::function<bool()> isComposing = [] { return false; };
    // At every press that starts a recording.
    std::function<void()> warmUp = [] {};
    std::function<bool()> developerMode = [] { return false; };
    // The centre of the main screen as a zero-size rectangle.
    std::function<Rect()> screenCentre = [] { return Rect::zero(); };
    // The rescue: leaves the text on the clipboard; false when it could not.
    std::function<bool(const std::string&)> placeOnClipboard = [](const std::string&) { return false; };
  };

  // The loop's clock times the press guard, the ceiling and the retry hint.
  VoiceInputService(Dependencies dependencies, runtime::MainLoop& mainLoop);
  // Releases the keys and ends the chain; a recording is dropped.
  ~VoiceInputService();
  VoiceInputService(const VoiceInputService&) = delete;
  VoiceInputService& operator=(const VoiceInputService&) = delete;

  // Registers or releases Ctrl+Shift+Space by the switch.
  void refreshRegistration();
  // Follows the session's events (once, after construction).
  void observeSession();
  // The recorder's device changed mid-recording: the turn is finished with
  // what was recorded.
  void interrupted();

  // What the flags say (tests, the developer line).
  bool isStarting() const noexcept { return isStarting_; }
  bool sessionTurnLive() const noexcept { return sessionTurnLive_; }
  bool retryPending() const noexcept { return retryPending_; }
  bool escapeArmed() const noexcept { return escapeKeys_[0]->isRegistered(); }
  // No step waits on the chain.
  bool chainIdle() const;

 private:
  using Chained = std::function<void()>;

  void press();
  void release();
  void escape();
  void armEscape();
  void disarmEscape();
  void abandon(const std::optional<std::string>& hint);
  void stopAndFinish();
  void enqueue(Chained step);
  // On the chain.
  void beginTurn();
  void beginRetry();
  VoiceInsertTarget prepareTarget();
  // Main loop; false when the chain is ending.
  bool onMain(const std::function<void()>& job);

  void handle(const VoiceSessionEvent& event);
  void drainEvents();
  void insert(const VoiceSessionEvent& event);
  void rescue(const std::string& text, bool quiet);
  void failed(const VoiceSessionEvent& event);
  bool overtaken() const { return isStarting_ || deps_.recorder->isRecording(); }
  void flash(const std::string& text);
  void show(const std::string& text);
  void hide();
  void setCaret(const VoiceInsertTarget& target);

  Dependencies deps_;
  runtime::MainLoop& loop_;
  GlobalHotKey hotKey_;
  std::array<std::unique_ptr<GlobalHotKey>, 4> escapeKeys_;

  runtime::EventStream<VoiceSessionEvent> events_;
  std::uint64_t subscriberTicket_ = 0;
  std::deque<VoiceSessionEvent> waitingEvents_;
  bool inserting_ = false;

  bool canStopOnNextPress_ = false;
  bool stopRequested_ = false;
  bool isStarting_ = false;
  std::optional<runtime::Clock::Instant> pressedAt_;
  std::optional<runtime::Clock::Instant> lastPressAt_;
  bool retryPending_ = false;
  bool sessionTurnLive_ = false;
  std::string microphoneSuffix_;
  Rect caret_ = Rect::zero();
  platform::AccessibleElementRef target_;
  // The recognition context of the current recording, gathered once it
  // has started; a later generation drops an earlier one.
  struct Context {
    std::vector<std::string> hotwords;
    std::string preceding;
  };
  std::optional<Context> context_;
  std::uint64_t contextGeneration_ = 0;
  std::uint64_t ceilingGeneration_ = 0;
  std::uint64_t retryHintGeneration_ = 0;
  bool retryHintShowing_ = false;

  // Replies from other threads reach the service through the loop while
  // it lives.
  std::shared_ptr<VoiceInputService*> alive_;
  runtime::MainLoop chain_;
  std::shared_ptr<std::atomic<int>> chainPending_;
  runtime::Task<void> chainTask_;
};

}  // namespace brevanto
