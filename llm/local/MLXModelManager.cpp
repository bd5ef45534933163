/*
 * Keeps one local language model in memory for its callers: it loads the weights on first use,
 * runs chat, scoring and clause-search work on them, and drops them once they are idle. Work calls
 * go through loaded(), which starts or joins a load by way of loadIfNeeded(), stamps the last use
 * and hands back a container to work on. What changes at run time sits in one State behind an
 * actor, and the actor is given up while a load is awaited, so that progress reports and unload()
 * can get in. No timer runs here: idle unloading happens when unloadIfIdle() is called.
 */
#include "llm/local/MLXModelManager.h"

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <utility>

#include "core/diagnostics/BrevantoLog.h"
#include "llm/local/SharedLoad.h"
#include "llm/models/MLXModelPaths.h"
#include "llm/runtime/AlignedVector.h"
#include "platform/runtime/Actor.h"
#include "platform/runtime/Cancellation.h"
#include "platform/runtime/Task.h"

namespace brevanto::llm {

namespace fs = std::filesystem;

namespace {

// A whole percent of `fraction`, when it has one that fits.
std::optional<std::int64_t> wholePercent(double fraction) {
  // Converting NaN or an infinity to an integer is undefined, so both end here and callers get no
  // percent at all.
  if (!std::isfinite(fraction)) return std::nullopt;
  // Rounds down, also below zero: 0.256 gives 25, and -0.005 gives -1 where a plain cast would
  // give 0.
  const double p = std::floor(fraction * 100.0);
  // 2^63 is the first double past the largest signed 64-bit value.
  if (p < -9.2233720368547758e18 || p >= 9.2233720368547758e18) return std::nullopt;
  return static_cast<std::int64_t>(p);
}

// The error's text; with `detail`, the downloader's reason too (for logs,
// never for the state that pages show).
std::string describeFailure(const std::exception_ptr& error, bool detail = false) {
  // Rethrowing is the way to sort an exception_ptr by type, and the pointer must not be null. With
  // a what() of "load failed" and a detail of "disk full", the result is "load failed", or "load
  // failed: disk full" when `detail` is set.
  try {
    std::rethrow_exception(error);
  } catch (const DownloaderError& e) {
    return !detail || e.detail().empty() ? std::string(e.what()) : std::string(e.what()) + ": " + e.detail();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Tells a load that was stopped from one that failed, so that loadIfNeeded() starts no back-off
// after a cancellation. `error` must not be null.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const runtime::CancellationError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The array framework of the macOS build keeps freed GPU buffers in a cache
// whose size it caps before each weight load. The CPU runtime has no such
// cache: its weights are ordinary heap memory, so the limit has nothing to
// bound and applying it does nothing.
void applyBufferCacheLimit(std::int64_t /*bytes*/) {}

// The counterpart of emptying that cache on unload: hand the freed heap
// pages of the weights, and the state buffers kept for the next scoring
// call, back to the system at once rather than keep them in free lists.
void releaseFreedMemory() {
  // Has to come before the trim, which can hand back only memory that is already free.
  releaseRecycledBuffers();
  ::malloc_trim(0);
}

// Adds up the weight files lying directly in `folder`, without descending into subfolders. A
// folder that cannot be opened counts as 0, a file whose size cannot be read is left out, and an
// error midway ends the walk with the total so far.
std::int64_t safetensorsBytes(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return 0;
  std::int64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->path().extension() != ".safetensors") continue;
    std::error_code sizeError;
    const std::uintmax_t size = fs::file_size(it->path(), sizeError);
    if (!sizeError) total += static_cast<std::int64_t>(size);
  }
  return total;
}

// Temperature 0 makes the generation take the likeliest token at each step instead of drawing one
// at random. The token limit is clamped because the field is an int: -5 becomes 0, and 3000000000
// becomes 2147483647 rather than wrapping to a negative number.
GenerationParameters greedyParameters(std::int64_t maxTokens) {
  GenerationParameters parameters;
  parameters.maxTokens = static_cast<int>(std::clamp<std::int64_t>(maxTokens, 0, INT_MAX));
  parameters.temperature = 0.0f;
  parameters.topP = 1.0f;
  parameters.prefillStep = 512;
  return parameters;
}

// Turns the examples into chat history, the user turn before its answer: two shots give user,
// assistant, user, assistant.
std::vector<ChatMessage> turnsOf(const std::vector<CorrectionPromptBuilder::Shot>& shots) {
  std::vector<ChatMessage> turns;
  turns.reserve(shots.size() * 2);
  for (const CorrectionPromptBuilder::Shot& shot : shots) {
    turns.push_back({ChatRole::user, shot.user});
    turns.push_back({ChatRole::assistant, shot.assistant});
  }
  return turns;
}

}  // namespace

// Lets a fraction through only when its whole percent is higher than the last one let through.
// After 0.251 has passed, 0.256 is still 25 and is held back, while 0.265 is 26 and passes. A
// report that goes backwards or is not finite is held back too. The lock makes the comparison and
// the store one step.
bool PercentGate::crossedWholePercent(double fraction) {
  const std::optional<std::int64_t> p = wholePercent(fraction);
  if (!p) return false;
  std::lock_guard guard(lock_);
  if (*p <= lastPercent_) return false;
  lastPercent_ = *p;
  return true;
}

// Held by shared pointer, so that a running load can keep it alive on its own. The fields outside
// State are filled in by the constructor and not changed after it, which is why they are read
// without the actor; State may be touched only inside it.
struct MLXModelManager::Shared {
  struct State {
    MLXModelState state = MLXModelState::unloaded();
    // Null while no model is held. Work calls use their own copy, so clearing this one does not
    // pull the model away from a call in progress.
    Container container;
    // Set from the start of a load until it ends or unload() takes it away. While it is set,
    // further callers join this load instead of starting a second one.
    std::shared_ptr<SharedLoad<Container>> loadTask;
    // Which load is registered: progress of an older one changes nothing.
    std::uint64_t loadNumber = 0;
    // Read from the wall clock, unlike failedAt, which comes from `clock`; the two cannot be
    // compared.
    std::optional<WallTime> lastUsed;
    // Built by the first clause search and not cleared by unload(): it derives from the tokenizer,
    // and the model ID stays the same for the manager's whole life. It can therefore be present
    // while no model is loaded.
    std::shared_ptr<const HanziTokenIndex> hanziTokens;
    // The last failed load, while its back-off lasts.
    std::exception_ptr lastFailure;
    // Has a meaning only while lastFailure is set.
    runtime::Clock::Instant failedAt{};
  };

