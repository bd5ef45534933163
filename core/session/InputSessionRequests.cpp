// Numbered model requests and the events that answer them.

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CompletionCoordinator.h"
#include "core/llm/CompletionOutcome.h"
#include "core/llm/CorrectionCoordinator.h"
#include "core/llm/CorrectionOutcome.h"
#include "core/llm/LLMBackendID.h"
#include "core/llm/PolishCoordinator.h"
#include "core/llm/PolishOutcome.h"
#include "core/session/InputSession.h"

namespace brevanto {

namespace {

// Handed to precedingContext() for the correction, polish and completion snapshots alike.
constexpr std::int64_t kModelContextChars = 200;
// Completion needs this many Hanzi whatever the host's minimum for the model.
constexpr std::int64_t kMinHanziForCompletion = 4;

// Makes the argument match %llu even where std::uint64_t is a different integer type, such as
// unsigned long.
unsigned long long logNumber(std::uint64_t n) { return static_cast<unsigned long long>(n); }

// A string_view need not end in a null byte, which %s requires. The temporary string lives until
// the end of the log call that uses its c_str().
std::string word(std::string_view w) { return std::string(w); }

}  // namespace

// --- Ordered calls ---

void InputSession::submitTo(runtime::Task<void>& chain, std::function<void()> operation) {
  // Each call starts once the previous one of its chain has returned, so a
  // coordinator hears the session's calls in order; a slow one delays only
  // its own chain.
  chain = runtime::spawn([previous = std::move(chain), operation = std::move(operation)]() mutable {
    // The wait happens inside the new task. The old task was moved into this closure before
    // `chain` was overwritten, so each link owns the one before it.
    previous.join();
    operation();
  });
}

// Cancels are queued like requests, so one cannot overtake an earlier request on its chain. The
// closures capture the coordinator and not `this`, and so read no session state when they run.
void InputSession::cancelPendingPolishAndCompletion() {
  if (auto polish = deps_.polishCoordinator) {
    submitTo(polishChain_, [polish] { polish->cancelPending(); });
  }
  if (auto completion = deps_.completionCoordinator) {
    submitTo(completionChain_, [completion] { completion->cancelPending(); });
  }
}

void InputSession::cancelPendingEverywhere() {
  if (auto correction = deps_.coordinator) {
    submitTo(submitChain_, [correction] { correction->cancelPending(); });
  }
  cancelPendingPolishAndCompletion();
}

// Splits the result's preedit into its painted form first, so that it can be stripped from the
// text the client reports. `live` is kept in a local so the raw pointer stays usable for the whole
// call.
std::string InputSession::precedingContextForModel(const EngineResult& result) {
  const PaintedPreedit painted = PaintedPreedit::split(result.preeditDisplay, result.preeditCursor);
  auto live = liveClient();
  return painted.strippingBefore(deps_.context->precedingContext(live.get(), kModelContextChars));
}

// --- Requests ---

bool InputSession::correctionAvailable() const {
  // Without a modelInUse callback the model counts as in use; without a coordinator the answer is
  // false.
  return deps_.coordinator && (!deps_.modelInUse || deps_.modelInUse());
}

// Starts a new round for the current result. The number issued here decides which events still
// count: the apply methods drop an event whose number is not the active one, so replacing or
// resetting it turns earlier answers stale even if their cancel comes too late.
void InputSession::scheduleCorrection() {
  if (!deps_.coordinator) {
    activeRequestID_.reset();
    cancelPendingPolishAndCompletion();
    return;
  }
  auto correction = deps_.coordinator;
  // With a minimum of 4, a result of 3 Hanzi stops here and one of 4 goes on. The active number is
  // cleared as well as the work cancelled, since an answer may already be on its way.
  if (!correctionAvailable() || !lastResult_ || lastResult_->hanziCount < deps_.minCharsForLLM) {
    activeRequestID_.reset();
    submitTo(submitChain_, [correction] { correction->cancelPending(); });
    cancelPendingPolishAndCompletion();
    return;
  }
  // Incremented before use, so between calls the field holds the last number issued.
  ++nextRequestID_;
  activeRequestID_ = nextRequestID_;
  // Pending polish and completion work belongs to the previous round; it is scheduled again once
  // this round's final correction arrives.
  cancelPendingPolishAndCompletion();

  const EngineResult& r = *lastResult_;
  // Filled in before queueing, so the task does not read session members that later keystrokes may
  // change.
  CompositionSnapshot snapshot;
  snapshot.requestID = nextRequestID_;
  snapshot.precedingContext = precedingContextForModel(r);
  snapshot.clauses = r.clauses;
  snapshot.overrides = clauseCorrections_;
  snapshot.compositionID = compositionGeneration_;
  snapshot.overlay = deps_.overlayProvider();
  snapshot.endedClause = r.endsAtClauseBoundary;
  snapshot.paintedPreedit = PaintedPreedit::split(r.preeditDisplay, r.preeditCursor);
  snapshot.engineContext = deps_.engine->conversionContext();
  // `mutable` lets the task move the snapshot out. The closure is stored in a std::function, so
  // whatever it captures must be copyable.
  submitTo(submitChain_, [correction, snapshot = std::move(snapshot)]() mutable {
    correction->onCompositionChanged(std::move(snapshot));
  });
}

// Reuses the active number instead of drawing a new one, so a newer correction round also makes
// this polish stale. Unlike modelInUse, a missing polishEnabled callback means off.
void InputSession::schedulePolish(const EngineResult& result) {
  auto polish = deps_.polishCoordinator;
  if (!polish || !deps_.polishEnabled || !deps_.polishEnabled() || !activeRequestID_ ||
      result.hanziCount < deps_.minHanziForPolish) {
    return;
  }
  std::string text = recommendedText(result);
  if (text.empty()) return;
  PolishSnapshot snapshot;
  snapshot.requestID = *activeRequestID_;
  snapshot.text = std::move(text);
  snapshot.precedingContext = precedingContextForModel(result);
  snapshot.hanziCount = result.hanziCount;
  submitTo(polishChain_, [polish, snapshot = std::move(snapshot)]() mutable {
    polish->onRankSettled(std::move(snapshot));
  });
}

void InputSession::scheduleCompletion(const EngineResult& result) {
  auto completion = deps_.completionCoordinator;
  // The same gates as for polish, but against the fixed minimum: 3 Hanzi are too few, 4 are
  // enough.
  if (!completion || !deps_.completionEnabled || !deps_.completionEnabled() || !activeRequestID_ ||
      result.hanziCount < kMinHanziForCompletion) {
    return;
  }
  std::string text = recommendedText(result);
  if (text.empty()) return;
  CompletionSnapshot snapshot;
  snapshot.requestID = *activeRequestID_;
  snapshot.text = std::move(text);
  snapshot.precedingContext = precedingContextForModel(result);
  snapshot.hanziCount = result.hanziCount;
  submitTo(completionChain_, [completion, snapshot = std::move(snapshot)]() mutable {
    completion->onRankSettled(std::move(snapshot));
  });
}

// --- Events ---

void InputSession::applyCorrectionEvent(const CorrectionEvent& e) {
  const auto& log = BrevantoLog::session();
  if (!activeRequestID_ || *activeRequestID_ != e.requestID) {
    log.debug("correction dropped id=%llu reason=stale active=%llu", logNumber(e.requestID),
              logNumber(activeRequestID_.value_or(0)));
    return;
  }
  if (!lastModel_ || !lastResult_) {
    log.debug("correction dropped id=%llu reason=noModel", logNumber(e.requestID));
    return;
  }
  const EngineResult& r = *lastResult_;
  // Merges this event into the overrides gathered so far. Clauses the event does not mention keep
  // what they had.
  if (e.outcome == CorrectionOutcome::corrected || e.outcome == CorrectionOutcome::written) {
    const auto clauseCount = static_cast<std::int64_t>(r.clauses.size());
    for (const auto& [index, text] : e.clauseTexts) {
      // With three clauses, indexes 0 to 2 are accepted and others ignored, which also keeps the
      // lookup below in bounds.
      if (index < 0 || index >= clauseCount) continue;
      // A text equal to the engine's own is no correction. Erasing the entry lets an emptied map
      // mean "nothing changed" when the row is chosen below.
      if (text == r.clauses[static_cast<std::size_t>(index)].text) {
        clauseCorrections_.erase(index);
      } else {
        clauseCorrections_[index] = text;
      }
    }
  }
  const std::string backend = word(logWord(e.backend));
  if (e.isFinal) {
    Slot1State row = Slot1State::unavailable();
    // Tested before the outcome, because overrides from earlier partial events still have to be
    // shown when the final event brings none of its own.
    if (!clauseCorrections_.empty()) {
      row = Slot1State::landed(recommendedText(r));
    } else if (e.outcome == CorrectionOutcome::corrected ||
               e.outcome == CorrectionOutcome::written || e.outcome == CorrectionOutcome::agreed) {
      row = Slot1State::settledAgreed();
    }
    lastModel_->slot1 = row;
    // `r` refers into lastResult_; the copy keeps the two calls after the renderer update
    // independent of that member.
    const EngineResult settled = r;
    log.notice("correction applied id=%llu outcome=%{public}s backend=%{public}s",
               logNumber(e.requestID), word(logWord(e.outcome)).c_str(), backend.c_str());
    deps_.renderer->updateSlot1(row);
    schedulePolish(settled);
    scheduleCompletion(settled);
    return;
  }
  // A partial event shows the text so far as still computing and starts neither polish nor
  // completion.
  const Slot1State row = Slot1State::computing(recommendedText(r));
  lastModel_->slot1 = row;
  log.notice("correction applied id=%llu step=partial backend=%{public}s", logNumber(e.requestID),
             backend.c_str());
  deps_.renderer->updateSlot1(row);
}

void InputSession::applyPolishEvent(const PolishEvent& e) {
  const auto& log = BrevantoLog::polish();
  if (!activeRequestID_ || *activeRequestID_ != e.requestID) {
    log.debug("dropped id=%llu reason=stale active=%llu", logNumber(e.requestID),
              logNumber(activeRequestID_.value_or(0)));
    return;
  }
  // A current number is not enough: the displayed model must also have a polish slot in use to
  // receive the row.
  if (!lastModel_ || !lastModel_->polishSlotEngaged()) {
    log.debug("dropped id=%llu reason=noPolishRow", logNumber(e.requestID));
    return;
  }
  const PolishRowState row =
      e.polished ? PolishRowState::landed(*e.polished) : PolishRowState::declined();
  lastModel_->polish = row;
  log.notice("applied id=%llu outcome=%{public}s style=%{public}s backend=%{public}s",
             logNumber(e.requestID), word(logWord(e.outcome)).c_str(), e.styleID.c_str(),
             word(logWord(e.backend)).c_str());
  deps_.renderer->updatePolish(row);
}

void InputSession::applyCompletionEvent(const CompletionEvent& e) {
  // Completion events are written to the polish log.
  const auto& log = BrevantoLog::polish();
  if (!activeRequestID_ || *activeRequestID_ != e.requestID) {
    log.debug("completion dropped reason=stale");
    return;
  }
  if (!lastModel_ || !lastModel_->completionSlotEngaged()) {
    log.debug("completion dropped reason=noRow");
    return;
  }
  // An event without a text still updates the row, to declined, so it does not stay as it was
  // before the answer.
  const CompletionRowState row =
      e.completion ? CompletionRowState::landed(*e.completion) : CompletionRowState::declined();
  lastModel_->completion = row;
  log.notice("completion applied id=%llu outcome=%{public}s backend=%{public}s",
             logNumber(e.requestID), word(logWord(e.outcome)).c_str(),
             word(logWord(e.backend)).c_str());
  deps_.renderer->updateCompletion(row);
}

}  // namespace brevanto
