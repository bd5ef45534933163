/*
 * Turns the stored settings into one model provider and keeps that choice current. The constructor
 * reads the inputs and resolves them through the selection, which hands the provider over; a watch
 * task then compares the settings file's stamp at intervals, reloads on a change and applies the
 * rate-limit fallback. The handoff and the status reader run with mutex_ held, so neither may call
 * reloadNow(). A provider reports a refused reasoning effort back through the shared liveness
 * record.
 */
#include "app/terminal/TerminalModelBackends.h"

#include <sys/stat.h>

#include "core/diagnostics/BrevantoLog.h"
#include "llm/backend/RateLimitFallbackPolicy.h"
#include "llm/local/LocalModelBackend.h"
#include "platform/runtime/Clock.h"

namespace brevanto::terminal {
namespace {

constexpr std::string_view kRuvoRankingKey = "BrevantoRuvoRanking";

// One manager holds the local model's weights for the whole process, for the
// preset stored when it is first asked for.
std::shared_ptr<llm::MLXModelManaging> processModelManager(const platform::DefaultsStore& defaults) {
  // Later calls return this same manager and ignore their argument.
  static const std::shared_ptr<llm::MLXModelManaging> manager = llm::makeProcessModelManager(defaults);
  return manager;
}

}  // namespace

// What a provider's reasoning-effort callback reaches: the composition while
// it lives, nothing after (the provider may outlive it in a coordinator).
struct TerminalModelBackends::Liveness {
  // Held for the whole callback, so the destructor cannot go on while owner is in use.
  std::mutex mutex;
  TerminalModelBackends* owner = nullptr;
};

TerminalModelBackends::TerminalModelBackends(Sources sources, Handoff handoff, StatusReader activeStatus)
    : sources_(std::move(sources)),
      defaults_(sources_.defaultsPath),
      secrets_(sources_.secretsDirectory),
      profiles_(defaults_, secrets_),
      hosted_(remote::HostedBackend::Environment::resolve(defaults_)),
      manager_(processModelManager(defaults_)),
      activeStatus_(std::move(activeStatus)),
      selection_(std::move(handoff)),
      liveness_(std::make_shared<Liveness>()) {
  liveness_->owner = this;
  {
    std::lock_guard lock(mutex_);
    lastStamp_ = stamp();
    inputs_ = readInputs();
    resolve(inputs_);
  }
  if (sources_.watchInterval) {
    const std::chrono::milliseconds interval = *sources_.watchInterval;
    watch_ = runtime::spawn([this, interval](std::stop_token stop) { watch(stop, interval); });
  }
}

TerminalModelBackends::~TerminalModelBackends() {
  {
    // Clearing the owner first waits out a running callback and keeps later ones from starting a
    // write on an object being torn down.
    std::lock_guard lock(liveness_->mutex);
    liveness_->owner = nullptr;
  }
  // The watch goes before the warm load because it can start one.
  watch_ = {};
  warmLoad_ = {};
  std::lock_guard writes(writesMutex_);
  profileWrites_.join();
}

TerminalModelBackends::Inputs TerminalModelBackends::readInputs() {
  Inputs inputs;
  inputs.preference = llm::storedBackendPreference(defaults_);
  try {
    const remote::RemoteLLMProfileSet set = profiles_.loadActive();
    if (const remote::RemoteLLMProfile* active = set.active()) {
      inputs.remoteConfig = active->config;
      inputs.profileID = active->id;
      inputs.reasoningEffortRejected = active->reasoningEffortRejected;
    }
  } catch (const std::exception& error) {
    // The error is logged and the remote fields stay at their defaults, so the other settings
    // still take effect.
    BrevantoLog::model().error("endpoint profiles unreadable: %{public}s", error.what());
  }
  inputs.ranksViaRuvo = defaults_.boolean(kRuvoRankingKey).value_or(false);
  inputs.fallbackSwitch = defaults_.boolean(llm::RateLimitFallbackPolicy::switchKey).value_or(false);
  return inputs;
}

llm::LLMProviderFactory TerminalModelBackends::factoryFor(const Inputs& inputs) {
  std::function<void()> onRejected;
  if (inputs.profileID) {
    onRejected = [liveness = liveness_, id = *inputs.profileID] {
      std::lock_guard lock(liveness->mutex);
      if (liveness->owner) liveness->owner->rememberReasoningEffortRejected(id);
    };
  }
  // No account client on this platform yet: signed out, no quota known.
  return llm::LLMProviderFactory(promptBuilder_, manager_, inputs.remoteConfig, inputs.reasoningEffortRejected,
                                 std::move(onRejected), "", hosted_.baseURL, inputs.ranksViaRuvo, false, nullptr);
}

void TerminalModelBackends::resolve(const Inputs& inputs) {
  selection_.resolve(factoryFor(inputs), inputs.preference);
  warmLoadIfChosen();
}

void TerminalModelBackends::warmLoadIfChosen() {
  if (selection_.currentID() != LLMBackendID::mlx) return;
  // A load still running is left alone; a finished one is replaced, so a later choice of the local
  // model asks the manager again.
  if (warmLoad_.valid() && !warmLoad_.isFinished()) return;
  warmLoad_ = runtime::spawn([manager = manager_] { static_cast<void>(manager->warmLoadIfCached()); });
}

void TerminalModelBackends::rememberReasoningEffortRejected(const platform::Uuid& profileID) {
  std::lock_guard lock(writesMutex_);
  profileWrites_.start([this, profileID] {
    try {
      profiles_.setReasoningEffortRejected(true, profileID);
    } catch (const std::exception& error) {
      BrevantoLog::model().error("could not remember the endpoint's refusal: %{public}s", error.what());
    }
  });
}

bool TerminalModelBackends::reloadNow() {
  std::lock_guard lock(mutex_);
  // Stamped before reading: a write that lands in between leaves the stamp old, so the next check
  // reloads once more rather than missing it.
  lastStamp_ = stamp();
  defaults_.reload();
  const Inputs fresh = readInputs();
  if (fresh == inputs_) return false;
  const bool switchChanged = fresh.fallbackSwitch != inputs_.fallbackSwitch;
  // Compares the inputs with the switch left out. If only fallbackSwitch goes from false to true,
  // before equals fresh, so nothing is resolved here and the result is false, though inputs_ still
  // takes the new value.
  Inputs before = inputs_;
  before.fallbackSwitch = fresh.fallbackSwitch;
  const bool backendChanged = !(before == fresh);
  inputs_ = fresh;
  if (backendChanged) resolve(fresh);
  if (switchChanged && activeStatus_) {
    const llm::LLMProviderFactory fallback(promptBuilder_, manager_, nullptr);
    if (selection_.switchChanged(activeStatus_(), fresh.fallbackSwitch, fallback)) warmLoadIfChosen();
  }
  return backendChanged;
}

TerminalModelBackends::FileStamp TerminalModelBackends::stamp() const {
  struct stat info {};
  // A failed stat gives the default stamp, so the file's appearing or vanishing counts as a
  // change.
  if (::stat(sources_.defaultsPath.c_str(), &info) != 0) return {};
  // The time is in nanoseconds: 2 s and 5 ns give 2000000005. The inode can tell a file replaced
  // by rename from the old one even at equal size and time.
  return {true, static_cast<std::uintmax_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          static_cast<std::uint64_t>(info.st_ino)};
}

void TerminalModelBackends::watch(std::stop_token stop, std::chrono::milliseconds interval) {
  const runtime::Clock& clock = runtime::SteadyClock::shared();
  while (clock.sleepFor(interval, stop)) {
    bool changed = false;
    {
      // The lock ends with this block because reloadNow() takes the same non-recursive mutex.
      std::lock_guard lock(mutex_);
      changed = stamp() != lastStamp_;
    }
    if (changed) reloadNow();
    // Done on each round even when the file is unchanged, since the status comes from the reader
    // and not from the file.
    if (activeStatus_) {
      // The active back-end's status as of now: a rate-limited system model
      // gives way to the local one while the switch is on.
      std::lock_guard lock(mutex_);
      const llm::LLMProviderFactory fallback(promptBuilder_, manager_, nullptr);
      if (selection_.refreshed(activeStatus_(), inputs_.fallbackSwitch, fallback)) warmLoadIfChosen();
    }
  }
}

}  // namespace brevanto::terminal
