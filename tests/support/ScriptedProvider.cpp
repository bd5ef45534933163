/*
 * Plays a language-model back-end from scripted answers. A request is recorded first, then may
 * wait at its operation's barrier, and only after passing takes the front answer of its queue, so
 * answers go out in the order calls pass the barrier. One mutex guards the queues, barriers and
 * records, and one condition variable serves both held calls and tests waiting for them. Latency
 * is simulated last, with the mutex released.
 */
#include "tests/support/ScriptedProvider.h"

#include <stop_token>

#include "platform/runtime/Task.h"

namespace brevanto::testing {

ScriptedProvider::ScriptedProvider(Config config, runtime::ManualClock* clock)
    : config_(std::move(config)), clock_(clock) {}

// A queued nullopt is an answer too: it makes one call decline and keeps the matcher from being
// asked.
void ScriptedProvider::queueRank(std::optional<std::int64_t> bestIndex, Duration latency) {
  std::lock_guard lock(mutex_);
  ranks_.push_back({bestIndex, latency});
}

void ScriptedProvider::queueCorrect(std::optional<std::string> text, Duration latency) {
  std::lock_guard lock(mutex_);
  corrects_.push_back({std::move(text), latency});
}

void ScriptedProvider::queueSearch(std::optional<std::vector<std::string>> texts, Duration latency) {
  std::lock_guard lock(mutex_);
  searches_.push_back({std::move(texts), latency});
}

void ScriptedProvider::queuePolish(std::optional<std::string> text, Duration latency) {
  std::lock_guard lock(mutex_);
  polishes_.push_back({std::move(text), latency});
}

void ScriptedProvider::queueComplete(std::optional<std::string> text, Duration latency) {
  std::lock_guard lock(mutex_);
  completes_.push_back({std::move(text), latency});
}

// Expects `lock` to be held. A call stopped at the barrier leaves the queue untouched, so its
// answer goes to the next call; an empty queue declines with no latency.
std::optional<std::string> ScriptedProvider::answerText(
    Operation operation, std::deque<Answer<std::optional<std::string>>>& queue,
    std::unique_lock<std::mutex>& lock) {
  if (!passBarrier(operation, lock)) return std::nullopt;
  std::optional<std::string> text;
  Duration latency = Duration::zero();
  if (!queue.empty()) {
    text = queue.front().value;
    latency = queue.front().latency;
    queue.pop_front();
  }
  lock.unlock();
  simulate(latency);
  return text;
}

std::optional<std::string> ScriptedProvider::polish(const PolishRequest& request) {
  std::unique_lock lock(mutex_);
  calls_.push_back("polish");
  polishRequests_.push_back(request);
  return answerText(Operation::polish, polishes_, lock);
}

std::optional<std::string> ScriptedProvider::complete(const CompletionRequest& request) {
  std::unique_lock lock(mutex_);
  calls_.push_back("complete");
  completeRequests_.push_back(request);
  return answerText(Operation::complete, completes_, lock);
}

std::vector<PolishRequest> ScriptedProvider::polishRequests() const {
  std::lock_guard lock(mutex_);
  return polishRequests_;
}

std::vector<CompletionRequest> ScriptedProvider::completeRequests() const {
  std::lock_guard lock(mutex_);
  return completeRequests_;
}

// The matcher later runs with mutex_ held, so it must not call back into this provider.
void ScriptedProvider::onRank(
    std::function<std::optional<RankingResult>(const RankingRequest&)> matcher) {
  std::lock_guard lock(mutex_);
  rankMatcher_ = std::move(matcher);
}

void ScriptedProvider::onCorrect(
    std::function<std::optional<std::string>(const CorrectionRequest&)> matcher) {
  std::lock_guard lock(mutex_);
  correctMatcher_ = std::move(matcher);
}

// The enum value is the index, so barriers_ needs one entry for each Operation.
ScriptedProvider::Barrier& ScriptedProvider::barrier(Operation operation) {
  return barriers_[static_cast<int>(operation)];
}

void ScriptedProvider::hold(Operation operation, bool honourStop) {
  std::lock_guard lock(mutex_);
  barrier(operation).holding = true;
  barrier(operation).honourStop = honourStop;
}

// Wakes every waiter, since held calls of all operations and waitUntilHeld() share changed_. A
// hold() that gets the mutex before a woken call does keeps that call waiting.
void ScriptedProvider::release(Operation operation) {
  std::lock_guard lock(mutex_);
  barrier(operation).holding = false;
  changed_.notify_all();
}

// Counts the calls waiting now, not those that ever waited: after two calls are held and one is
// stopped, a count of 2 no longer matches. Returns false when patience runs out.
bool ScriptedProvider::waitUntilHeld(Operation operation, std::size_t count,
                                     std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] {
    return barriers_[static_cast<int>(operation)].held >= count;
  });
}

