/*
 * Answers ranking, clause search, polish, completion and correction requests with one model
 * runner. A request takes the serial gate, makes sure the model is loaded, races the runner call
 * against a time limit and then notes the use, which arms the idle timer. Load state, the running
 * load and the time of last use are shared with that timer and with the status queries, so they
 * sit behind an actor that is opened while a load is awaited. Failures and timeouts become empty
 * results, so a caller sees a declined request and not an exception from the model.
 */
#include "llm/local/MLXCorrectionProvider.h"

#include <exception>
#include <utility>

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/CompletionPrompt.h"
#include "core/llm/PolishStyle.h"
#include "llm/local/SharedLoad.h"
#include "platform/runtime/Actor.h"
#include "platform/runtime/RaceWithTimeout.h"
#include "platform/runtime/SerialChannelGate.h"
#include "platform/runtime/TaskSlot.h"

namespace brevanto::llm {

namespace {

// Rethrowing is the way to reach the message inside an exception pointer. Exceptions of a foreign
// type have no message to read.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

long timeoutMs(runtime::Clock::Duration timeout) {
  return static_cast<long>(BrevantoLog::milliseconds(timeout));
}

unsigned long long number(std::uint64_t id) { return static_cast<unsigned long long>(id); }

std::string lastCharacters(std::string_view text, std::int64_t n) {
  return std::string(chartext::suffix(text, static_cast<std::size_t>(n)));
}

std::vector<CorrectionPromptBuilder::Shot> examplePairs(const std::vector<PolishStyleShot>& shots) {
  std::vector<CorrectionPromptBuilder::Shot> pairs;
  pairs.reserve(shots.size());
  for (const PolishStyleShot& shot : shots) pairs.push_back({shot.user, shot.assistant});
  return pairs;
}

}  // namespace

// Held through a shared pointer so that the idle timer can refer to it weakly and find out whether
// it still exists.
struct MLXCorrectionProvider::Core {
  // The fields below are touched only inside the actor.
  struct State {
    MLXModelState state = MLXModelState::unloaded();
    // Set while a load is running, so that later callers join it and do not start a second one.
    std::shared_ptr<SharedLoad<bool>> loadTask;
    // Tells loads apart: a waiter clears the load task only if no newer load has taken its place.
    std::uint64_t loadNumber = 0;
    // Empty before the first model call and again after an unload. Without a value the idle check
    // does nothing.
    std::optional<runtime::Clock::Instant> lastUsed;
    // Last so that it goes first: its tasks hold the core only weakly.
    runtime::TaskSlot idleTask;
  };

  Core(std::shared_ptr<CorrectionModelRunner> runner_, CorrectionPromptBuilder promptBuilder_, Duration idleUnload_,
       Duration perCorrectionTimeout_, Duration polishTimeout_, double mu_, std::int64_t scoringSuffixMaxChars_,
       const runtime::Clock& clock_, ModelLoadProgressSink loadProgress_)
      : runner(std::move(runner_)),
        promptBuilder(std::move(promptBuilder_)),
        idleUnload(idleUnload_),
        perCorrectionTimeout(perCorrectionTimeout_),
        polishTimeout(polishTimeout_),
        clock(clock_),
        mu(mu_),
        scoringSuffixMaxChars(scoringSuffixMaxChars_),
        loadProgress(std::move(loadProgress_)) {}

  // Lets one request at a time through. It is held across both the load and the model call, while
  // loads started by prewarm and unloads do not take it.
  runtime::SerialChannelGate serialGate;
  std::shared_ptr<CorrectionModelRunner> runner;
  CorrectionPromptBuilder promptBuilder;
  Duration idleUnload;
  Duration perCorrectionTimeout;
  Duration polishTimeout;
  // Kept by reference, also by the idle timer, so the clock must outlive the provider.
  const runtime::Clock& clock;
  // The weight of a candidate's own score against the model's score in rank.
  double mu;
  std::int64_t scoringSuffixMaxChars;
  ModelLoadProgressSink loadProgress;
  runtime::Actor<State> actor;

