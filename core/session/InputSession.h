#pragma once

// The composition state machine of one client text field: key events in;
// marked text, candidate-window models, commits and numbered model requests
// out. Every operation runs on the main loop's thread.
//
// The implementation is split by concept: InputSession.cpp (state,
// attaching, event dispatch, the lone-Shift gesture, English mode, the end of
// a composition), InputSessionKeys.cpp (key handling), InputSessionCommits.cpp
// (conversion, rendering, selection and commits), InputSessionRequests.cpp
// (model requests and the events that answer them) and InputSessionTouch.cpp
// (what a touch keyboard's correction of the last letters would give).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/CandidateTypes.h"
#include "core/engine/EngineResult.h"
#include "core/llm/CompletionEvent.h"
#include "core/llm/CorrectionEvent.h"
#include "core/llm/PolishEvent.h"
#include "core/scheme/PunctuationTable.h"
#include "core/wire/CandidateBarModel.h"
#include "core/wire/KeyEvent.h"
#include "core/wire/LearningSessionID.h"
#include "core/wire/SessionDependencies.h"
#include "core/wire/TextClient.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

struct ContextSnapshot;
struct Rect;
namespace runtime {
template <class T>
class EventStream;
}  // namespace runtime

class InputSession {
 public:
  // One piece of the composition: a run of double-pinyin keys (with mapped
  // punctuation appended while composing), or an English token as typed with
  // the spelling the user pinned from the candidate list.
  class Part {
   public:
    enum class Kind { chinese, english };

    static Part chinese(std::string keys) { return Part(Kind::chinese, std::move(keys), {}); }
    static Part english(std::string raw, std::optional<std::string> pinned = std::nullopt) {
      return Part(Kind::english, std::move(raw), std::move(pinned));
    }

    Kind kind() const noexcept { return kind_; }
    bool isChinese() const noexcept { return kind_ == Kind::chinese; }
    bool isEnglish() const noexcept { return kind_ == Kind::english; }
    // The keys of a chinese part, the raw token of an english one.
    const std::string& text() const noexcept { return text_; }
    // The pinned spelling of an english part.
    const std::optional<std::string>& pinned() const noexcept { return pinned_; }

    friend bool operator==(const Part&, const Part&) = default;

   private:
    Part(Kind kind, std::string text, std::optional<std::string> pinned)
        : kind_(kind), text_(std::move(text)), pinned_(std::move(pinned)) {}

    Kind kind_;
    std::string text_;
    std::optional<std::string> pinned_;
  };

  // The caret text handed to the engine for the current composition.
  struct EngineContext {
    std::string before;
    std::string after;
    friend bool operator==(const EngineContext&, const EngineContext&) = default;
  };

  // The sentence that retyping the last letters would give, tied to the
  // session and edit revision it was made at.
  struct TouchCorrectionSuggestion {
    std::string text;            // what committing it inserts
    LearningSessionID owner;     // the session that made it
    std::uint64_t revision = 0;  // that session's edit revision then
    std::string literalSuffix;   // the typed letters it replaces

    friend bool operator==(const TouchCorrectionSuggestion&,
                           const TouchCorrectionSuggestion&) = default;
  };

  // `mainLoop` is the loop the session runs on; the coordinators' events are
  // delivered there. The engine, the context reader and the renderer of
  // `dependencies` must be present (std::invalid_argument otherwise).
  InputSession(SessionDependencies dependencies, LearningSessionID sessionID,
               runtime::MainLoop& mainLoop);
  // Stops the event loops and waits for the calls still queued to the
  // coordinators.
  ~InputSession();
  InputSession(const InputSession&) = delete;
  InputSession& operator=(const InputSession&) = delete;

  // --- Lifecycle ---

  // Binds the session to a client (held weakly), subscribes to the
  // coordinators with a fresh ticket and repaints a composition in progress.
  void attach(const std::shared_ptr<TextClient>& client);
  // Hides the window, stops the event loops and drops the client; the
  // composition stays.
  void detach();
  // Finalises a composition in progress, tells the observer and detaches.
  void sessionWillEnd();
  // True while the session is bound to a live client other than `client`.
  bool isAttachedElsewhere(const TextClient* client) const {
    const std::shared_ptr<TextClient> live = liveClient();
    return live != nullptr && live.get() != client;
  }