  std::string modelID;
  fs::path cacheDirectory;
  std::string modelsBaseURL;
  Duration idleTimeout;
  std::shared_ptr<Downloader> downloader;
  CorrectionPromptBuilder promptBuilder;
  std::int64_t gpuCacheLimitBytes;
  // Not owned, so a clock passed in must outlive the manager. It times the back-off and the load
  // durations, while wallClock dates the last use.
  const runtime::Clock* clock;
  WallClock wallClock;
  WeightLoader loader;
  fs::path documentsHuggingFaceCache;
  ModelWork work;
  SnapshotSource snapshotSource = SnapshotSource::localOnly;
  Duration retryBackoff = defaultRetryBackoff;

  runtime::Actor<State> actor;

  bool hasLocalModel() const { return downloader->hasLocalModel(modelID, cacheDirectory); }

  // Applies `change` while `number` is the registered load and no model is
  // held.
  template <class F>
  void whileCurrent(std::uint64_t number, F&& change) {
    // Load 1 may still report after unload() has taken it off and load 2 has been registered. Its
    // number 1 no longer matches 2, so the report is dropped and cannot overwrite the state of
    // load 2.
    actor.withLock([&](State& s) {
      if (!s.container && s.loadTask && s.loadNumber == number) change(s);
    });
  }
};

MLXModelManager::MLXModelManager(std::string modelID, fs::path cacheDirectory, std::string modelsBaseURL,
                                 Duration idleTimeout, std::shared_ptr<Downloader> downloader,
                                 CorrectionPromptBuilder promptBuilder, std::int64_t gpuCacheLimitBytes)
    : MLXModelManager(std::move(modelID), std::move(cacheDirectory), std::move(modelsBaseURL), idleTimeout,
                      std::move(downloader), std::move(promptBuilder), gpuCacheLimitBytes, Environment{}) {}

MLXModelManager::MLXModelManager(std::string modelID, fs::path cacheDirectory, std::string modelsBaseURL,
                                 Duration idleTimeout, std::shared_ptr<Downloader> downloader,
                                 CorrectionPromptBuilder promptBuilder, std::int64_t gpuCacheLimitBytes,
                                 Environment environment)
    : shared_(std::make_shared<Shared>()) {
  Shared& s = *shared_;
  s.modelID = std::move(modelID);
  s.cacheDirectory = std::move(cacheDirectory);
  s.modelsBaseURL = std::move(modelsBaseURL);
  s.idleTimeout = idleTimeout;
  s.downloader = std::move(downloader);
  s.promptBuilder = std::move(promptBuilder);
  s.gpuCacheLimitBytes = gpuCacheLimitBytes;
  // Without a clock in the environment, the process-wide steady clock is used.
  s.clock = environment.clock != nullptr ? environment.clock : &runtime::SteadyClock::shared();
  s.wallClock = environment.wallClock ? std::move(environment.wallClock)
                                      : WallClock([] { return std::chrono::system_clock::now(); });
  s.loader = environment.loader ? std::move(environment.loader)
                                : WeightLoader([](const fs::path& folder, const std::function<void(double)>& progress) {
                                    LoadOptions options;
                                    options.progress = progress;
                                    return ModelContainer::load(folder, options);
                                  });
  s.documentsHuggingFaceCache =
      environment.documentsHuggingFaceCache.value_or(MLXModelPaths::documentsHuggingFaceCache());
  s.work = std::move(environment.work);
  s.snapshotSource = environment.snapshotSource;
  s.retryBackoff = environment.retryBackoff;
  // Each kind of work is defaulted by itself, so an environment may replace one and keep the real
  // functions for the others.
  if (!s.work.logLikelihoods) s.work.logLikelihoods = &llm::logLikelihoods;
  if (!s.work.hanziTokenIndex) {
    s.work.hanziTokenIndex = [](LoadedModel& model) { return llm::hanziTokenIndex(*model.tokenizer); };
  }
  if (!s.work.searchClause) {
    s.work.searchClause = [](LoadedModel& model, const HanziTokenIndex& index, const std::string& context,
                             const std::vector<std::vector<std::string>>& syllables, std::int64_t beamWidth,
                             std::int64_t results) {
      return llm::searchClause(model, index, context, syllables, beamWidth, results);
    };
  }
}

MLXModelManager::~MLXModelManager() = default;

MLXModelState MLXModelManager::state() {
  return shared_->actor.withLock([](Shared::State& s) { return s.state; });
}

// Only a failed state counts as unusable; a model that has not been loaded yet, or has been
// unloaded, is usable.
bool MLXModelManager::isUsable() {
  return shared_->actor.withLock([](Shared::State& s) { return s.state.kind != MLXModelState::Kind::failed; });
}

std::string MLXModelManager::modelID() const { return shared_->modelID; }

bool MLXModelManager::isLoaded() {
  return shared_->actor.withLock([](Shared::State& s) { return s.container != nullptr; });
}

// Answers from what is in memory and on disk and starts no load. A model already held wins, so the
// disk is not asked in that case.
LLMProviderAvailability MLXModelManager::availabilityProbe() {
  return shared_->actor.withLock([&](Shared::State& s) {
    if (s.container) return LLMProviderAvailability::ready();
    if (shared_->hasLocalModel()) return LLMProviderAvailability::availableOnDemand();
    return LLMProviderAvailability::needsDownload(std::nullopt);
  });
}

LLMModelLifecycle MLXModelManager::lifecycle() {
  return shared_->actor.withLock([&](Shared::State& s) {
    using Kind = MLXModelState::Kind;
    switch (s.state.kind) {
      case Kind::downloading: return LLMModelLifecycle::downloading(s.state.fraction);
      case Kind::failed: return LLMModelLifecycle::failed(s.state.reason);
      case Kind::loading: return LLMModelLifecycle(LLMModelLifecycle::Kind::loadingWeights);
      case Kind::ready: return LLMModelLifecycle(LLMModelLifecycle::Kind::ready);
      // With no model in use, the answer depends on the disk: the same unloaded state reads as
      // notLoaded when the files are there and as notDownloaded when they are not.
      case Kind::unloaded:
      case Kind::unloading: break;
    }
    return LLMModelLifecycle(shared_->hasLocalModel() ? LLMModelLifecycle::Kind::notLoaded
                                                      : LLMModelLifecycle::Kind::notDownloaded);
  });
}

bool MLXModelManager::wouldHitLocalCache() {
  return shared_->actor.withLock([&](Shared::State&) { return shared_->hasLocalModel(); });
}

// Loads only from files already on disk, and reports a failed load as false instead of throwing.
// The result says whether a model is held, not whether this call loaded it.
bool MLXModelManager::warmLoadIfCached() {
  const char* model = shared_->modelID.c_str();
  const bool proceed = shared_->actor.withLock([&](Shared::State& s) {
    if (s.container) return false;
    if (!shared_->hasLocalModel()) {
      BrevantoLog::model().notice("warmLoad skipped reason=notCached model=%{public}s", model);
      return false;
    }
    BrevantoLog::model().notice("warmLoad start model=%{public}s", model);
    return true;
  });
  // Two cases arrive here: a model that was already loaded gives true, and one that is not on disk
  // gives false.
  if (!proceed) return isLoaded();
  try {
    loadIfNeeded();
    return true;
  } catch (...) {
    BrevantoLog::model().error("warmLoad failed model=%{public}s error=%{public}s", model,
                               describeFailure(std::current_exception(), true).c_str());
    return false;
  }
}

// Returns the held model, joins a running load or starts one, in that order. All the checks and
// the registration of a new load happen in one stay in the actor, so two first callers cannot both
// start one. Throws the load's error when it fails.
MLXModelManager::Container MLXModelManager::loadIfNeeded(ModelLoadProgressSink progress) {
  std::shared_ptr<Shared> shared = shared_;
  return shared->actor.withLock([&](Shared::State& s) -> Container {
    if (s.container) return s.container;
    // A joining caller gets the same model or the same error, but its `progress` is not used: only
    // the sink of the caller that started the load hears reports. The wait gives up the actor,
    // which the load needs to report its state.
    if (s.loadTask) {
      std::shared_ptr<SharedLoad<Container>> joined = s.loadTask;
      return shared->actor.awaitUnlocked([&] { return joined->wait(); });
    }

    const runtime::Clock::Instant start = shared->clock->now();
    // During the back-off the old error is thrown again at once, without looking at the disk. With
    // a back-off of 30 s and a failure at 100 s, a call at 129 s gets the old error and one at 130
    // s tries again. Files that arrive in between are noticed only then, or after unload() has
    // cleared the failure.
    if (s.lastFailure && start - s.failedAt < shared->retryBackoff) std::rethrow_exception(s.lastFailure);
    s.lastFailure = nullptr;
    const bool cached = shared->hasLocalModel();
    const std::string model = shared->modelID;
    // With a local-only source, a missing model ends here, before the downloader is asked to fetch
    // anything. It is recorded as a failure like any other, so the back-off applies to it too.
    if (!cached && shared->snapshotSource == SnapshotSource::localOnly) {
      BrevantoLog::model().notice("load skipped reason=notDownloaded model=%{public}s", model.c_str());
      s.state = MLXModelState::failed("notFoundLocally");
      s.lastFailure = std::make_exception_ptr(DownloaderError(DownloaderError::Kind::notFoundLocally, model));
      s.failedAt = start;
      std::rethrow_exception(s.lastFailure);
    }
    BrevantoLog::model().notice("load start model=%{public}s phase=%{public}s cached=%{bool}d", model.c_str(),
                                std::string(rawValue(cached ? ModelLoadPhase::loadingWeights
                                                            : ModelLoadPhase::downloading))
                                    .c_str(),
                                cached ? 1 : 0);

    // Fresh gates for each load, since a gate does not go back down; one kept from an earlier load
    // would hold back the new load's reports. Download and weights have their own because both
    // count from the start.
    auto downloadGate = std::make_shared<PercentGate>();
    auto weightGate = std::make_shared<PercentGate>();
    const std::uint64_t number = ++s.loadNumber;
    // The load is stored inside Shared, so a strong reference in its closure would form a cycle
    // that keeps both alive. It takes a strong one only while it runs.
    std::weak_ptr<Shared> weak = shared;
    std::shared_ptr<SharedLoad<Container>> load = SharedLoad<Container>::start(
        [weak, number, progress, downloadGate, weightGate, downloader = shared->downloader, model,
         baseURL = shared->modelsBaseURL, cacheDirectory = shared->cacheDirectory,
         loader = shared->loader, limit = shared->gpuCacheLimitBytes](std::stop_token) -> Container {
          // Held from here to the end, so the load can finish what it began.
          const std::shared_ptr<Shared> owner = weak.lock();
          const DownloadProgress downloadReporter = [&](double x) {
            // The caller's sink gets each report as it comes; the log and the state are touched
            // only when the whole percent rises.
            if (progress) progress({ModelLoadPhase::downloading, x});
            if (!downloadGate->crossedWholePercent(x)) return;
            logMilestone(ModelLoadPhase::downloading, x, model);
            if (owner) owner->whileCurrent(number, [x](Shared::State& st) { st.state = MLXModelState::downloading(x); });
          };
          // Called for a cached model as well, as this is what yields the folder to load from.
          const fs::path folder = downloader->ensureModel(model, baseURL, cacheDirectory, downloadReporter);
          // Ends the downloading state even when the last download report fell short of 100
          // percent.
          if (owner) owner->whileCurrent(number, [](Shared::State& st) { st.state = MLXModelState::loading(); });
          applyBufferCacheLimit(limit);
          const std::function<void(double)> weightReporter = [&](double x) {
            if (progress) progress({ModelLoadPhase::loadingWeights, x});
            if (weightGate->crossedWholePercent(x)) logMilestone(ModelLoadPhase::loadingWeights, x, model);
          };
          return loader(folder, weightReporter);
        });
    // The load may already be running, but its state changes need the actor, which is held until
    // the wait below. It is therefore registered, with its first state set, before a report of its
    // own can apply.
    s.loadTask = load;
    s.state = cached ? MLXModelState::loading() : MLXModelState::downloading(0.0);

    try {
      // From here until the wait returns the actor is free, so unload() may run and another load
      // may be registered. What was read from `s` before this line may no longer hold after it.
      Container container = shared->actor.awaitUnlocked([&] { return load->wait(); });
      s.container = container;
      s.state = MLXModelState::ready();
      // If a newer load was registered during the wait, loadTask belongs to that one and has to
      // stay.
      if (s.loadNumber == number) s.loadTask.reset();
      // A model loaded ahead of use needs a stamp too: unloadIfIdle() skips a model without one,
      // so it would stay in memory until its first use.
      s.lastUsed = shared->wallClock();
      const std::int64_t bytes = weightBytesOnDisk();
      BrevantoLog::model().notice("load done model=%{public}s bytes=%lld durationMs=%ld", model.c_str(),
                                  static_cast<long long>(bytes),
                                  static_cast<long>(BrevantoLog::milliseconds(shared->clock->now() - start)));
      return container;
    } catch (...) {
      s.state = MLXModelState::failed(describeFailure(std::current_exception()));
      // A load that was cancelled did not fail: the next one may try at once.
      if (!isCancellation(std::current_exception())) {
        s.lastFailure = std::current_exception();
        // The back-off counts from the moment of failure, not from the start, so a long download
        // that fails does not use it up.
        s.failedAt = shared->clock->now();
      }
      if (s.loadNumber == number) s.loadTask.reset();
      BrevantoLog::model().error("load failed model=%{public}s durationMs=%ld error=%{public}s", model.c_str(),
                                 static_cast<long>(BrevantoLog::milliseconds(shared->clock->now() - start)),
                                 describeFailure(std::current_exception(), true).c_str());
      throw;
    }
  });
}

// Compares the wall time since the last use with the idle time, and reaching the limit exactly is
// enough: with 300 s, a model unused for 300 s goes and one unused for 299 s stays. Does nothing
// when no model is held.
void MLXModelManager::unloadIfIdle() {
  bool idle = false;
  shared_->actor.withLock([&](Shared::State& s) {
    if (!s.container || !s.lastUsed) return;
    const std::chrono::duration<double> elapsed = shared_->wallClock() - *s.lastUsed;
    const std::chrono::duration<double> timeout = shared_->idleTimeout;
    idle = elapsed.count() >= timeout.count();
  });
  // Called outside the actor because unload() enters it itself.
  if (idle) unload();
}

// Cancels a running load and drops the held model, if there is one. Without a model it still
// resets a failed state to unloaded and clears the back-off, so the next call may try to load at
// once.
void MLXModelManager::unload() {
  // Dropped after the actor is left: a load that still runs may be waiting
  // to report its progress on it.
  std::shared_ptr<SharedLoad<Container>> cancelled;
  Container released;
  const bool wasLoaded = shared_->actor.withLock([&](Shared::State& s) {
    if (s.loadTask) {
      s.loadTask->cancel();
      cancelled = std::move(s.loadTask);
    }
    s.lastFailure = nullptr;
    if (!s.container) {
      s.state = MLXModelState::unloaded();
      return false;
    }
    s.state = MLXModelState::unloading();
    // Only moved out here; the weights are freed below, outside the actor, so that state queries
    // need not wait for it.
    released = std::move(s.container);
    s.lastUsed.reset();
    return true;
  });
  if (!wasLoaded) return;
  // Gives up the manager's hold before the trim. If a call still works on its own copy, the
  // weights stay until that call lets go of them.
  released.reset();
  releaseFreedMemory();
  shared_->actor.withLock([&](Shared::State& s) {
    // A load that finished meanwhile has installed a newer model.
    if (!s.container && s.state.kind == MLXModelState::Kind::unloading) s.state = MLXModelState::unloaded();
  });
  BrevantoLog::model().notice("unloaded model=%{public}s", shared_->modelID.c_str());
}

// Template variables for the chat sessions of run() and polish(). Being static, the one object is
// shared and the returned reference stays valid.
const TemplateContext& MLXModelManager::thinkingDisabledContext() {
  static const TemplateContext context{{"enable_thinking", false}};
  return context;
}

void MLXModelManager::stampLastUse() {
  shared_->actor.withLock([&](Shared::State& s) { s.lastUsed = shared_->wallClock(); });
}

// The stamp is made when the model is handed over, so idle time counts from the start of a call,
// not from its end. loadIfNeeded() does not stamp when the model is already there, hence the
// separate step.
MLXModelManager::Container MLXModelManager::loaded(ModelLoadProgressSink progress) {
  Container container = loadIfNeeded(std::move(progress));
  stampLastUse();
  return container;
}

namespace {

std::string respondUnlessStopped(ChatSession& session, const std::string& userPrompt) {
  // The token comes from the calling task, so cancelling that task stops the generation. The check
  // after it throws even if a full reply had just come back.
  const std::stop_token stop = runtime::currentStopToken();
  std::string reply = session.respond(userPrompt, stop);
  // A stopped generation returns what it had; that is no answer.
  runtime::checkCancellation(stop);
  return reply;
}

}  // namespace

// Each call builds its own session from the prompt builder's examples, so no turns carry over from
// one correction to the next.
std::string MLXModelManager::run(const CorrectionRequest& request, const std::string& systemInstructions,
                                 const std::string& userPrompt) {
  Container container = loaded(nullptr);
  ChatSession session(container, systemInstructions, turnsOf(shared_->promptBuilder.fewShots),
                      greedyParameters(request.maxNewTokens), thinkingDisabledContext());
  return respondUnlessStopped(session, userPrompt);
}

// Works like run(), but the caller supplies the examples and the token limit.
std::string MLXModelManager::polish(const std::string& systemInstructions,
                                    const std::vector<CorrectionPromptBuilder::Shot>& shots, std::int64_t maxTokens,
                                    const std::string& userPrompt) {
  Container container = loaded(nullptr);
  ChatSession session(container, systemInstructions, turnsOf(shots), greedyParameters(maxTokens),
                      thinkingDisabledContext());
  return respondUnlessStopped(session, userPrompt);
}

// Gives a session with no instructions, examples or generation limits set here, and throws if the
// load fails.
ChatSession MLXModelManager::acquireSession(ModelLoadProgressSink progress) {
  return ChatSession(loaded(std::move(progress)));
}

std::vector<double> MLXModelManager::score(const std::string& context, const std::vector<std::string>& candidates,
                                           const std::string& suffix) {
  // Returns before loaded(), so an empty list neither loads the model nor counts as a use.
  if (candidates.empty()) return {};
  Container container = loaded(nullptr);
  return container->perform(
      [&](LoadedModel& model) { return shared_->work.logLikelihoods(model, context, candidates, suffix); });
}

// Needs the token index next to the model. The first search builds it, and later ones reuse it,
// also after the model has been unloaded and loaded again.
std::vector<std::string> MLXModelManager::searchClause(const std::string& context,
                                                       const std::vector<std::vector<std::string>>& syllables,
                                                       std::int64_t beamWidth, std::int64_t results) {
  Container container = loaded(nullptr);
  std::shared_ptr<const HanziTokenIndex> index =
      shared_->actor.withLock([](Shared::State& s) { return s.hanziTokens; });
  if (!index) {
    // Built outside the actor, so state queries and other calls are not held up by it. The price
    // is that two first searches may both do the work.
    auto built = std::make_shared<const HanziTokenIndex>(
        container->perform([&](LoadedModel& model) { return shared_->work.hanziTokenIndex(model); }));
    index = shared_->actor.withLock([&](Shared::State& s) {
      // Two first searches may both have built one; the first stored stays.
      if (!s.hanziTokens) s.hanziTokens = std::move(built);
      return s.hanziTokens;
    });
  }
  return container->perform([&](LoadedModel& model) {
    return shared_->work.searchClause(model, *index, context, syllables, beamWidth, results);
  });
}

// Works on a container the caller already holds: nothing is loaded or stamped, and the library
// function is called directly rather than the replaceable one in `work`. The two functions below
// do the same.
std::vector<double> MLXModelManager::logLikelihoods(ModelContainer& container, const std::string& context,
                                                    const std::vector<std::string>& candidates,
                                                    const std::string& suffix) {
  return container.perform(
      [&](LoadedModel& model) { return llm::logLikelihoods(model, context, candidates, suffix); });
}

MLXModelManager::HanziTokenIndex MLXModelManager::hanziTokenIndex(ModelContainer& container) {
  return container.perform([](LoadedModel& model) { return llm::hanziTokenIndex(*model.tokenizer); });
}

std::vector<std::string> MLXModelManager::searchClause(ModelContainer& container, const HanziTokenIndex& index,
                                                       const std::string& context,
                                                       const std::vector<std::vector<std::string>>& syllables,
                                                       std::int64_t beamWidth, std::int64_t results) {
  return container.perform([&](LoadedModel& model) {
    return llm::searchClause(model, index, context, syllables, beamWidth, results);
  });
}

std::optional<MLXModelManager::WallTime> MLXModelManager::lastUsed() {
  return shared_->actor.withLock([](Shared::State& s) { return s.lastUsed; });
}

bool MLXModelManager::hasHanziTokenIndex() {
  return shared_->actor.withLock([](Shared::State& s) { return s.hanziTokens != nullptr; });
}

// These values are fixed by the constructor, so the getters need not enter the actor.
const fs::path& MLXModelManager::cacheDirectory() const noexcept { return shared_->cacheDirectory; }
const std::string& MLXModelManager::modelsBaseURL() const noexcept { return shared_->modelsBaseURL; }
MLXModelManager::Duration MLXModelManager::idleTimeout() const noexcept { return shared_->idleTimeout; }
std::int64_t MLXModelManager::gpuCacheLimitBytes() const noexcept { return shared_->gpuCacheLimitBytes; }

// Takes the first root whose model folder holds any weight bytes, and does not add the two
// together: 0 bytes under the cache directory and 900 under the other give 900. Returns 0 when
// neither has any.
std::int64_t MLXModelManager::weightBytesOnDisk() const {
  for (const fs::path& root : {shared_->cacheDirectory, shared_->documentsHuggingFaceCache}) {
    if (const std::int64_t bytes = safetensorsBytes(root / "models" / shared_->modelID); bytes > 0) return bytes;
  }
  return 0;
}

void MLXModelManager::logMilestone(ModelLoadPhase phase, double fraction, const std::string& modelID) {
  const std::optional<std::int64_t> p = wholePercent(fraction);
  if (!p) return;
  // Lets 0, 25, 50, 75 and anything from 100 up through. The percent must match exactly, so
  // reports that jump from 24 to 26 leave no line for 25.
  if (*p != 0 && *p != 25 && *p != 50 && *p != 75 && *p <= 99) return;
  BrevantoLog::model().notice("load progress model=%{public}s phase=%{public}s percent=%ld", modelID.c_str(),
                              std::string(rawValue(phase)).c_str(), static_cast<long>(*p));
}

}  // namespace brevanto::llm