  // The model is loaded afterwards, or the load's error is thrown.
  void loadIfNeeded() {
    actor.withLock([&](State& s) {
      // The shared model may have been unloaded by someone else meanwhile.
      if (s.state.kind == MLXModelState::Kind::ready && runner->isLoaded()) return;
      if (s.loadTask) {
        // A copy of its own keeps the load alive during the wait, because unloadNow may empty the
        // shared field while the actor is open.
        std::shared_ptr<SharedLoad<bool>> joined = s.loadTask;
        actor.awaitUnlocked([&] { return joined->wait(); });
        return;
      }
      // The task holds copies of the runner and the progress sink and not the core, so a load that
      // is still running does not depend on the provider's lifetime.
      auto load = SharedLoad<bool>::start([runner = runner, sink = loadProgress](std::stop_token) {
        runner->load([sink](const ModelLoadProgress& progress) {
          if (sink) sink(progress);
        });
        return true;
      });
      const std::uint64_t mine = ++s.loadNumber;
      s.loadTask = load;
      // Set before the actor is opened for the wait, so that status queries see the load in
      // progress.
      s.state = MLXModelState::loading();
      try {
        actor.awaitUnlocked([&] { return load->wait(); });
        s.state = MLXModelState::ready();
        // Suppose load 1 is cancelled by an unload and load 2 starts. When the waiter of load 1
        // wakes it holds number 1 while the counter says 2, so it leaves the task of load 2 in
        // place.
        if (s.loadNumber == mine) s.loadTask.reset();
      } catch (...) {
        s.state = MLXModelState::failed(describe(std::current_exception()));
        // With the task cleared and the state not ready, the next request starts a new load and
        // does not join the failed one.
        if (s.loadNumber == mine) s.loadTask.reset();
        throw;
      }
    });
  }

  // Runs the runner call against `timeout`; a runner error counts as no
  // result, like the time running out.
  template <class F>
  auto race(Duration timeout, F call) -> std::optional<decltype(call())> {
    try {
      return runtime::raceWithTimeout(timeout, clock, [&call](std::stop_token) { return call(); });
    } catch (...) {
      return std::nullopt;
    }
  }

  // What differs between a polish and a completion apart from the prompt: the request's id, the
  // wording of its log lines and its time limit.
  struct RewriteCall {
    std::uint64_t id;
    const char* declined;  // "mlx declined" or "mlx completion declined"
    Duration timeout;
  };

  // A polish or a completion: one generation after example pairs, through
  // the gate, logged in the "polish" category when it gives nothing.
  std::optional<std::string> rewrite(const std::shared_ptr<Core>& self, const RewriteCall& call,
                                     const std::string& instructions,
                                     const std::vector<CorrectionPromptBuilder::Shot>& shots, std::int64_t maxTokens,
                                     const std::string& prompt) {
    // The time limit starts only with the runner call below, so waiting for the gate and loading
    // the model do not use it up.
    runtime::SerialChannelGate::Hold hold(serialGate);
    try {
      loadIfNeeded();
    } catch (...) {
      BrevantoLog::polish().error("%{public}s id=%llu reason=loadFailed error=%{public}s", call.declined,
                                  number(call.id), describe(std::current_exception()).c_str());
      return std::nullopt;
    }
    std::optional<std::string> text =
        race(call.timeout, [&] { return runner->polish(instructions, shots, maxTokens, prompt); });
    noteUse(self);
    if (!text) {
      BrevantoLog::polish().notice("%{public}s id=%llu reason=timeoutOrFailure timeoutMs=%ld", call.declined,
                                   number(call.id), timeoutMs(call.timeout));
    }
    return text;
  }

  // After every model call, answered or not.
  void noteUse(const std::shared_ptr<Core>& self) {
    actor.withLock([&](State& s) {
      // The time of use and the timer are set in one visit to the actor, so the idle check does
      // not see one without the other.
      s.lastUsed = clock.now();
      armIdleUnload(s, self);
    });
  }