  // --- Input ---

  // True when the session consumed the event, false when the client should
  // receive it.
  bool handle(const KeyEvent& event);
  void setEnglishMode(bool on);
  // Commits the composition as it stands (deactivation, the framework's
  // commit request, a click, an unhandled key).
  void finalizeImplicitly();
  // Drops the composition without committing; nothing when not composing.
  void cancelComposition();

  // --- Choices in the candidate window ---

  void select(const CandidateBarModel::SlotTarget& target);
  // Picks word i of the current model; false when nothing happened.
  bool selectCandidate(std::int64_t index);
  // Commits the raw letters when `text` is exactly them.
  bool selectLiteral(std::string_view text);

  // --- Touch correction ---

  // The keys of the last part when it is a chinese part.
  std::optional<std::string> trailingChineseKeys() const;
  // The lower-case letters that end those keys (empty after punctuation).
  std::optional<std::string> trailingChineseLetters() const;
  // What the composition would commit had the typed `literalSuffix` been
  // `replacement`; absent when the change is not allowed or changes nothing.
  // Only converts; the session is left as it is.
  std::optional<TouchCorrectionSuggestion> touchCorrection(std::string_view literalSuffix,
                                                           std::string_view replacement) const;
  // Commits `suggestion` when nothing was edited since it was made.
  bool selectTouchCorrection(const TouchCorrectionSuggestion& suggestion);

  // --- Model events (the event loops call these) ---

  void applyCorrectionEvent(const CorrectionEvent& event);
  void applyPolishEvent(const PolishEvent& event);
  void applyCompletionEvent(const CompletionEvent& event);

  // --- Read-only state ---

  bool isComposing() const noexcept { return !parts_.empty(); }
  bool isEnglishMode() const noexcept { return englishMode_; }
  bool isTypingEnglishToken() const noexcept { return englishTokenOpen_; }
  // The keys of every chinese part and the raw text of every english part.
  std::string rawBuffer() const;
  const LearningSessionID& sessionID() const noexcept { return sessionID_; }
  const SessionDependencies& dependencies() const noexcept { return deps_; }
  const std::vector<Part>& parts() const noexcept { return parts_; }
  const std::optional<EngineResult>& lastResult() const noexcept { return lastResult_; }
  const std::optional<CandidateBarModel>& lastModel() const noexcept { return lastModel_; }
  std::uint64_t editRevision() const noexcept { return editRevision_; }
  std::optional<std::uint64_t> activeRequestID() const noexcept { return activeRequestID_; }
  const std::map<std::int64_t, std::string>& clauseCorrections() const noexcept {
    return clauseCorrections_;
  }
  const PunctuationTable::QuoteState& quotes() const noexcept { return quotes_; }

  // Waits until every call queued so far to a coordinator has returned (the
  // calls run off the main thread, one coordinator chain after another).
  void waitForCoordinatorCalls();

 private:
  // --- Lifecycle and dispatch (InputSession.cpp) ---
  void startObserving();
  // Listens to `stream` on the main loop; returns its serial.
  template <class Event, class Apply>
  std::uint64_t listen(runtime::EventStream<Event> stream, Apply apply);
  void stopListening(std::optional<std::uint64_t>& serial);
  bool handleFlagsChanged(const KeyEvent& event);
  void toggleEnglishMode();
  void endComposition();
  std::shared_ptr<TextClient> liveClient() const { return client_.lock(); }
  Rect caretRect() const;
  std::vector<CompositionSegment> engineSegments() const;
  // The English part at `index` with the keys after it, cut again where
  // the rest spells whole syllables; absent when that changes nothing.
  std::optional<std::pair<std::string, std::string>> runOnIntoKeys(std::size_t index) const;

