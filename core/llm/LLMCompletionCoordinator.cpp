/*
 * Supplies the completion steps that DebouncedModelTask runs for a settled sentence, and forwards
 * the coordinator's public calls to that task. A snapshot passes admits(), waits out the debounce,
 * becomes a request in prepare(), goes to the provider through ask(), and conclude() turns the
 * reply into the event subscribers receive. The task holds its actor around all of these except
 * ask(), so the validator and telemetry in State need no lock of their own. A reply whose snapshot
 * has been overtaken is dropped before conclude(), so it leaves the telemetry as it was.
 */
#include "core/llm/LLMCompletionCoordinator.h"

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/DebouncedModelTask.h"
#include "core/llm/LogArguments.h"

namespace brevanto {
namespace {

using logargs::id;
using logargs::n;
// Returns long so that the result matches the %ld of the log formats.
long chars(std::string_view text) { return static_cast<long>(chartext::count(text)); }

}  // namespace

// The header only declares this type and the task template, so the template is instantiated here
// and stays out of the header's users.
struct LLMCompletionCoordinator::Kind {
  using Snapshot = CompletionSnapshot;
  using Event = CompletionEvent;
  using Request = CompletionRequest;
  struct State {
    CompletionValidator validator;
    // Empty until a request first reaches conclude(); skipped, cancelled and dropped requests
    // leave the previous value in place.
    std::optional<CompletionTelemetry> lastCompletion;
  };

  // The task has already cancelled the previous request and recorded this id when it asks, so a
  // sentence refused here still ends the one before it. A count equal to the minimum passes.
  static bool admits(const State&, const Snapshot& snapshot, bool enabled) {
    if (!enabled) return false;
    if (snapshot.hanziCount < CompletionBudget::minHanzi) {
      BrevantoLog::polish().debug("completion skip id=%llu reason=belowHanziGate hanzi=%ld min=%ld",
                                  id(snapshot.requestID), n(snapshot.hanziCount),
                                  n(CompletionBudget::minHanzi));
      return false;
    }
    return true;
  }

  // Called after the debounce, so `backend` names the provider that is about to be asked, even if
  // it was swapped during the wait.
  static Request prepare(const State&, const Snapshot& snapshot, LLMBackendID backend) {
    Request request(snapshot.requestID, snapshot.text, snapshot.precedingContext);
    // Only sizes are logged, not the sentence or its context. Passing data() to %s works because
    // rawValue() returns views of whole string literals, which end in a null.
    BrevantoLog::polish().notice(
        "completion request id=%llu backend=%{public}s sourceChars=%ld contextChars=%ld "
        "maxTokens=%ld",
        id(snapshot.requestID), rawValue(backend).data(), chars(snapshot.text),
        chars(snapshot.precedingContext), n(request.maxTokens));
    return request;
  }

  // Runs with the actor released, hence no State parameter. An empty result becomes the declined
  // outcome in conclude().
  static std::optional<std::string> ask(LLMCorrectionProvider& provider, const Request& request) {
    return provider.complete(request);
  }

  static void logDropped(const Snapshot& snapshot, std::int64_t latencyMs) {
    BrevantoLog::polish().notice("completion dropped id=%llu reason=superseded latencyMs=%ld",
                                 id(snapshot.requestID), n(latencyMs));
  }

