#include "core/llm/LLMCompletionCoordinator.h"

#include <stdexcept>
#include <thread>

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/TaskSlot.h"

namespace brevanto {
namespace {

unsigned long long id(std::uint64_t n) { return static_cast<unsigned long long>(n); }
long n(std::int64_t v) { return static_cast<long>(v); }
long chars(std::string_view text) { return static_cast<long>(chartext::count(text)); }

}  // namespace

struct LLMCompletionCoordinator::State {
  std::shared_ptr<LLMCorrectionProvider> provider;
  bool isEnabled = false;
  CompletionValidator validator;
  Duration debounce{};
  runtime::TaskSlot inFlight;
  std::optional<std::uint64_t> latestRequestID;
  std::optional<CompletionTelemetry> lastCompletion;
  runtime::EventStreamSource<CompletionEvent> events;
};

LLMCompletionCoordinator::LLMCompletionCoordinator(std::shared_ptr<LLMCorrectionProvider> provider,
                                                   bool enabled, CompletionValidator validator,
                                                   Options options)
    : clock_(*options.clock),
      latencyClock_(*options.latencyClock),
      actor_(std::make_unique<runtime::Actor<State>>()) {
  if (!provider) throw std::invalid_argument("the completion coordinator needs a provider");
  actor_->withLock([&](State& s) {
    s.provider = std::move(provider);
    s.isEnabled = enabled;
    s.validator = validator;
    s.debounce = options.debounce;
  });
}

LLMCompletionCoordinator::~LLMCompletionCoordinator() {
  runtime::TaskSlot tasks;
  actor_->withLock([&](State& s) { tasks = std::move(s.inFlight); });
  tasks.cancelAndJoin();
}

runtime::EventStream<CompletionEvent> LLMCompletionCoordinator::subscribe(std::uint64_t ticket) {
  return actor_->withLock([&](State& s) { return s.events.subscribe(ticket); });
}

runtime::EventStream<CompletionEvent> LLMCompletionCoordinator::subscribe() {
  return actor_->withLock([](State& s) { return s.events.subscribe(); });
}

void LLMCompletionCoordinator::onRankSettled(CompletionSnapshot snapshot) {
  actor_->withLock([&](State& s) {
    s.inFlight.cancel();
    s.latestRequestID = snapshot.requestID;
    if (!s.isEnabled) return;
    if (snapshot.hanziCount < CompletionBudget::minHanzi) {
      BrevantoLog::polish().debug("completion skip id=%llu reason=belowHanziGate hanzi=%ld min=%ld",
                                  id(snapshot.requestID), n(snapshot.hanziCount),
                                  n(CompletionBudget::minHanzi));
      return;
    }
    ++activeTasks_;
    s.inFlight.start([this, snapshot = std::move(snapshot)](std::stop_token stop) {
      struct Ended {
        std::atomic<std::int64_t>& count;
        ~Ended() { --count; }
      } ended{activeTasks_};
      run(snapshot, std::move(stop));
    });
  });
}

void LLMCompletionCoordinator::cancelPending() {
  actor_->withLock([](State& s) {
    s.inFlight.cancel();
    s.latestRequestID.reset();
  });
}

void LLMCompletionCoordinator::updateProvider(std::shared_ptr<LLMCorrectionProvider> provider) {
  if (!provider) throw std::invalid_argument("updateProvider needs a provider");
  actor_->withLock([&](State& s) { s.provider = std::move(provider); });
}

void LLMCompletionCoordinator::setEnabled(bool enabled) {
  actor_->withLock([&](State& s) {
    if (enabled == s.isEnabled) return;
    s.isEnabled = enabled;
    if (!enabled) {
      s.inFlight.cancel();
      s.latestRequestID.reset();
    }
    BrevantoLog::polish().notice("completion enabled=%{bool}d", enabled ? 1 : 0);
  });
}

std::optional<CompletionTelemetry> LLMCompletionCoordinator::lastTelemetry() const {
  return actor_->withLock([](State& s) { return s.lastCompletion; });
}

bool LLMCompletionCoordinator::waitUntilIdle(std::chrono::milliseconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (isBusy()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void LLMCompletionCoordinator::run(const CompletionSnapshot& snapshot, std::stop_token stop) {
  actor_->withLock([&](State& s) {
    const auto& log = BrevantoLog::polish();
    const Duration wait = s.debounce;
    if (!actor_->awaitUnlocked([&] { return clock_.sleepFor(wait, stop); })) return;
    if (stop.stop_requested()) return;
    auto provider = s.provider;
    const LLMBackendID backend = provider->id();
    const CompletionRequest request(snapshot.requestID, snapshot.text, snapshot.precedingContext);
    log.notice(
        "completion request id=%llu backend=%{public}s sourceChars=%ld contextChars=%ld "
        "maxTokens=%ld",
        id(snapshot.requestID), rawValue(backend).data(), chars(snapshot.text),
        chars(snapshot.precedingContext), n(request.maxTokens));
    const auto started = latencyClock_.now();
    const std::optional<std::string> reply =
        actor_->awaitUnlocked([&] { return provider->complete(request); });
    const std::int64_t latencyMs = BrevantoLog::milliseconds(latencyClock_.now() - started);
    if (stop.stop_requested()) return;
    if (!s.latestRequestID || *s.latestRequestID != snapshot.requestID) {
      log.notice("completion dropped id=%llu reason=superseded latencyMs=%ld", id(snapshot.requestID),
                 n(latencyMs));
      return;
    }
    const auto sourceChars = static_cast<std::int64_t>(chartext::count(snapshot.text));
    CompletionEvent event{snapshot.requestID, std::nullopt, backend, CompletionOutcome::declined};
    if (!reply) {
      log.notice("completion outcome id=%llu result=declined backend=%{public}s latencyMs=%ld",
                 id(snapshot.requestID), rawValue(backend).data(), n(latencyMs));
      s.lastCompletion = CompletionTelemetry{CompletionOutcome::declined, latencyMs, sourceChars, 0};
    } else {
      const CompletionGateOutcome verdict = s.validator.evaluate(*reply, snapshot.text);
      if (!verdict.isAccepted()) {
        log.notice(
            "completion outcome id=%llu result=rejected reason=%{public}s backend=%{public}s "
            "latencyMs=%ld",
            id(snapshot.requestID), verdict.rejection().text().c_str(), rawValue(backend).data(),
            n(latencyMs));
        s.lastCompletion = CompletionTelemetry{CompletionOutcome::rejected, latencyMs, sourceChars, 0};
        event.outcome = CompletionOutcome::rejected;
      } else {
        const std::string& completion = verdict.acceptedText();
        const auto outputChars = static_cast<std::int64_t>(chartext::count(completion));
        log.notice(
            "completion outcome id=%llu result=completed backend=%{public}s sourceChars=%ld "
            "outputChars=%ld latencyMs=%ld",
            id(snapshot.requestID), rawValue(backend).data(), n(sourceChars), n(outputChars),
            n(latencyMs));
        s.lastCompletion =
            CompletionTelemetry{CompletionOutcome::completed, latencyMs, sourceChars, outputChars};
        event.completion = completion;
        event.outcome = CompletionOutcome::completed;
      }
    }
    static_cast<void>(s.events.yield(std::move(event)));
  });
}

}  // namespace brevanto