  // --- Key handling (InputSessionKeys.cpp) ---
  // Tries the key handlers in order; each answers whether the key was
  // consumed, or nothing when the key is not its kind.
  bool handleKeyDown(const KeyEvent& event);
  struct KeyPress;
  std::optional<bool> editingKey(const KeyPress& key);
  std::optional<bool> englishModeKey(const KeyPress& key);
  std::optional<bool> compositionKey(const KeyPress& key);
  std::optional<bool> pagingKey(const KeyPress& key);
  std::optional<bool> selectionKey(const KeyPress& key);
  std::optional<bool> letterKey(const KeyPress& key);
  std::optional<bool> punctuationKey(const KeyPress& key);
  void notePassedThrough(const KeyEvent& event);
  std::optional<std::int64_t> pagingStep(const KeyEvent& event) const;
  static std::optional<std::int64_t> digit(const KeyEvent& event);
  static std::optional<std::string> uppercaseASCIILetter(const KeyEvent& event);
  std::string markForCommit(std::string_view c, const std::string& mapped) const;
  bool turnPage(std::int64_t step);
  void backspace();
  void appendKey(std::string_view keys);
  void beginEnglishToken(std::string_view c);
  void appendToEnglishToken(std::string_view c);
  std::optional<std::size_t> autoCloseLength(std::string_view next) const;
  void autoCloseEnglishToken(std::size_t wordLength, std::string_view next);

  // --- Conversion, rendering and commits (InputSessionCommits.cpp) ---
  void recomputeAndRender();
  void readEngineContext();
  void extendEngineContext(std::string_view text);
  std::optional<Candidate> englishCandidate(const EngineResult& result) const;
  bool selectEnglishCandidate(const Candidate& candidate, const EngineResult& result);
  void commitRecommended();
  ContextSnapshot commitFull(const std::string& text, const std::vector<WordSpan>& spans);
  void flushPicks();
  std::vector<AcceptedCorrection> acceptedCorrections(const EngineResult& result) const;
  // The sentence with the overrides, followed by the tail word.
  std::string recommendedText(const EngineResult& result) const;
  void noteEmitted(std::string_view text);

  // --- Model requests (InputSessionRequests.cpp) ---
  // A correction coordinator with a model back-end in use.
  bool correctionAvailable() const;
  void scheduleCorrection();
  void schedulePolish(const EngineResult& result);
  void scheduleCompletion(const EngineResult& result);
  void cancelPendingEverywhere();
  void cancelPendingPolishAndCompletion();
  // Queues `operation` behind the previous call of the same chain.
  static void submitTo(runtime::Task<void>& chain, std::function<void()> operation);
  // The text before the caret, without the marked text painted into it.
  std::string precedingContextForModel(const EngineResult& result);

  SessionDependencies deps_;
  LearningSessionID sessionID_;
  runtime::MainLoop& loop_;
  std::weak_ptr<TextClient> client_;
  std::vector<Part> parts_;
  bool englishTokenOpen_ = false;
  bool englishMode_ = false;
  std::optional<EngineResult> lastResult_;
  std::optional<CandidateBarModel> lastModel_;
  std::uint64_t editRevision_ = 0;
  std::optional<std::uint64_t> activeRequestID_;
  std::uint64_t nextRequestID_ = 0;
  std::uint64_t compositionGeneration_ = 0;
  std::map<std::int64_t, std::string> clauseCorrections_;
  std::optional<EngineContext> engineContext_;
  std::vector<WordSpan> pickedPieces_;
  PunctuationTable::QuoteState quotes_ = PunctuationTable::QuoteState::initial();
  std::optional<std::string> lastEmitted_;
  std::optional<std::string> literalMarkArmed_;
  bool loneShiftArmed_ = false;
  KeyModifiers previousModifiers_;
  runtime::Task<void> submitChain_;
  runtime::Task<void> polishChain_;
  runtime::Task<void> completionChain_;
  // The event loops: every stream this session listens to, by serial. A
  // stream of an earlier attach stays until its coordinator finishes it (a
  // newer subscription does), so it still delivers what it holds, as a loop
  // that is replaced without being cancelled would; detach() cancels the
  // current three.
  std::map<std::uint64_t, std::shared_ptr<void>> streams_;
  std::uint64_t streamSerial_ = 0;
  std::optional<std::uint64_t> eventTask_;
  std::optional<std::uint64_t> polishEventTask_;
  std::optional<std::uint64_t> completionEventTask_;
};

}  // namespace brevanto
