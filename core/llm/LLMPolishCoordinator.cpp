#include "core/llm/LLMPolishCoordinator.h"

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

PolishStyle usable(PolishStyle style) {
  if (style.hasValidBand()) return style;
  BrevantoLog::polish().error("style id=%{public}s band out of range — the built-in band is used",
                              style.id.c_str());
  return style.withValidBand();
}

}  // namespace

struct LLMPolishCoordinator::State {
  std::shared_ptr<LLMCorrectionProvider> provider;
  PolishStyle style;
  bool isEnabled = false;
  PolishValidator validator;
  Duration debounce{};
  runtime::TaskSlot inFlight;
  std::optional<std::uint64_t> latestRequestID;
  std::optional<PolishTelemetry> lastPolish;
  runtime::EventStreamSource<PolishEvent> events;

  void endRequest() {
    inFlight.cancel();
    latestRequestID.reset();
  }
};

LLMPolishCoordinator::LLMPolishCoordinator(std::shared_ptr<LLMCorrectionProvider> provider,
                                           PolishStyle style, bool enabled,
                                           PolishValidator validator, Options options)
    : clock_(*options.clock),
      latencyClock_(*options.latencyClock),
      actor_(std::make_unique<runtime::Actor<State>>()) {
  if (!provider) throw std::invalid_argument("the polish coordinator needs a provider");
  actor_->withLock([&](State& s) {
    s.provider = std::move(provider);
    s.style = usable(std::move(style));
    s.isEnabled = enabled;
    s.validator = validator;
    s.debounce = options.debounce;
  });
}

LLMPolishCoordinator::~LLMPolishCoordinator() {
  runtime::TaskSlot tasks;
  actor_->withLock([&](State& s) { tasks = std::move(s.inFlight); });
  tasks.cancelAndJoin();
}

runtime::EventStream<PolishEvent> LLMPolishCoordinator::subscribe(std::uint64_t ticket) {
  return actor_->withLock([&](State& s) { return s.events.subscribe(ticket); });
}

runtime::EventStream<PolishEvent> LLMPolishCoordinator::subscribe() {
  return actor_->withLock([](State& s) { return s.events.subscribe(); });
}

void LLMPolishCoordinator::onRankSettled(PolishSnapshot snapshot) {
  actor_->withLock([&](State& s) {
    s.inFlight.cancel();
    s.latestRequestID = snapshot.requestID;
    const auto& log = BrevantoLog::polish();
    if (!s.isEnabled) {
      log.debug("skip id=%llu reason=disabled", id(snapshot.requestID));
      return;
    }
    if (snapshot.hanziCount < minHanziForPolish) {
      log.debug("skip id=%llu reason=belowHanziGate hanzi=%ld min=%ld", id(snapshot.requestID),
                n(snapshot.hanziCount), n(minHanziForPolish));
      return;
    }
    if (snapshot.text.empty()) return;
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

void LLMPolishCoordinator::cancelPending() {
  actor_->withLock([](State& s) { s.endRequest(); });
}

void LLMPolishCoordinator::setProvider(std::shared_ptr<LLMCorrectionProvider> provider) {
  if (!provider) throw std::invalid_argument("setProvider needs a provider");
  actor_->withLock([&](State& s) {
    s.endRequest();
    s.provider = std::move(provider);
    s.lastPolish.reset();
  });
}

void LLMPolishCoordinator::setStyle(PolishStyle style) {
  actor_->withLock([&](State& s) {
    s.endRequest();
    s.style = usable(std::move(style));
  });
}

void LLMPolishCoordinator::setEnabled(bool enabled) {
  actor_->withLock([&](State& s) {
    if (enabled == s.isEnabled) return;
    s.isEnabled = enabled;
    if (!enabled) s.endRequest();
    BrevantoLog::polish().notice("enabled=%{bool}d", enabled ? 1 : 0);
  });
}

std::string LLMPolishCoordinator::currentStyleID() const {
  return actor_->withLock([](State& s) { return s.style.id; });
}

std::optional<PolishTelemetry> LLMPolishCoordinator::lastTelemetry() const {
  return actor_->withLock([](State& s) { return s.lastPolish; });
}

bool LLMPolishCoordinator::waitUntilIdle(std::chrono::milliseconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (isBusy()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

void LLMPolishCoordinator::run(const PolishSnapshot& snapshot, std::stop_token stop) {
  actor_->withLock([&](State& s) {
    const auto& log = BrevantoLog::polish();
    const Duration wait = s.debounce;
    if (!actor_->awaitUnlocked([&] { return clock_.sleepFor(wait, stop); })) return;
    if (stop.stop_requested()) return;
    auto provider = s.provider;
    const PolishStyle style = s.style;
    const LLMBackendID backend = provider->id();
    const PolishRequest request(snapshot.requestID, snapshot.text, snapshot.precedingContext,
                                snapshot.followingContext, style);
    const auto sourceChars = static_cast<std::int64_t>(chartext::count(snapshot.text));
    log.notice(
        "request id=%llu backend=%{public}s style=%{public}s sourceChars=%ld shots=%ld "
        "maxTokens=%ld",
        id(snapshot.requestID), rawValue(backend).data(), style.id.c_str(), n(sourceChars),
        n(static_cast<std::int64_t>(style.shots.size())), n(request.maxTokens));
    const auto started = latencyClock_.now();
    const std::optional<std::string> reply =
        actor_->awaitUnlocked([&] { return provider->polish(request); });
    const std::int64_t latencyMs = BrevantoLog::milliseconds(latencyClock_.now() - started);
    if (stop.stop_requested()) return;
    if (!s.latestRequestID || *s.latestRequestID != snapshot.requestID) {
      log.notice("dropped id=%llu reason=superseded latencyMs=%ld", id(snapshot.requestID),
                 n(latencyMs));
      return;
    }
    PolishEvent event{snapshot.requestID, std::nullopt, style.id, backend, PolishOutcome::declined};
    if (!reply) {
      log.notice("outcome id=%llu result=declined backend=%{public}s latencyMs=%ld",
                 id(snapshot.requestID), rawValue(backend).data(), n(latencyMs));
      s.lastPolish = PolishTelemetry{PolishOutcome::declined, latencyMs, sourceChars, 0, style.id};
    } else {
      const PolishGateOutcome verdict = s.validator.evaluate(*reply, snapshot.text, style, false);
      if (!verdict.isAccepted()) {
        log.notice(
            "outcome id=%llu result=rejected reason=%{public}s backend=%{public}s style=%{public}s "
            "latencyMs=%ld",
            id(snapshot.requestID), verdict.rejection().text().c_str(), rawValue(backend).data(),
            style.id.c_str(), n(latencyMs));
        s.lastPolish = PolishTelemetry{PolishOutcome::rejected, latencyMs, sourceChars, 0, style.id};
        event.outcome = PolishOutcome::rejected;
      } else {
        const std::string& polished = verdict.acceptedText();
        const auto outputChars = static_cast<std::int64_t>(chartext::count(polished));
        log.notice(
            "outcome id=%llu result=polished backend=%{public}s style=%{public}s sourceChars=%ld "
            "outputChars=%ld latencyMs=%ld",
            id(snapshot.requestID), rawValue(backend).data(), style.id.c_str(), n(sourceChars),
            n(outputChars), n(latencyMs));
        s.lastPolish =
            PolishTelemetry{PolishOutcome::polished, latencyMs, sourceChars, outputChars, style.id};
        event.polished = polished;
        event.outcome = PolishOutcome::polished;
      }
    }
    static_cast<void>(s.events.yield(std::move(event)));
  });
}

}  // namespace brevanto
