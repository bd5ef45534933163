/*
 * Runs the life of the correction passes and keeps the state they share: the latest request id,
 * the provider, the caches and the average service time. A new composition cancels the pass in
 * flight, records its id and starts a task, which enters runRanking() with the actor held. The
 * helpers that take State& rely on their caller holding the actor. Measured service times feed an
 * average, which in turn sets the debounce. Calls that may block on a provider are made after the
 * actor is released, so passes can go on or notice their stop meanwhile.
 */
#include "core/llm/LLMCorrectionCoordinator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "core/diagnostics/BrevantoLog.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/llm/CharacterText.h"
#include "core/llm/LLMCorrectionCoordinatorState.h"

namespace brevanto {

using namespace coordinatorlog;

// The clocks are kept as references and must outlive the coordinator. The passEnded hook sits
// outside the actor's state so that runTask() can call it without holding the actor.
LLMCorrectionCoordinator::LLMCorrectionCoordinator(std::shared_ptr<LLMCorrectionProvider> provider,
                                                   std::shared_ptr<const CorrectionEngine> engine,
                                                   LatticeConfig config, Options options)
    : clock_(*options.clock),
      latencyClock_(*options.latencyClock),
      passEnded_(std::move(options.passEnded)),
      actor_(std::make_unique<runtime::Actor<State>>()) {
  if (!provider || !engine) {
    throw std::invalid_argument("the correction coordinator needs a provider and an engine");
  }
  actor_->withLock([&](State& s) {
    s.provider = std::move(provider);
    s.engine = std::move(engine);
    s.config = std::move(config);
    s.debounce = options.debounce;
    s.debounceCeiling = options.debounceCeiling;
    s.richContextRead = std::move(options.richContext);
    s.validator = std::move(options.validator);
  });
}

LLMCorrectionCoordinator::~LLMCorrectionCoordinator() {
  // Joined outside the actor: the passes need it to notice their stop.
  runtime::TaskSlot passes;
  actor_->withLock([&](State& s) { passes = std::move(s.inFlight); });
  // Must finish before the members are destroyed, since a pass still uses the actor, the clocks
  // and activeTasks_ until it returns.
  passes.cancelAndJoin();
}

// --- Subscription and requests ---

runtime::EventStream<CorrectionEvent> LLMCorrectionCoordinator::subscribe(std::uint64_t ticket) {
  return actor_->withLock([&](State& s) { return s.events.subscribe(ticket); });
}

runtime::EventStream<CorrectionEvent> LLMCorrectionCoordinator::subscribe() {
  return actor_->withLock([&](State& s) { return s.events.subscribe(); });
}

void LLMCorrectionCoordinator::onCompositionChanged(CompositionSnapshot snapshot) {
  actor_->withLock([&](State& s) {
    // Cancelling and recording the new id share one hold of the actor, so an older pass that takes
    // the actor back finds both done.
    s.inFlight.cancel();
    s.latestRequestID = snapshot.requestID;
    const std::int64_t hanzi = snapshot.hanziCount();
    // Comes after the cancel on purpose: a composition that is too short still ends the older
    // pass, but starts none and gets no event from here. With a minimum of 4, three Hanzi are
    // skipped and four go on.
    if (hanzi < s.config.minCharsForLLM) {
      BrevantoLog::rank().debug("skip id=%llu reason=belowHanziGate hanzi=%ld min=%ld",
                                id(snapshot.requestID), n(hanzi), n(s.config.minCharsForLLM));
      return;
    }
    // Counted before the task starts, so isBusy() is already true when this call returns; the
    // guard in runTask() takes the count down again.
    ++activeTasks_;
    s.inFlight.start([this, snapshot = std::move(snapshot)](std::stop_token stop) {
      runTask(snapshot, std::move(stop));
    });
  });
}

void LLMCorrectionCoordinator::runTask(const CompositionSnapshot& snapshot, std::stop_token stop) {
  // Lowers the count on every way out, exceptions included. Being declared first it is destroyed
  // last, so once waitUntilIdle() returns true the passEnded hook has returned too.
  struct Ended {
    std::atomic<std::int64_t>& count;
    ~Ended() { --count; }
  } ended{activeTasks_};
  actor_->withLock([&](State& s) { runRanking(s, snapshot, std::move(stop)); });
  // Called with the actor released, so the hook can use read-outs that enter it. It also runs
  // after a pass that was cancelled.
  if (passEnded_) passEnded_();
}

void LLMCorrectionCoordinator::cancelPending() {
  actor_->withLock([](State& s) {
    s.inFlight.cancel();
    // Without a latest id, a pass returning from a provider call no longer counts as current.
    s.latestRequestID.reset();
  });
}

// --- The composition root's side ---

void LLMCorrectionCoordinator::prewarm() {
  // The copied pointer keeps the provider alive through a swap and lets the actor go before a
  // prewarm that may take long.
  auto provider = actor_->withLock([](State& s) { return s.provider; });
  provider->prewarm();
}

void LLMCorrectionCoordinator::setProvider(std::shared_ptr<LLMCorrectionProvider> provider) {
  if (!provider) throw std::invalid_argument("setProvider needs a provider");
  // One hold covers the cancel, the swap and the clearing, so no pass can meet the new provider
  // with the old one's rank or search results. The service time average and the context cache are
  // kept.
  auto previous = actor_->withLock([&](State& s) {
    s.inFlight.cancel();
    s.latestRequestID.reset();
    auto old = std::exchange(s.provider, std::move(provider));
    s.lastRank.reset();
    s.searchCache.clear();
    s.searchCacheOrder.clear();
    BrevantoLog::model().notice("provider swapped from=%{public}s to=%{public}s", word(old->id()),
                                word(s.provider->id()));
    return old;
  });
  // Waits outside the actor, because the cancelled pass needs it to unwind.
  previous->releaseResources();
}

LLMRuntimeStatus LLMCorrectionCoordinator::currentBackendStatus() {
  auto provider = actor_->withLock([](State& s) { return s.provider; });
  LLMRuntimeStatus status;
  status.id = provider->id();
  status.availability = provider->availability();
  status.lifecycle = provider->lifecycle();
  status.modelName = provider->modelDisplayName();
  // lastRank() enters the actor itself, so it is called here, after the first hold has ended.
  status.lastRank = lastRank();
  return status;
}

// --- Read-outs ---

LLMCorrectionCoordinator::Duration LLMCorrectionCoordinator::adaptiveDebounce() const {
  return actor_->withLock([](State& s) {
    return adaptiveDebounce(s.serviceTimeEWMA, s.debounce, s.debounceCeiling);
  });
}

std::optional<double> LLMCorrectionCoordinator::serviceTimeEWMA() const {
  return actor_->withLock([](State& s) { return s.serviceTimeEWMA; });
}

std::optional<RankTelemetry> LLMCorrectionCoordinator::lastRank() const {
  return actor_->withLock([](State& s) { return s.lastRank; });
}

std::vector<LLMCorrectionCoordinator::SearchKey> LLMCorrectionCoordinator::searchCacheOrder()
    const {
  // Oldest insertion first, which is the order rememberSearch() evicts in.
  return actor_->withLock([](State& s) { return s.searchCacheOrder; });
}

std::optional<std::vector<std::string>> LLMCorrectionCoordinator::cachedSearch(
    const SearchKey& key) const {
  return actor_->withLock([&](State& s) -> std::optional<std::vector<std::string>> {
    // A lookup does not touch the order, so reading an entry does not postpone its eviction.
    auto it = s.searchCache.find(key);
    if (it == s.searchCache.end()) return std::nullopt;
    return it->second;
  });
}

// Reads just the atomic, so it need not wait for a pass that holds the actor.
bool LLMCorrectionCoordinator::isBusy() const { return activeTasks_.load() > 0; }

bool LLMCorrectionCoordinator::waitUntilIdle(std::chrono::milliseconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Idleness is tested before the deadline, so zero patience still gives true when nothing runs.
  while (isBusy()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// --- Rules ---

std::int64_t LLMCorrectionCoordinator::nbestLimit(std::int64_t syllableCount) {
  // The bound is exclusive: 12 syllables get 16 candidates, 13 get 32.
  return syllableCount > longCompositionSyllables ? nbestLimitLongComposition : nbestLimitShort;
}

LLMCorrectionCoordinator::Duration LLMCorrectionCoordinator::adaptiveDebounce(
    std::optional<double> serviceTimeEWMA, Duration debounce, Duration ceiling) {
  // With the defaults of 180 and 500 ms, no average gives 180; an average of 300 halves to 150 and
  // is raised to 180; 700 gives 350; 1200 halves to 600 and is cut to 500.
  if (!serviceTimeEWMA) return debounce;
  const double half = *serviceTimeEWMA / 2.0;
  // The test that follows is negated so that a NaN average also ends at the ceiling and never
  // reaches the integer conversion.
  const double ceilingMs = static_cast<double>(BrevantoLog::milliseconds(ceiling));
  // Compared as doubles first, so no average converts out of range.
  if (!(half < ceilingMs)) return ceiling;
  const Duration d = std::chrono::milliseconds(static_cast<std::int64_t>(std::trunc(half)));
  if (d >= ceiling) return ceiling;
  if (d < debounce) return debounce;
  return d;
}

std::optional<double> LLMCorrectionCoordinator::updatedAverage(std::optional<double> average,
                                                               std::int64_t sampleMs) {
  // Zero and negative samples carry no timing and leave the average as it is, even when there is
  // none yet.
  if (sampleMs <= 0) return average;
  const auto sample = static_cast<double>(sampleMs);
  if (!average) return sample;
  // An average of 400 and a sample of 1000 give 300 + 280 = 580.
  return 0.3 * sample + 0.7 * *average;
}

std::optional<std::vector<std::vector<std::string>>> LLMCorrectionCoordinator::searchSyllables(
    const CompositionClause& clause, const CorrectionEngine& engine,
    const UserBoostOverlay& overlay) {
  const auto keys = chartext::characters(clause.rawPinyin);
  // Each syllable is typed as two keys, so four keys need a reading of exactly two characters to
  // pass the size check below.
  if (keys.empty() || keys.size() % 2 != 0) return std::nullopt;
  const auto reading = chartext::characters(clause.currentReading);
  if (reading.size() * 2 != keys.size()) return std::nullopt;
  for (std::string_view c : reading) {
    if (!PinyinReadingIndex::isHanziCharacter(c)) return std::nullopt;
  }
  std::vector<std::vector<std::string>> allowed;
  for (std::size_t i = 0; i < keys.size(); i += 2) {
    std::string code(keys[i]);
    code += keys[i + 1];
    auto characters = engine.singleCharacterReadings(code, overlay);
    // One syllable without characters gives up the whole clause, as the result must have a
    // non-empty list for every position.
    if (characters.empty()) return std::nullopt;
    allowed.push_back(std::move(characters));
  }
  return allowed;
}

// --- Helpers of the pass ---

RichContextAnswer LLMCorrectionCoordinator::richContext(State& s,
                                                        const CompositionSnapshot& snapshot) {
  if (!s.richContextRead) return RichContextAnswer::unavailable();
  // Keyed by composition, so its later snapshots skip the read. Refused and unavailable answers
  // from the reader are reused in the same way.
  if (s.richContextCache && s.richContextCache->first == snapshot.compositionID) {
    return s.richContextCache->second;
  }
  const auto started = latencyClock_.now();
  // A local copy, so the call made while the actor is released touches nothing in State.
  RichContextReader reader = s.richContextRead;
  RichContextAnswer answer = actor_->awaitUnlocked(
      [&] { return reader(richContextBeforeChars, richContextAfterChars); });
  // Done before caching, so later snapshots of this composition get the text as stripped for this
  // one.
  if (answer.hasContext()) answer.context = answer.context.stripping(snapshot.paintedPreedit);
  const std::int64_t latencyMs = elapsedMs(started);
  // A newer snapshot may have arrived while the actor was released; an overtaken pass still gets
  // its answer but must not replace the cache, which holds a single composition.
  if (s.isLatest(snapshot.requestID)) s.richContextCache.emplace(snapshot.compositionID, answer);
  const char* source = answer.kind == RichContextAnswer::Kind::read      ? "ax"
                       : answer.kind == RichContextAnswer::Kind::refused ? "refused"
                                                                         : "unavailable";
  BrevantoLog::rank().notice(
      "context id=%llu source=%{public}s beforeLen=%ld afterLen=%ld latencyMs=%ld composition=%llu",
      id(snapshot.requestID), source, n(chartext::count(answer.context.before)),
      n(chartext::count(answer.context.after)), n(latencyMs), id(snapshot.compositionID));
  return answer;
}

void LLMCorrectionCoordinator::rememberSearch(State& s, std::vector<std::string> results,
                                              const SearchKey& key) {
  // Storing a known key replaces its results but keeps its place in the order. Adding to the order
  // only on insertion keeps one order entry per map entry, which the eviction relies on.
  auto [it, inserted] = s.searchCache.insert_or_assign(key, std::move(results));
  static_cast<void>(it);
  if (inserted) s.searchCacheOrder.push_back(key);
  // The 65th distinct key pushes out the one inserted first.
  while (s.searchCacheOrder.size() > searchCacheCapacity) {
    s.searchCache.erase(s.searchCacheOrder.front());
    s.searchCacheOrder.erase(s.searchCacheOrder.begin());
  }
}

void LLMCorrectionCoordinator::feedServiceTime(State& s, std::int64_t sampleMs) {
  s.serviceTimeEWMA = updatedAverage(s.serviceTimeEWMA, sampleMs);
}

void LLMCorrectionCoordinator::deliver(State& s, CorrectionEvent event) {
  // Without a subscriber the event is dropped; the pass goes on.
  static_cast<void>(s.events.yield(std::move(event)));
}

// `since` must come from latencyClock_; an instant of clock_ may belong to another time line.
std::int64_t LLMCorrectionCoordinator::elapsedMs(runtime::Clock::Instant since) const {
  return BrevantoLog::milliseconds(latencyClock_.now() - since);
}

}  // namespace brevanto