// Expects `lock` to be held and returns with it held, though the wait gives it up meanwhile.
bool ScriptedProvider::passBarrier(Operation operation, std::unique_lock<std::mutex>& lock) {
  Barrier& b = barrier(operation);
  if (!b.holding) return true;
  // Counted before the wait but under the lock, so a test sees the call as held only once the wait
  // has given up the mutex.
  ++b.held;
  changed_.notify_all();
  std::stop_token stop = runtime::currentStopToken();
  const bool honour = b.honourStop;
  // The stop-aware wait registers its wake-up without the lock held: a stop
  // requested before this point must not run a callback that takes it.
  if (honour) {
    changed_.wait(lock, stop, [&] { return !b.holding; });
  } else {
    changed_.wait(lock, [&] { return !b.holding; });
  }
  --b.held;
  // Still holding means a stop ended the wait. A call that was both released and stopped also
  // gives up if it honours stops; one that ignores them passes.
  return b.holding ? false : !(honour && stop.stop_requested());
}

// Without a clock, or with zero latency, the call takes no simulated time. Callers unlock first,
// so code that reacts to the clock moving can use the provider.
void ScriptedProvider::simulate(Duration latency) {
  if (clock_ != nullptr && latency > Duration::zero()) clock_->advance(latency);
}

std::optional<RankingResult> ScriptedProvider::rank(const RankingRequest& request) {
  std::unique_lock lock(mutex_);
  calls_.push_back("rank");
  rankRequests_.push_back(request);
  if (!passBarrier(Operation::rank, lock)) return std::nullopt;
  std::optional<RankingResult> answer;
  Duration latency = Duration::zero();
  // The queue wins over the matcher, whose answers carry no latency. With one queued index 2 and a
  // matcher set, the first call answers 2 and the second asks the matcher.
  if (!ranks_.empty()) {
    auto next = ranks_.front();
    ranks_.pop_front();
    if (next.value) answer = RankingResult{*next.value, std::nullopt};
    latency = next.latency;
  } else if (rankMatcher_) {
    answer = rankMatcher_(request);
  }
  lock.unlock();
  simulate(latency);
  return answer;
}

std::optional<CorrectionResult> ScriptedProvider::correct(const CorrectionRequest& request) {
  std::unique_lock lock(mutex_);
  calls_.push_back("correct");
  correctRequests_.push_back(request);
  if (!passBarrier(Operation::correct, lock)) return std::nullopt;
  std::optional<std::string> text;
  Duration latency = Duration::zero();
  if (!corrects_.empty()) {
    auto next = corrects_.front();
    corrects_.pop_front();
    text = next.value;
    latency = next.latency;
  } else if (correctMatcher_) {
    text = correctMatcher_(request);
  }
  lock.unlock();
  simulate(latency);
  if (!text) return std::nullopt;
  // The result bears the configured back-end id; config_ is not changed after construction, so it
  // is read without the lock.
  return CorrectionResult{*text, config_.id};
}

std::optional<std::vector<std::string>> ScriptedProvider::searchClause(
    const ClauseSearchRequest& request) {
  std::unique_lock lock(mutex_);
  calls_.push_back("search");
  searchRequests_.push_back(request);
  // Clause searches have no matcher: once the queue is empty they decline.
  if (!passBarrier(Operation::search, lock)) return std::nullopt;
  std::optional<std::vector<std::string>> texts;
  Duration latency = Duration::zero();
  if (!searches_.empty()) {
    auto next = searches_.front();
    searches_.pop_front();
    texts = next.value;
    latency = next.latency;
  }
  lock.unlock();
  simulate(latency);
  return texts;
}

LLMProviderAvailability ScriptedProvider::availability() {
  std::lock_guard lock(mutex_);
  calls_.push_back("availability");
  return config_.availability;
}

void ScriptedProvider::prewarm() {
  std::lock_guard lock(mutex_);
  calls_.push_back("prewarm");
}

void ScriptedProvider::releaseResources() {
  std::lock_guard lock(mutex_);
  calls_.push_back("release");
  ++releases_;
}

// A configured lifecycle wins. Otherwise the inner scope drops the lock before the base version
// runs, because a call from there to availability() would lock mutex_ a second time.
LLMModelLifecycle ScriptedProvider::lifecycle() {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("lifecycle");
    if (config_.lifecycle) return *config_.lifecycle;
  }
  return LLMCorrectionProvider::lifecycle();
}

// Returns a copy taken under the lock, so a test can inspect it while other threads add requests.
// Calls still held or stopped at the barrier are included.
std::vector<RankingRequest> ScriptedProvider::rankRequests() const {
  std::lock_guard lock(mutex_);
  return rankRequests_;
}

std::vector<CorrectionRequest> ScriptedProvider::correctRequests() const {
  std::lock_guard lock(mutex_);
  return correctRequests_;
}

std::vector<ClauseSearchRequest> ScriptedProvider::searchRequests() const {
  std::lock_guard lock(mutex_);
  return searchRequests_;
}

std::vector<std::string> ScriptedProvider::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::int64_t ScriptedProvider::releaseCount() const {
  std::lock_guard lock(mutex_);
  return releases_;
}

}  // namespace brevanto::testing