  void armIdleUnload(State& s, const std::shared_ptr<Core>& self) {
    // A strong pointer would let the timer keep its own owner alive for the whole idle period.
    std::weak_ptr<Core> weak = self;
    // The deadline is fixed now, however late the timer's thread begins.
    s.idleTask.start([weak, deadline = clock.now() + idleUnload, timer = &clock](std::stop_token stop) {
      // A sleep that ends without reaching the deadline leaves the model alone.
      if (!timer->sleepUntil(deadline, stop)) return;
      if (std::shared_ptr<Core> core = weak.lock()) core->unloadIfIdle();
    });
  }

  void unloadIfIdle() {
    const bool idle = actor.withLock([&](State& s) {
      // Only a loaded model that has been used can be idle. One that was merely prewarmed has no
      // time of use and stays loaded.
      if (s.state.kind != MLXModelState::Kind::ready || !s.lastUsed) return false;
      // The elapsed time is measured again and the wake-up alone is not trusted. With a limit of
      // 720 seconds and uses at 0 and 100, a check at 720 finds 620 seconds and keeps the model.
      const std::chrono::duration<double> elapsed = clock.now() - *s.lastUsed;
      const std::chrono::duration<double> limit = idleUnload;
      return elapsed.count() >= limit.count();
    });
    // Called after leaving the actor, because unloadNow enters it itself.
    if (idle) unloadNow();
  }

