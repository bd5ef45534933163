/*
 * Keeps a model provider in step with the stored settings, endpoint profiles, key folder and
 * account. Readings are gathered into one Inputs value; when a fresh one differs in something the
 * back-end depends on, a factory is built from it, the selection resolves a provider, and its
 * status goes to the sink. The watch task follows the same path when file stamps differ, and also
 * applies the rate-limit fallback. Methods ending in Locked expect mutex_ to be held; the account
 * callback runs after it is released.
 */
#include "app/environment/ModelBackends.h"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/diagnostics/BrevantoLog.h"
#include "llm/backend/RateLimitFallbackPolicy.h"
#include "llm/local/LocalModelBackend.h"

namespace brevanto {
namespace {

// One manager holds the local model's weights for the whole process, for the
// preset stored when it is first asked for.
std::shared_ptr<llm::MLXModelManaging> processModelManager(const platform::DefaultsStore& defaults) {
  static const std::shared_ptr<llm::MLXModelManaging> manager = llm::makeProcessModelManager(defaults);
  return manager;
}

std::int64_t modifiedNanoseconds(const struct stat& info) {
  // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

// What a provider's reasoning-effort callback reaches: the back-ends while
// they live, nothing after (the provider may outlive them in a coordinator).
struct ModelBackends::Liveness {
  // Held for the whole callback, so the destructor waits for one in progress before it clears the
  // owner.
  std::mutex mutex;
  ModelBackends* owner = nullptr;
};

ModelBackends::ModelBackends(Sources sources, Account account, Handoff handoff, StatusReader activeStatus,
                             StatusSink onStatus)
    : sources_(std::move(sources)),
      account_(std::move(account)),
      defaults_(sources_.defaultsPath),
      secrets_(sources_.secretsDirectory),
      profileStore_(defaults_, secrets_),
      manager_(sources_.modelManager ? sources_.modelManager : processModelManager(defaults_)),
      activeStatus_(std::move(activeStatus)),
      onStatus_(std::move(onStatus)),
      selection_(std::move(handoff)),
      liveness_(std::make_shared<Liveness>()) {
  liveness_->owner = this;
  // The folder watcher exists before the first stamps are taken, so a write that lands while the
  // inputs are being read can still wake the watch. Without an interval there is no watcher and no
  // task.
  if (sources_.watchInterval) {
    changes_ = std::make_unique<platform::FolderChanges>(
        std::vector<std::filesystem::path>{sources_.defaultsPath.parent_path(), sources_.secretsDirectory});
  }
  {
    std::lock_guard lock(mutex_);
    lastStamps_ = stamps();
    // Stored directly instead of through adoptLocked: the first reading is not a change, so
    // account_.changed is not called for it.
    inputs_ = readInputsLocked();
    resolveLocked(inputs_);
  }
  if (sources_.watchInterval) {
    const std::chrono::milliseconds interval = *sources_.watchInterval;
    watch_ = runtime::spawn([this, interval](std::stop_token stop) { watch(stop, interval); });
  }
}

ModelBackends::~ModelBackends() {
  {
    // Comes first, so that no provider callback can start another profile write during the
    // teardown below.
    std::lock_guard lock(liveness_->mutex);
    liveness_->owner = nullptr;
  }
  watch_ = {};
  warmLoad_ = {};
  // Taken only after the liveness mutex is released, because the callback takes the two nested,
  // liveness first. The join then waits for a write that still uses profileStore_.
  std::lock_guard writes(writesMutex_);
  profileWrites_.join();
}

llm::LLMBackendPreference ModelBackends::preference() const { return llm::storedBackendPreference(defaults_); }

ModelBackends::Inputs ModelBackends::readInputsLocked() {
  Inputs inputs;
  inputs.preference = llm::storedBackendPreference(defaults_);
  try {
    // The key folder is read only while the endpoint is the chosen back-end.
    profiles_ = inputs.preference == llm::LLMBackendPreference::remote ? profileStore_.loadActive()
                                                                       : profileStore_.loadMetadata();
    if (const remote::RemoteLLMProfile* active = profiles_.active()) {
      inputs.remoteConfig = active->config;
      inputs.profileID = active->id;
    }
  } catch (const std::exception& error) {
    // The inputs then carry no endpoint and profiles_ keeps its former set, while the remaining
    // fields are still read.
    BrevantoLog::model().error("endpoint profiles unreadable: %{public}s", error.what());
  }
  inputs.ranksViaRuvo = defaults_.boolean(ruvoRankingKey).value_or(false);
  inputs.fallbackSwitch = defaults_.boolean(llm::RateLimitFallbackPolicy::switchKey).value_or(false);
  inputs.hosted = remote::HostedBackend::Environment::resolve(defaults_);
  // Needs the hosted environment resolved just above, since the credential is asked for by its
  // base URL.
  inputs.credential = account_.credential(inputs.hosted.baseURL);
  inputs.quotaExhausted = account_.quotaExhausted();
  return inputs;
}

bool ModelBackends::sameAccount(const Inputs& a, const Inputs& b) {
  return a.credential == b.credential && a.quotaExhausted == b.quotaExhausted && a.hosted == b.hosted;
}

bool ModelBackends::adoptLocked(const Inputs& fresh) {
  // Compared before inputs_ is overwritten, or a change would never show.
  const bool accountChanged = !sameAccount(fresh, inputs_);
  inputs_ = fresh;
  return accountChanged;
}

void ModelBackends::tellAccountChanged(bool changed, const remote::HostedBackend::Environment& hosted) {
  if (changed && account_.changed) account_.changed(hosted);
}

// Decides whether a new provider is needed. The fallback switch is left out, because reloadNow
// handles it through applyFallbackLocked without resolving anew.
bool ModelBackends::sameBackend(const Inputs& a, const Inputs& b) {
  if (a.preference != b.preference || a.ranksViaRuvo != b.ranksViaRuvo || !sameAccount(a, b)) return false;
  // The endpoint matters only while it is the chosen back-end.
  if (a.preference != llm::LLMBackendPreference::remote) return true;
  return a.remoteConfig == b.remoteConfig && a.profileID == b.profileID;
}

llm::LLMProviderFactory ModelBackends::factoryFor(const Inputs& inputs) {
  std::function<void()> onRejected;
  bool rejected = false;
  if (inputs.profileID) {
    if (const remote::RemoteLLMProfile* active = profiles_.active()) rejected = active->reasoningEffortRejected;
    // Holds the shared liveness and a copy of the id instead of this, so a provider that outlives
    // the back-ends finds a null owner and does nothing.
    onRejected = [liveness = liveness_, id = *inputs.profileID] {
      std::lock_guard lock(liveness->mutex);
      if (liveness->owner) liveness->owner->rememberReasoningEffortRejected(id);
    };
  }
  llm::LLMProviderFactory factory(promptBuilder_, manager_, inputs.remoteConfig, rejected, std::move(onRejected),
                                  inputs.credential, inputs.hosted.baseURL, inputs.ranksViaRuvo,
                                  inputs.quotaExhausted, nullptr);
  if (sources_.systemModel) factory.systemModel = sources_.systemModel;
  return factory;
}

// Runs under mutex_, and so does the status sink that publish reaches from here.
void ModelBackends::resolveLocked(const Inputs& inputs) {
  resolved_ = selection_.resolve(factoryFor(inputs), inputs.preference);
  publish(resolved_);
  warmLoadIfChosen();
}

void ModelBackends::resolve() {
  bool accountChanged = false;
  remote::HostedBackend::Environment hosted;
  {
    std::lock_guard lock(mutex_);
    accountChanged = adoptLocked(readInputsLocked());
    // Copied under the lock for the account callback, which runs after the lock is gone.
    hosted = inputs_.hosted;
    resolveLocked(inputs_);
  }
  tellAccountChanged(accountChanged, hosted);
}

std::shared_ptr<LLMCorrectionProvider> ModelBackends::resolvedProvider() const {
  std::lock_guard lock(mutex_);
  return resolved_;
}

void ModelBackends::publish(const std::shared_ptr<LLMCorrectionProvider>& provider) {
  if (!onStatus_ || !provider) return;
  LLMRuntimeStatus status;
  status.id = provider->id();
  status.availability = provider->availability();
  status.lifecycle = provider->lifecycle();
  status.modelName = provider->modelDisplayName();
  tell(status);
  // The new provider's model may start moving (a warm load).
  statusMayChange();
}

void ModelBackends::tell(const LLMRuntimeStatus& status) {
  if (!onStatus_) return;
  {
    std::lock_guard lock(toldMutex_);
    // A status equal to the last one told is dropped, so the watch can call this on each round
    // without repeating itself to the sink.
    if (told_ == status) return;
    told_ = status;
  }
  // Called outside toldMutex_, which guards only the comparison and the stored copy.
  onStatus_(status);
}

void ModelBackends::statusMayChange() {
  if (changes_) changes_->wake();
}

void ModelBackends::warmLoadIfChosen() {
  if (selection_.currentID() != LLMBackendID::mlx) return;
  if (llm::storedBackendPreference(defaults_) == llm::LLMBackendPreference::off) return;
  // A load still running is left alone rather than replaced by a second one.
  if (warmLoad_.valid() && !warmLoad_.isFinished()) return;
  // The task owns a share of the manager and does not touch this object.
  warmLoad_ = runtime::spawn([manager = manager_] { static_cast<void>(manager->warmLoadIfCached()); });
}

void ModelBackends::rememberReasoningEffortRejected(const platform::Uuid& profileID) {
  std::lock_guard lock(writesMutex_);
  // The write is handed to profileWrites_, and its errors end in the log because the provider that
  // reported the refusal has no use for them.
  profileWrites_.start([this, profileID] {
    try {
      profileStore_.setReasoningEffortRejected(true, profileID);
    } catch (const std::exception& error) {
      BrevantoLog::model().error("could not remember the endpoint's refusal: %{public}s", error.what());
    }
  });
}

void ModelBackends::applyFallbackLocked(bool switchChanged) {
  if (!activeStatus_) return;
  // Built without an endpoint configuration, unlike the factory that factoryFor makes.
  const llm::LLMProviderFactory fallback(promptBuilder_, manager_, nullptr);
  const LLMRuntimeStatus active = activeStatus_();
  // The selection is told whether the user moved the switch or this is only a regular look at the
  // active status; false from either call leaves the provider as it is.
  const bool applied = switchChanged ? selection_.switchChanged(active, inputs_.fallbackSwitch, fallback)
                                     : selection_.refreshed(active, inputs_.fallbackSwitch, fallback);
  if (!applied) return;
  publish(selection_.current());
  warmLoadIfChosen();
}

bool ModelBackends::reloadNow() {
  bool backendChanged = false;
  bool accountChanged = false;
  remote::HostedBackend::Environment hosted;
  {
    std::lock_guard lock(mutex_);
    // Stamped before reading, so a write that lands during the read leaves the stamps different
    // and the watch reloads again.
    lastStamps_ = stamps();
    defaults_.reload();
    const Inputs fresh = readInputsLocked();
    // Stamps and profiles_ have been refreshed even when nothing else differs.
    if (fresh == inputs_) return false;
    const bool switchChanged = fresh.fallbackSwitch != inputs_.fallbackSwitch;
    // Must precede adoptLocked, which overwrites the old inputs.
    backendChanged = !sameBackend(fresh, inputs_);
    accountChanged = adoptLocked(fresh);
    hosted = fresh.hosted;
    if (backendChanged) resolveLocked(fresh);
    // Follows adoptLocked because applyFallbackLocked takes the switch from inputs_. If the
    // back-end changed as well, it acts on the selection just resolved.
    if (switchChanged) applyFallbackLocked(true);
  }
  tellAccountChanged(accountChanged, hosted);
  // Tells only whether the back-end was resolved anew: flipping just the fallback switch gives
  // false, even if the fallback then changed the provider.
  return backendChanged;
}

void ModelBackends::setPreference(llm::LLMBackendPreference preference) {
  defaults_.setString(llm::backendPreferenceKey, llm::rawValue(preference));
  resolve();
}

bool ModelBackends::fallbackOnRateLimit() const {
  return defaults_.boolean(llm::RateLimitFallbackPolicy::switchKey).value_or(false);
}

void ModelBackends::setFallbackOnRateLimit(bool enabled) {
  defaults_.setBoolean(llm::RateLimitFallbackPolicy::switchKey, enabled);
  reloadNow();
}

std::vector<llm::LLMBackendStatus> ModelBackends::probeBackends() {
  std::lock_guard lock(mutex_);
  // Works on a copy, so the ranking flag cleared here stays set for the provider in use.
  Inputs inputs = inputs_;
  inputs.ranksViaRuvo = false;
  llm::LLMProviderFactory factory = factoryFor(inputs);
  factory.remoteReasoningEffortRejected = false;
  return factory.probeBackends();
}

remote::RemoteLLMProfileSet ModelBackends::profiles() const {
  std::lock_guard lock(mutex_);
  return profiles_;
}

std::optional<remote::RemoteLLMProfile> ModelBackends::profileForEditing(const platform::Uuid& id) {
  return profileStore_.loadProfile(id);
}

void ModelBackends::afterProfileChange() {
  bool accountChanged = false;
  remote::HostedBackend::Environment hosted;
  {
    std::lock_guard lock(mutex_);
    lastStamps_ = stamps();
    try {
      profiles_ = profileStore_.loadActive();
    } catch (const std::exception& error) {
      BrevantoLog::model().error("endpoint profiles unreadable: %{public}s", error.what());
    }
    // While another back-end is chosen, only the profile list is refreshed and the current
    // provider stays.
    if (llm::storedBackendPreference(defaults_) != llm::LLMBackendPreference::remote) return;
    accountChanged = adoptLocked(readInputsLocked());
    hosted = inputs_.hosted;
    resolveLocked(inputs_);
  }
  tellAccountChanged(accountChanged, hosted);
}

void ModelBackends::saveProfile(const remote::RemoteLLMProfile& profile) {
  // A failed save throws to the caller and skips the refresh.
  profileStore_.save(profile, true);
  afterProfileChange();
}

void ModelBackends::switchProfile(const platform::Uuid& id) {
  try {
    profileStore_.setActive(id);
  } catch (const std::exception& error) {
    BrevantoLog::model().error("endpoint profile not switched: %{public}s", error.what());
  }
  // Runs after a failed switch too, so profiles_ shows what the store really holds.
  afterProfileChange();
}

void ModelBackends::deleteProfile(const platform::Uuid& id) {
  profileStore_.remove(id);
  afterProfileChange();
}

ModelBackends::Stamps ModelBackends::stamps() const {
  Stamps result;
  struct stat info {};
  // A file that cannot be examined keeps the default stamp, so its appearing or vanishing counts
  // as a change.
  if (::stat(sources_.defaultsPath.c_str(), &info) == 0) {
    result.defaults = {true, static_cast<std::uintmax_t>(info.st_size), modifiedNanoseconds(info),
                       static_cast<std::uint64_t>(info.st_ino)};
  }
  // A key written or removed changes the folder's entries or a file's time.
  // The name counts too: a key is written under a temporary name and then
  // renamed, which keeps its inode, time and size.
  std::error_code error;
  for (std::filesystem::directory_iterator it(sources_.secretsDirectory, error), end; !error && it != end;
       it.increment(error)) {
    struct stat entry {};
    // An entry can vanish between the listing and this call; it is then skipped.
    if (::stat(it->path().c_str(), &entry) != 0) continue;
    // Each entry is folded into the running value, so the listing order counts too. std::hash need
    // only be stable within one run, which is enough since stamps are compared in memory.
    result.secrets = result.secrets * 1099511628211ULL ^
                     (static_cast<std::uint64_t>(modifiedNanoseconds(entry)) + static_cast<std::uint64_t>(entry.st_ino) +
                      static_cast<std::uint64_t>(entry.st_size) +
                      static_cast<std::uint64_t>(std::hash<std::string>{}(it->path().filename().string())));
  }
  return result;
}

void ModelBackends::watch(std::stop_token stop, std::chrono::milliseconds interval) {
  // A write to either folder or statusMayChange() wakes the watch; with
  // nothing moving it sleeps without a time-out (another process's
  // sign-out still reaches the back-end and the account's re-wiring in
  // milliseconds).
  bool moving = true;
  while (true) {
    const platform::FolderChanges::Wake wake =
        changes_->waitFor(moving ? std::optional(interval) : std::nullopt, stop);
    if (wake == platform::FolderChanges::Wake::stopped) return;
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      // Read under the lock because reloadNow replaces lastStamps_; the lock is released before
      // reloadNow takes it again.
      changed = stamps() != lastStamps_;
    }
    // If setPreference has already adopted the change, reloadNow finds equal inputs and resolves
    // nothing.
    if (changed) reloadNow();
    if (!activeStatus_) {
      // With no status reader there is no progress to follow, so the next wait has no time-out.
      moving = false;
      continue;
    }
    LLMRuntimeStatus status;
    bool warming = false;
    {
      // A rate-limited system model gives way to the local one while the
      // switch is on.
      std::lock_guard lock(mutex_);
      applyFallbackLocked(false);
      // Read again after the fallback step, which may have put another provider in place.
      status = activeStatus_();
      warming = warmLoad_.valid() && !warmLoad_.isFinished();
    }
    tell(status);
    const LLMModelLifecycle::Kind kind = status.lifecycle.kind;
    // A download keeps the timed wait going round by round; once the kind is ready and no warm
    // load runs, the next wait has no time-out.
    moving = warming || kind == LLMModelLifecycle::Kind::downloading || kind == LLMModelLifecycle::Kind::loadingWeights;
  }
}

}  // namespace brevanto
