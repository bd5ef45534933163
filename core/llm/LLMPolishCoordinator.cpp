/*
 * Supplies the polish-specific steps to the generic DebouncedModelTask and forwards the public
 * methods to it. admits filters a snapshot, prepare turns it into a request, ask passes that to
 * the provider, and conclude turns the reply into telemetry and an event. The current style and
 * the last telemetry live in Kind::State, which the public methods reach through withState.
 */
#include "core/llm/LLMPolishCoordinator.h"

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/DebouncedModelTask.h"
#include "core/llm/LogArguments.h"

namespace brevanto {
namespace {

using logargs::id;
using logargs::n;

// Replaces only the band: the style keeps its id, prompt and examples. The constructor and
// setStyle both go through here, so State::style has a valid band.
PolishStyle usable(PolishStyle style) {
  if (style.hasValidBand()) return style;
  BrevantoLog::polish().error("style id=%{public}s band out of range — the built-in band is used",
                              style.id.c_str());
  return style.withValidBand();
}

}  // namespace

struct LLMPolishCoordinator::Kind {
  using Snapshot = PolishSnapshot;
  using Event = PolishEvent;
  // The style travels with the request: a reply is judged by the style it
  // was asked in.
  struct Request {
    PolishRequest sent;
    PolishStyle style;
  };
  struct State {
    PolishStyle style;
    PolishValidator validator;
    std::optional<PolishTelemetry> lastPolish;
  };

  // The first two refusals log a reason; an empty text is refused silently. With the minimum of 6,
  // a hanziCount of 5 is skipped and 6 passes. The count comes with the snapshot and is not
  // computed from the text, so the text needs its own test.
  static bool admits(const State&, const Snapshot& snapshot, bool enabled) {
    const auto& log = BrevantoLog::polish();
    if (!enabled) {
      log.debug("skip id=%llu reason=disabled", id(snapshot.requestID));
      return false;
    }
    if (snapshot.hanziCount < minHanziForPolish) {
      log.debug("skip id=%llu reason=belowHanziGate hanzi=%ld min=%ld", id(snapshot.requestID),
                n(snapshot.hanziCount), n(minHanziForPolish));
      return false;
    }
    return !snapshot.text.empty();
  }

  static Request prepare(const State& s, const Snapshot& snapshot, LLMBackendID backend) {
    // PolishRequest takes only the prompt, the examples and the token limit from the style; the
    // copy beside it keeps the id and the band for conclude.
    Request request{PolishRequest(snapshot.requestID, snapshot.text, snapshot.precedingContext,
                                  snapshot.followingContext, s.style),
                    s.style};
    BrevantoLog::polish().notice(
        "request id=%llu backend=%{public}s style=%{public}s sourceChars=%ld shots=%ld "
        "maxTokens=%ld",
        id(snapshot.requestID), rawValue(backend).data(), s.style.id.c_str(),
        n(static_cast<std::int64_t>(chartext::count(snapshot.text))),
        n(static_cast<std::int64_t>(s.style.shots.size())), n(request.sent.maxTokens));
    return request;
  }

  static std::optional<std::string> ask(LLMCorrectionProvider& provider, const Request& request) {
    return provider.polish(request.sent);
  }

  // Has no access to State, so a superseded request leaves the telemetry of the last concluded one
  // in place.
  static void logDropped(const Snapshot& snapshot, std::int64_t latencyMs) {
    BrevantoLog::polish().notice("dropped id=%llu reason=superseded latencyMs=%ld", id(snapshot.requestID),
                                 n(latencyMs));
  }