  static Event conclude(State& s, const Snapshot& snapshot, const Request&, LLMBackendID backend,
                        const std::optional<std::string>& reply, std::int64_t latencyMs) {
    const auto& log = BrevantoLog::polish();
    const auto sourceChars = static_cast<std::int64_t>(chartext::count(snapshot.text));
    // Starts as declined without a completion, so the early returns need to change at most the
    // outcome.
    CompletionEvent event{snapshot.requestID, std::nullopt, backend, CompletionOutcome::declined};
    if (!reply) {
      log.notice("completion outcome id=%llu result=declined backend=%{public}s latencyMs=%ld",
                 id(snapshot.requestID), rawValue(backend).data(), n(latencyMs));
      s.lastCompletion = CompletionTelemetry{CompletionOutcome::declined, latencyMs, sourceChars, 0};
      return event;
    }
    const CompletionGateOutcome verdict = s.validator.evaluate(*reply, snapshot.text);
    if (!verdict.isAccepted()) {
      log.notice(
          "completion outcome id=%llu result=rejected reason=%{public}s backend=%{public}s "
          "latencyMs=%ld",
          id(snapshot.requestID), verdict.rejection().text().c_str(), rawValue(backend).data(),
          n(latencyMs));
      // The output count is 0 for a refused reply even when it had text; the reason goes to the
      // log, while the event carries just the outcome.
      s.lastCompletion = CompletionTelemetry{CompletionOutcome::rejected, latencyMs, sourceChars, 0};
      event.outcome = CompletionOutcome::rejected;
      return event;
    }
    // The validator's accepted text is what gets counted and sent, not the raw reply. The
    // reference points into `verdict`, which must stay alive until the event has its copy.
    const std::string& completion = verdict.acceptedText();
    const auto outputChars = static_cast<std::int64_t>(chartext::count(completion));
    log.notice(
        "completion outcome id=%llu result=completed backend=%{public}s sourceChars=%ld "
        "outputChars=%ld latencyMs=%ld",
        id(snapshot.requestID), rawValue(backend).data(), n(sourceChars), n(outputChars),
        n(latencyMs));
    s.lastCompletion = CompletionTelemetry{CompletionOutcome::completed, latencyMs, sourceChars, outputChars};
    event.completion = completion;
    event.outcome = CompletionOutcome::completed;
    return event;
  }

  static void logEnabled(bool enabled) {
    BrevantoLog::polish().notice("completion enabled=%{bool}d", enabled ? 1 : 0);
  }
};

LLMCompletionCoordinator::LLMCompletionCoordinator(std::shared_ptr<LLMCorrectionProvider> provider,
                                                   bool enabled, CompletionValidator validator,
                                                   Options options) {
  if (!provider) throw std::invalid_argument("the completion coordinator needs a provider");
  // The task keeps references to the two clocks behind these pointers, so both must outlive the
  // coordinator.
  task_ = std::make_unique<DebouncedModelTask<Kind>>(
      std::move(provider), enabled, Kind::State{validator, std::nullopt},
      DebouncedModelTask<Kind>::Timing{options.debounce, options.clock, options.latencyClock});
}

// Defined here, where Kind and the task are complete types, because unique_ptr needs that to
// delete the task.
LLMCompletionCoordinator::~LLMCompletionCoordinator() = default;

runtime::EventStream<CompletionEvent> LLMCompletionCoordinator::subscribe(std::uint64_t ticket) {
  return task_->subscribe(ticket);
}

runtime::EventStream<CompletionEvent> LLMCompletionCoordinator::subscribe() { return task_->subscribe(); }

void LLMCompletionCoordinator::onRankSettled(CompletionSnapshot snapshot) { task_->onRankSettled(std::move(snapshot)); }

void LLMCompletionCoordinator::cancelPending() { task_->cancelPending(); }

void LLMCompletionCoordinator::updateProvider(std::shared_ptr<LLMCorrectionProvider> provider) {
  if (!provider) throw std::invalid_argument("updateProvider needs a provider");
  // With false the running request is not cancelled. One still in its debounce asks the new
  // provider, since the task reads the provider after the wait.
  task_->setProvider(std::move(provider), false);
}

void LLMCompletionCoordinator::setEnabled(bool enabled) { task_->setEnabled(enabled); }

std::optional<CompletionTelemetry> LLMCompletionCoordinator::lastTelemetry() const {
  return task_->withState([](const Kind::State& s) { return s.lastCompletion; });
}

bool LLMCompletionCoordinator::isBusy() const { return task_->isBusy(); }

bool LLMCompletionCoordinator::waitUntilIdle(std::chrono::milliseconds patience) const {
  return task_->waitUntilIdle(patience);
}

}  // namespace brevanto