  void unloadNow() {
    // Dropped once the actor is left: the load may still be running.
    std::shared_ptr<SharedLoad<bool>> cancelled;
    actor.withLock([&](State& s) {
      // Cancelled but not joined: the timer's own thread can arrive here through unloadIfIdle and
      // would then wait for itself.
      s.idleTask.cancel();
      if (s.loadTask) {
        s.loadTask->cancel();
        // Taking the task out of the state means that the next request starts a fresh load and
        // does not join the cancelled one.
        cancelled = std::move(s.loadTask);
      }
      s.state = MLXModelState::unloading();
    });
    // Runs outside the actor, so status queries can report the unloading state while it lasts.
    runner->unload();
    actor.withLock([&](State& s) {
      // A load may have begun while the runner was unloading. Its state is then newer and must not
      // be overwritten.
      if (s.state.kind == MLXModelState::Kind::unloading) s.state = MLXModelState::unloaded();
      s.lastUsed.reset();
    });
  }
};

MLXCorrectionProvider::MLXCorrectionProvider(std::shared_ptr<CorrectionModelRunner> runner,
                                             CorrectionPromptBuilder promptBuilder, Duration idleUnload,
                                             Duration perCorrectionTimeout, Duration polishTimeout, double mu,
                                             std::int64_t scoringSuffixMaxChars, const runtime::Clock& clock,
                                             ModelLoadProgressSink loadProgress)
    : core_(std::make_shared<Core>(std::move(runner), std::move(promptBuilder), idleUnload, perCorrectionTimeout,
                                   polishTimeout, mu, scoringSuffixMaxChars, clock, std::move(loadProgress))) {}

MLXCorrectionProvider::~MLXCorrectionProvider() {
  // The idle timer must not outlive the provider's owner.
  runtime::TaskSlot idle = core_->actor.withLock([](Core::State& s) { return std::move(s.idleTask); });
  // The slot was moved out under the actor and is joined outside it. The timer may be in its idle
  // check, which needs the actor, and joining inside would leave each waiting for the other.
  idle.cancelAndJoin();
}

LLMProviderAvailability MLXCorrectionProvider::availability() { return core_->runner->availabilityProbe(); }

// Loads on the calling thread without taking the gate. A request that arrives meanwhile passes the
// gate and joins this load.
void MLXCorrectionProvider::prewarm() {
  try {
    core_->loadIfNeeded();
  } catch (...) {
    // Shown by state() and lifecycle(); the next call loads again.
  }
}

std::optional<RankingResult> MLXCorrectionProvider::rank(const RankingRequest& request) {
  Core& core = *core_;
  // Taken before the request is examined, so even one that will be declined is answered in its
  // turn.
  runtime::SerialChannelGate::Hold hold(core.serialGate);
  const long count = static_cast<long>(request.candidates.size());
  // A single candidate leaves nothing to choose, and declining here avoids loading the model for
  // it.
  if (request.candidates.size() < 2) {
    BrevantoLog::rank().notice("mlx declined id=%llu reason=singleCandidate candidates=%ld",
                               number(request.requestID), count);
    return std::nullopt;
  }
  try {
    core.loadIfNeeded();
  } catch (...) {
    BrevantoLog::rank().error("mlx declined id=%llu reason=loadFailed error=%{public}s", number(request.requestID),
                              describe(std::current_exception()).c_str());
    return std::nullopt;
  }
  // Keeps the end of the preceding text, the part nearest to the place being typed at, so the
  // prompt stays bounded.
  const std::string context = lastCharacters(request.precedingContext, scoringContextMaxChars);
  // A limit of zero or less switches the suffix off, which also keeps a negative number out of the
  // unsigned conversion.
  const std::string suffix =
      core.scoringSuffixMaxChars > 0
          ? std::string(chartext::prefix(request.followingContext, static_cast<std::size_t>(core.scoringSuffixMaxChars)))
          : std::string();
  std::vector<std::string> texts;
  texts.reserve(request.candidates.size());
  for (const NBestCandidate& candidate : request.candidates) texts.push_back(candidate.text);

  std::optional<std::vector<double>> scores =
      core.race(core.perCorrectionTimeout, [&] { return core.runner->score(context, texts, suffix); });
  core.noteUse(core_);
  // A runner that answers with another count than it was asked for is
  // treated as having failed.
  if (!scores || scores->size() != request.candidates.size()) {
    BrevantoLog::rank().notice("mlx declined id=%llu reason=timeout timeoutMs=%ld candidates=%ld",
                               number(request.requestID), timeoutMs(core.perCorrectionTimeout), count);
    return std::nullopt;
  }
  std::size_t best = 0;
  double bestTotal = 0.0;
  for (std::size_t i = 0; i < scores->size(); ++i) {
    // With a weight of 0.5, model scores of -10 and -11 and own scores of -6 and -2 give totals of
    // -13 and -12, so the second candidate wins although the model prefers the first.
    const double total = (*scores)[i] + core.mu * request.candidates[i].score;
    // The first candidate is taken unconditionally because totals are often negative and would
    // lose to the initial zero. On equal totals the earlier candidate stays.
    if (i == 0 || total > bestTotal) {
      best = i;
      bestTotal = total;
    }
  }
  // The scores handed back are the model's own, without the weighted part that helped to choose
  // the best.
  return RankingResult{static_cast<std::int64_t>(best), std::move(scores)};
}

std::optional<std::vector<std::string>> MLXCorrectionProvider::searchClause(const ClauseSearchRequest& request) {
  Core& core = *core_;
  runtime::SerialChannelGate::Hold hold(core.serialGate);
  try {
    core.loadIfNeeded();
  } catch (...) {
    BrevantoLog::rank().error("mlx search declined id=%llu reason=loadFailed error=%{public}s",
                              number(request.requestID), describe(std::current_exception()).c_str());
    return std::nullopt;
  }
  const std::string context = lastCharacters(request.precedingContext, scoringContextMaxChars);
  // Clause search shares the time limit of ranking and correction.
  std::optional<std::vector<std::string>> readings = core.race(core.perCorrectionTimeout, [&] {
    return core.runner->searchClause(context, request.syllables, request.beamWidth, request.results);
  });
  core.noteUse(core_);
  // An empty list is still an answer and is returned as it is. Only a missing result is logged as
  // declined.
  if (!readings) {
    BrevantoLog::rank().notice("mlx search declined id=%llu reason=timeoutOrFailure timeoutMs=%ld",
                               number(request.requestID), timeoutMs(core.perCorrectionTimeout));
  }
  return readings;
}

std::optional<std::string> MLXCorrectionProvider::polish(const PolishRequest& request) {
  if (request.text.empty()) {
    runtime::SerialChannelGate::Hold hold(core_->serialGate);  // in turn, like every call
    return std::nullopt;
  }
  // The instructions, examples and token limit come from the request, while the time limit was
  // fixed when the provider was built.
  return core_->rewrite(core_, {request.requestID, "mlx declined", core_->polishTimeout}, request.systemPrompt,
                        examplePairs(request.shots), request.maxTokens, PolishPrompt::wrap(request.text));
}

std::optional<std::string> MLXCorrectionProvider::complete(const CompletionRequest& request) {
  if (request.text.empty()) {
    runtime::SerialChannelGate::Hold hold(core_->serialGate);
    return std::nullopt;
  }
  // Built on the first completion and reused. The language makes this initialisation happen once
  // even when threads arrive together.
  static const std::vector<CorrectionPromptBuilder::Shot> shots = examplePairs(CompletionPrompt::defaultShots());
  // Completions use a constant time limit, not one of those passed to the constructor.
  return core_->rewrite(core_, {request.requestID, "mlx completion declined", CompletionBudget::timeout},
                        std::string(CompletionPrompt::systemInstructions), shots, request.maxTokens,
                        CompletionPrompt::wrap(request.text,
                                               lastCharacters(request.precedingContext, scoringContextMaxChars)));
}

std::optional<CorrectionResult> MLXCorrectionProvider::correct(const CorrectionRequest& request) {
  Core& core = *core_;
  runtime::SerialChannelGate::Hold hold(core.serialGate);
  try {
    core.loadIfNeeded();
  } catch (...) {
    return std::nullopt;  // sentence corrections decline silently
  }
  const std::string prompt = core.promptBuilder.userPrompt(request, false);
  // The system instructions come from the prompt builder here, unlike in a polish, where the
  // request brings its own.
  std::optional<std::string> text = core.race(core.perCorrectionTimeout, [&] {
    return core.runner->run(request, core.promptBuilder.systemInstructions, prompt);
  });
  core.noteUse(core_);
  if (!text) return std::nullopt;
  return CorrectionResult{std::move(*text), LLMBackendID::mlx};
}

// Does not wait for the gate, so it can cancel a load that a request is still waiting for.
void MLXCorrectionProvider::releaseResources() { core_->unloadNow(); }

LLMModelLifecycle MLXCorrectionProvider::lifecycle() {
  const MLXModelState state = this->state();
  // A failed load is recorded here with its reason and takes precedence. Otherwise the runner is
  // asked, since the shared model can be loaded or unloaded by others.
  if (state.kind == MLXModelState::Kind::failed) return LLMModelLifecycle::failed(state.reason);
  return core_->runner->lifecycleProbe();
}

std::optional<std::string> MLXCorrectionProvider::modelDisplayName() const { return core_->runner->modelDisplayName(); }

void MLXCorrectionProvider::unloadIfIdle() { core_->unloadIfIdle(); }

MLXModelState MLXCorrectionProvider::state() {
  // Returns a copy made inside the actor, so the caller holds a snapshot that later changes do not
  // touch.
  return core_->actor.withLock([](Core::State& s) { return s.state; });
}

std::optional<runtime::Clock::Instant> MLXCorrectionProvider::lastUsed() {
  return core_->actor.withLock([](Core::State& s) { return s.lastUsed; });
}

// These settings do not change after construction, so they are read without entering the actor.
MLXCorrectionProvider::Duration MLXCorrectionProvider::idleUnload() const noexcept { return core_->idleUnload; }
MLXCorrectionProvider::Duration MLXCorrectionProvider::perCorrectionTimeout() const noexcept {
  return core_->perCorrectionTimeout;
}
MLXCorrectionProvider::Duration MLXCorrectionProvider::polishTimeout() const noexcept { return core_->polishTimeout; }
double MLXCorrectionProvider::mu() const noexcept { return core_->mu; }
std::int64_t MLXCorrectionProvider::scoringSuffixMaxChars() const noexcept { return core_->scoringSuffixMaxChars; }

}  // namespace brevanto::llm