  // Returns one event for each of three endings: no reply, a refused reply, an accepted one. Each
  // ending also overwrites lastPolish, with outputChars at 0 unless the reply was accepted.
  static Event conclude(State& s, const Snapshot& snapshot, const Request& request, LLMBackendID backend,
                        const std::optional<std::string>& reply, std::int64_t latencyMs) {
    const auto& log = BrevantoLog::polish();
    const PolishStyle& style = request.style;
    const auto sourceChars = static_cast<std::int64_t>(chartext::count(snapshot.text));
    // Starts as a decline without text, so the branches below change only what differs.
    PolishEvent event{snapshot.requestID, std::nullopt, style.id, backend, PolishOutcome::declined};
    if (!reply) {
      log.notice("outcome id=%llu result=declined backend=%{public}s latencyMs=%ld",
                 id(snapshot.requestID), rawValue(backend).data(), n(latencyMs));
      s.lastPolish = PolishTelemetry{PolishOutcome::declined, latencyMs, sourceChars, 0, style.id};
      return event;
    }
    const PolishGateOutcome verdict = s.validator.evaluate(*reply, snapshot.text, style, false);
    // rejection() is read only on this branch and acceptedText() only after it.
    if (!verdict.isAccepted()) {
      log.notice(
          "outcome id=%llu result=rejected reason=%{public}s backend=%{public}s style=%{public}s "
          "latencyMs=%ld",
          id(snapshot.requestID), verdict.rejection().text().c_str(), rawValue(backend).data(),
          style.id.c_str(), n(latencyMs));
      s.lastPolish = PolishTelemetry{PolishOutcome::rejected, latencyMs, sourceChars, 0, style.id};
      event.outcome = PolishOutcome::rejected;
      return event;
    }
    // The text that is counted and sent comes from the verdict, not from the raw reply. It is a
    // reference, so verdict must stay in scope until the event has its copy.
    const std::string& polished = verdict.acceptedText();
    const auto outputChars = static_cast<std::int64_t>(chartext::count(polished));
    log.notice(
        "outcome id=%llu result=polished backend=%{public}s style=%{public}s sourceChars=%ld "
        "outputChars=%ld latencyMs=%ld",
        id(snapshot.requestID), rawValue(backend).data(), style.id.c_str(), n(sourceChars),
        n(outputChars), n(latencyMs));
    s.lastPolish = PolishTelemetry{PolishOutcome::polished, latencyMs, sourceChars, outputChars, style.id};
    event.polished = polished;
    event.outcome = PolishOutcome::polished;
    return event;
  }

  static void logEnabled(bool enabled) { BrevantoLog::polish().notice("enabled=%{bool}d", enabled ? 1 : 0); }
};

LLMPolishCoordinator::LLMPolishCoordinator(std::shared_ptr<LLMCorrectionProvider> provider,
                                           PolishStyle style, bool enabled,
                                           PolishValidator validator, Options options) {
  // Refused before the task exists; setProvider applies the same rule, so the task is never handed
  // a null provider.
  if (!provider) throw std::invalid_argument("the polish coordinator needs a provider");
  // The clocks are plain pointers in Options; nothing here keeps them alive.
  task_ = std::make_unique<DebouncedModelTask<Kind>>(
      std::move(provider), enabled, Kind::State{usable(std::move(style)), validator, std::nullopt},
      DebouncedModelTask<Kind>::Timing{options.debounce, options.clock, options.latencyClock});
}

// Defined here, where Kind and DebouncedModelTask are complete types, because unique_ptr cannot
// delete an incomplete one.
LLMPolishCoordinator::~LLMPolishCoordinator() = default;

runtime::EventStream<PolishEvent> LLMPolishCoordinator::subscribe(std::uint64_t ticket) {
  return task_->subscribe(ticket);
}

runtime::EventStream<PolishEvent> LLMPolishCoordinator::subscribe() { return task_->subscribe(); }

void LLMPolishCoordinator::onRankSettled(PolishSnapshot snapshot) { task_->onRankSettled(std::move(snapshot)); }

void LLMPolishCoordinator::cancelPending() { task_->cancelPending(); }

void LLMPolishCoordinator::setProvider(std::shared_ptr<LLMCorrectionProvider> provider) {
  if (!provider) throw std::invalid_argument("setProvider needs a provider");
  task_->setProvider(std::move(provider), true);
  // Passes false because the line above has already ended the request in flight. Clearing comes
  // after the switch, so the telemetry of the old provider is not shown for the new one.
  task_->withState(false, [](Kind::State& s) { s.lastPolish.reset(); });
}

void LLMPolishCoordinator::setStyle(PolishStyle style) {
  // Checked before entering withState, so the possible log line and the copying of the style stay
  // outside it. The true below ends the request in flight, which was asked in the old style.
  PolishStyle checked = usable(std::move(style));
  task_->withState(true, [&](Kind::State& s) { s.style = std::move(checked); });
}

void LLMPolishCoordinator::setEnabled(bool enabled) { task_->setEnabled(enabled); }

std::string LLMPolishCoordinator::currentStyleID() const {
  // The lambda returns by value, so the caller gets a copy and no reference into State.
  return task_->withState([](const Kind::State& s) { return s.style.id; });
}

std::optional<PolishTelemetry> LLMPolishCoordinator::lastTelemetry() const {
  return task_->withState([](const Kind::State& s) { return s.lastPolish; });
}

bool LLMPolishCoordinator::isBusy() const { return task_->isBusy(); }

bool LLMPolishCoordinator::waitUntilIdle(std::chrono::milliseconds patience) const {
  return task_->waitUntilIdle(patience);
}

}  // namespace brevanto
