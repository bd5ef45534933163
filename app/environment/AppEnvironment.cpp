/*
 * Builds and wires the services of one typing process, then keeps the stored switches, the shown
 * back-end state and the live objects in step. The constructor starts the three model coordinators
 * on a null provider, opens learning, builds the account operations and last the model back-ends,
 * whose callback hands one chosen provider to all three. Sessions take shared pointers to these
 * services and hold the switch values weakly. Work from other threads comes back through the main
 * loop and looks up the object through alive_, which the destructor clears first. A switch setter
 * writes the stored key as well as the live value, so that running sessions and the next start
 * agree.
 */
#include "app/environment/AppEnvironment.h"

#include <stdexcept>
#include <system_error>

#include "app/account/AccountCredentialStore.h"
#include "app/environment/LLMStatusLine.h"
#include "core/diagnostics/BrevantoLog.h"
#include "core/engine/ConversionCandidateEngine.h"
#include "core/llm/CorrectionEngine.h"
#include "core/llm/CorrectionValidator.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/RichContextRead.h"
#include "llm/models/MLXModelPaths.h"
#include "platform/BundleIdentifier.h"

namespace brevanto {
namespace {

std::string onOff(bool value) { return value ? "1" : "0"; }

// The cast drops fractions of a millisecond: 1500 ms gives "1500ms", and 1999 microseconds give
// "1ms".
std::string milliseconds(runtime::Clock::Duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + "ms";
}

}  // namespace

std::filesystem::path AppEnvironment::defaultUserDictionary() {
  return UserDictStore::applicationSupportDefault(platform::kBundleIdentifier);
}

std::filesystem::path AppEnvironment::defaultPolishStyles() {
  return PolishStyleStore::applicationSupportDefault(platform::kBundleIdentifier);
}

std::filesystem::path AppEnvironment::modelCacheDirectory() {
  const std::filesystem::path folder = llm::MLXModelPaths::defaultCacheDirectory();
  // A folder that cannot be made shows later as a failed load.
  std::error_code ignored;
  // With the error_code form a file-system error lands in `ignored` instead of being thrown, and a
  // folder that already exists is no error. The path is returned either way.
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

// The order of the steps matters because many lambdas below copy a shared pointer at the moment
// they are created: a member assigned after its lambda would be captured as null for good. The
// initialisers run in the order the members are declared, so defaults_ is ready before
// developerMode_ takes it.
AppEnvironment::AppEnvironment(const EngineData& data, runtime::MainLoop& loop, FrontEnd frontEnd, Places places,
                               Trace trace)
    : loop_(loop),
      defaults_(places.backends.defaultsPath),
      englishFormatter_(data.englishFormatter),
      styles_(places.polishStyles.empty() ? defaultPolishStyles() : places.polishStyles),
      switches_(std::make_shared<SessionSwitches>()),
      developerMode_(defaults_),
      alive_(std::make_shared<std::atomic<AppEnvironment*>>(this)) {
  const auto step = [&trace](const std::string& text) {
    if (trace) trace(text);
  };
  // The coordinators' options keep the address of this clock, so a clock brought by the front end
  // must outlive them.
  const runtime::Clock& modelClock = frontEnd.modelClock ? *frontEnd.modelClock : runtime::SteadyClock::shared();

  // The engine the sessions share; the correction coordinator has a copy.
  engine_ = std::make_shared<ConversionCandidateEngine>(data.engine);
  step("engine english=" + std::to_string(data.engine.english().count()));

  context_ = std::move(frontEnd.context);
  renderer_ = std::move(frontEnd.renderer);
  step("context");

  LLMCorrectionCoordinator::Options correctionOptions;
  correctionOptions.clock = &modelClock;
  // The reader is copied here, so context_ has to be set first. The loop is held by reference and
  // must outlive the coordinator.
  correctionOptions.richContext = [&loop, reader = context_](std::int64_t before, std::int64_t after) {
    return readRichContextAnswer(loop, reader, before, after);
  };
  correctionOptions.validator = CorrectionValidator(data.readings, data.engine.decoder());
  // Through the loop, where the back-ends live and die.
  correctionOptions.passEnded = [alive = alive_, &loop] {
    // The check of alive_ and of backends_ happens when the posted work runs, not when the pass
    // ends: the composition root may be gone by then, or its back-ends not yet built.
    loop.post([alive] {
      if (AppEnvironment* self = alive->load(); self != nullptr && self->backends_) self->backends_->statusMayChange();
    });
  };
  // The null provider holds the place until the back-ends choose one near the end of the
  // constructor, so the coordinator can be captured by the lambdas in between.
  correction_ = std::make_shared<LLMCorrectionCoordinator>(
      std::make_shared<NullProvider>(), std::make_shared<ConversionCorrectionEngine>(data.engine),
      data.engine.config(), std::move(correctionOptions));
  step("correction provider=null debounce=" + milliseconds(LLMCorrectionCoordinator::defaultDebounce) +
       " ceiling=" + milliseconds(LLMCorrectionCoordinator::defaultDebounceCeiling));

  step("styles selected=" + styles_.selectedID());
  // Written without hostedMutex_, since no callback that could reach hosted_ from another thread
  // exists yet. The account operations take their base URL from this value further down.
  hosted_ = remote::HostedBackend::Environment::resolve(defaults_);
  step("hosted baseURL=" + hosted_.baseURL);

  selectionHotkeyEnabled_.set(storedSwitch(selectionHotkeyKey, true));
  voiceEnabled_.set(storedSwitch(voiceInputKey, true));
  prefersContinuityMicrophone_.set(storedSwitch(preferContinuityMicrophoneKey, true));
  step("switches selectionHotkey=" + onOff(selectionHotkeyEnabled_.get()) + " voice=" + onOff(voiceEnabled_.get()) +
       " continuityMicrophone=" + onOff(prefersContinuityMicrophone_.get()));

  // The stored value goes to the sessions' switch and, through it, to the coordinator's
  // constructor, so both begin equal. setPolishEnabled keeps them so.
  switches_->polish = polishEnabled();
  LLMPolishCoordinator::Options polishOptions;
  polishOptions.clock = &modelClock;
  polish_ = std::make_shared<LLMPolishCoordinator>(std::make_shared<NullProvider>(), styles_.selected(),
                                                   switches_->polish.load(), PolishValidator(), polishOptions);
  step("polish provider=null enabled=" + onOff(switches_->polish) +
       " debounce=" + milliseconds(polishOptions.debounce));

  switches_->completion = completionEnabled();
  switches_->bracketPaging = bracketPagingEnabled();
  LLMCompletionCoordinator::Options completionOptions;
  completionOptions.clock = &modelClock;
  completion_ = std::make_shared<LLMCompletionCoordinator>(std::make_shared<NullProvider>(),
                                                           switches_->completion.load(), CompletionValidator(),
                                                           completionOptions);
  step("completion provider=null enabled=" + onOff(switches_->completion) +
       " bracketPaging=" + onOff(switches_->bracketPaging) + " debounce=" + milliseconds(completionOptions.debounce));

  // The factory reads the members each time it is called. overlay_ and commitObserver_ are filled
  // only below, so no session may be asked for before construction has got past them.
  sessions_ = std::make_unique<SessionHost>([this] { return makeDependencies(); }, loop);
  overlay_ = std::make_shared<OverlayHost>(UserBoostOverlay::empty());
  step("window sessions=" + std::to_string(sessionCapacity) + " overlay=empty");

  // overlay_ must exist by now, because the learning coordinator shares it. If the dictionary does
  // not open, store_ and learning_ stay null and the poller and bridge are not built.
  openLearning(data, places.userDictionary.empty() ? defaultUserDictionary() : places.userDictionary, trace);
  if (learning_) {
    const runtime::Clock& pollClock = frontEnd.pollClock ? *frontEnd.pollClock : loop.clock();
    poller_ = std::make_shared<SendDetectionPoller>(learning_, pollInterval, pollClock, loop);
    step("poller interval=" + milliseconds(pollInterval));
    bridge_ = std::make_shared<CommitLearningBridge>(learning_, poller_, std::move(frontEnd.pollTarget));
    step("bridge");
  }
  // Without learning bridge_ is null, so a front end's wrapper receives null and must cope with
  // it. With neither wrapper nor learning the sessions get no observer at all.
  commitObserver_ = frontEnd.observeCommits ? frontEnd.observeCommits(bridge_) : bridge_;

  // Signed in with `brevanto-account`: the hosted back-end reads the stored
  // credential at every resolution, and the watch of the secrets folder and
  // defaults.json re-wires the account (afterCredentialChanged's work) when
  // it or the hosted service changes.
  accountSecrets_ = std::make_unique<platform::FileSecretStore>(places.backends.secretsDirectory);
  accountSession_ = std::make_unique<remote::CurlChatTransport>();
  account::AccountOperations::Seams accountSeams;
  accountSeams.secrets = accountSecrets_.get();
  accountSeams.defaults = &defaults_;
  accountSeams.session = accountSession_.get();
  accountSeams.hostedBaseURL = hosted_.baseURL;
  // A copy of store_ as openLearning left it. When the dictionary is not open the call throws with
  // a readable reason instead of following a null pointer; the merge below does the same.
  accountSeams.exportForSync = [store = store_] {
    if (!store) throw std::runtime_error("the user dictionary is not open");
    return store->exportForSync();
  };
  accountSeams.mergeFromSync = [store = store_](const SyncRecords& records) {
    if (!store) throw std::runtime_error("the user dictionary is not open");
    return store->mergeFromSync(records.words, records.pairs);
  };
  // On the account task: the rebuild of a large pull runs there, and the
  // sessions on the main loop see the new overlay at their next snapshot.
  accountSeams.applyBoosts = [overlay = overlay_](std::vector<BoostUpdate> updates) { overlay->apply(updates); };
  // The state is copied into the posted work, since the reference is good only for the call and
  // accountShown_ belongs to the main loop.
  accountSeams.accountChanged = [alive = alive_, &loop](const account::AccountState& state) {
    loop.post([alive, state] {
      if (AppEnvironment* self = alive->load()) self->accountShown_.set(state);
    });
  };
  // Runs on the caller's thread and is not posted: the re-wiring reads stored settings and builds
  // a provider, which must not hold up the loop.
  accountSeams.rewire = [alive = alive_] {
    if (AppEnvironment* self = alive->load()) self->afterCredentialChanged();
  };
  account_ = std::make_unique<account::AccountOperations>(std::move(accountSeams));
  // This and the quota query replace the signed-out defaults. Both keep a plain pointer to the
  // account operations, so a copy of either must not be called after account_ is destroyed.
  accountCredential = [operations = account_.get()] { return operations->credential(); };
  cloudQuotaExhausted = [operations = account_.get()] { return operations->account().isQuotaExhausted(); };
  ModelBackends::Account account;
  // Read for the service as stored now, before the account operations
  // follow it, so a resolution never pairs one service with another's key.
  account.credential = [secrets = accountSecrets_.get()](const std::string& service) {
    return account::AccountCredentialStore(*secrets, service).credential();
  };
  account.quotaExhausted = [alive = alive_] {
    AppEnvironment* self = alive->load();
    return self != nullptr && self->cloudQuotaExhausted();
  };
  account.changed = [alive = alive_](const remote::HostedBackend::Environment& hosted) {
    if (AppEnvironment* self = alive->load()) self->accountChanged(hosted);
  };
  // Comes after the coordinators and the account objects because its callbacks use them. The
  // back-end is resolved by the time the constructor returns, as the trace step below reads the
  // result.
  backends_ = std::make_unique<ModelBackends>(
      std::move(places.backends), std::move(account),
      [correction = correction_, polish = polish_, completion = completion_, switches = switches_](
          const std::shared_ptr<LLMCorrectionProvider>& chosen) {
        correction->setProvider(chosen);
        polish->setProvider(chosen);
        completion->updateProvider(chosen);
        // The only place that writes modelInUse. With the null provider it is false, so polish and
        // completion answer false to the sessions even while their stored switches are on.
        switches->modelInUse = chosen->id() != LLMBackendID::null;
      },
      [correction = correction_] { return correction->currentBackendStatus(); },
      [alive = alive_, &loop](const LLMRuntimeStatus& status) {
        // Posted because the observables may change on the main loop only. The status is copied,
        // and a report that arrives after the destructor has begun finds null and is dropped.
        loop.post([alive, status] {
          if (AppEnvironment* self = alive->load()) self->applyStatus(status);
        });
      });
  step("modelManager model=" + backends_->modelManager()->modelID());
  step("resolved backend=" + std::string(rawValue(backends_->currentID())));

  seedOverlay();
  step("seedOverlay");
}

// Later calls do nothing, so the refresh and sync start at most once for each object. The flag is
// a plain bool: call this on the main thread.
void AppEnvironment::startAccountLaunchTask() {
  if (accountLaunchStarted_) return;
  accountLaunchStarted_ = true;
  accountLaunch_ = account_->startLaunchTask();
}

AppEnvironment::~AppEnvironment() {
  // Comes first, so that work already posted to the loop but not yet run finds null instead of a
  // half-destroyed object.
  alive_->store(nullptr);
  // The launch task's requests end at their time-outs; nothing waits for
  // them past this point.
  accountLaunch_ = {};
  // The poll loop reads the front end's fields.
  if (poller_) poller_->stop();
  // Reset by hand because backends_ is declared before accountSecrets_ and account_. Members are
  // destroyed in reverse order, so it would otherwise outlive the secret store to which its
  // credential callback keeps a plain pointer.
  backends_.reset();
}

// Sets store_ and learning_ together or neither. On failure the reason is kept in
// userDictionaryProblem_, and the code that uses the store or the learning loop tests for null.
void AppEnvironment::openLearning(const EngineData& data, const std::filesystem::path& userDictionary,
                                  const Trace& trace) {
  try {
    // Merged and hand-added words are checked against the readings the
    // engine converts with.
    store_ = std::make_shared<UserDictStore>(
        userDictionary, std::make_shared<const DictionaryRecordRules::Keying>(
                            DictionaryRecordRules::Keying{data.readings, data.engine.decoder()}));
  } catch (const std::exception& error) {
    // Typing goes on without learning rather than not at all.
    userDictionaryProblem_ = error.what();
    BrevantoLog::learn().error("user dictionary not opened, nothing is learned: %{public}s", error.what());
    if (trace) trace("userDictionary failed");
    return;
  }
  if (trace) trace("userDictionary");
  // An empty English word list is passed on as no lexicon at all, so the learner can tell absence
  // from a list.
  std::optional<EnglishLexicon> english;
  if (data.engine.english().count() > 0) english = data.engine.english();
  const DiffLearner::Config diff{};
  learning_ = std::make_shared<LearningLoopCoordinator>(store_, overlay_, data.readings, data.engine.decoder(),
                                                        data.engine.sharedLexicon(), sessionCapacity, diff,
                                                        std::move(english), loop_);
  // The numbers come from the same `diff` the learner was given, so the trace shows the limits in
  // force.
  if (trace) {
    trace("learning sessions=" + std::to_string(sessionCapacity) + " editRatio=" + std::to_string(diff.editRatioLimit) +
          " lengthDelta=" + std::to_string(diff.lengthDeltaLimit) +
          " gateExemption=" + std::to_string(diff.gateExemptionMaxChars) +
          " substitution=" + std::to_string(diff.substitutionMaxChars) + " oov=" + std::to_string(diff.oovMaxChars));
  }
}

// Runs on the opened store only. The load finishes before replaceAll is called, so a load that
// throws leaves the overlay as it was.
void AppEnvironment::seedOverlay() {
  if (!store_) return;
  try {
    overlay_->replaceAll(store_->loadBoostOverlay());
  } catch (...) {
    // The overlay stays empty; typing and learning go on.
  }
}

// Each call returns a fresh set of the same shared services: sessions have their own struct but
// one engine, one set of coordinators and one overlay.
SessionDependencies AppEnvironment::makeDependencies() const {
  SessionDependencies deps;
  deps.engine = engine_;
  deps.coordinator = correction_;
  deps.polishCoordinator = polish_;
  // Held weakly so that a session's queries do not keep the switches alive. After the composition
  // root is gone lock() gives null and each query answers false.
  const std::weak_ptr<SessionSwitches> weak = switches_;
  deps.modelInUse = [weak] {
    const std::shared_ptr<SessionSwitches> s = weak.lock();
    return s && s->modelInUse;
  };
  deps.polishEnabled = [weak] {
    const std::shared_ptr<SessionSwitches> s = weak.lock();
    // Both must hold: the user's switch and a back-end that can answer. A stored "on" with the
    // null provider still gives false.
    return s && s->polish && s->modelInUse;
  };
  deps.completionCoordinator = completion_;
  deps.completionEnabled = [weak] {
    const std::shared_ptr<SessionSwitches> s = weak.lock();
    return s && s->completion && s->modelInUse;
  };
  deps.context = context_;
  deps.renderer = renderer_;
  deps.commitObserver = commitObserver_;
  // The engine reads the live overlay at every conversion, so an update
  // applied on the loop counts from the next keystroke on.
  deps.overlayProvider = [overlay = overlay_] { return overlay->snapshot(); };
  deps.minCharsForLLM = minCharsForLLM;
  deps.minHanziForPolish = minHanziForPolish;
  deps.englishFormatter = englishFormatter_;
  deps.bracketPagingEnabled = [weak] {
    const std::shared_ptr<SessionSwitches> s = weak.lock();
    // Does not ask for modelInUse, since paging with brackets needs no model.
    return s && s->bracketPaging;
  };
  return deps;
}

void AppEnvironment::applyStatus(const LLMRuntimeStatus& status) {
  activeBackend.set(status.id);
  activeBackendAvailability.set(status.availability);
  llmLifecycle.set(status.lifecycle);
  llmModelName.set(status.modelName);
  // A status without a rank leaves the previous one shown: after a report with a rank and then one
  // without, lastRank still holds the first. The other four fields are overwritten each time.
  if (status.lastRank) lastRank.set(status.lastRank);
}

// Returns a copy made under the lock, so the caller may keep it while accountChanged replaces the
// original on another thread.
remote::HostedBackend::Environment AppEnvironment::hostedEnvironment() const {
  std::lock_guard lock(hostedMutex_);
  return hosted_;
}

// The test covers a call that comes before the back-ends are built. When the reload finds a
// difference, the back-ends call accountChanged through the callback given to them in the
// constructor.
void AppEnvironment::afterCredentialChanged() {
  if (backends_) backends_->reloadNow();
}

void AppEnvironment::accountChanged(const remote::HostedBackend::Environment& hosted) {
  {
    // The lock covers the assignment alone. It is released before the account operations are
    // called, so their work never runs under hostedMutex_.
    std::lock_guard lock(hostedMutex_);
    hosted_ = hosted;
  }
  account_->setHostedBaseURL(hosted.baseURL);
  // The registrations and the voice session belong to the loop thread, while this method may run
  // on another. Either hook can be empty in a front end without that feature, and calling an empty
  // std::function would throw.
  loop_.post([alive = alive_] {
    AppEnvironment* self = alive->load();
    if (self == nullptr) return;
    if (self->refreshSelectionRegistration) self->refreshSelectionRegistration();
    if (self->voiceCredentialChanged) self->voiceCredentialChanged();
    // Read again here, not captured: if the service changes from A to B before the loop gets to
    // the first post, both log lines name B.
    const remote::HostedBackend::Environment now = self->hostedEnvironment();
    // The credential itself stays out of the log; only whether there is one is written.
    BrevantoLog::session().notice(
        "account changed signedIn=%{bool}d quotaExhausted=%{bool}d service=%{public}s: back-end %{public}s, hot "
        "keys and voice clients re-wired",
        !self->accountCredential().empty(), self->cloudQuotaExhausted(), now.baseURL.c_str(),
        std::string(rawValue(self->backends_->currentID())).c_str());
  });
}

void AppEnvironment::refreshBackendStatus() {
  // Applied directly and not posted, so the observables are up to date when this returns. That is
  // why it must be called on the main thread.
  applyStatus(correction_->currentBackendStatus());
  // Whoever asks may have started something (a download): the watch
  // follows it while it moves.
  if (backends_) backends_->statusMayChange();
}

// Each observer holds its own copy of `changed`. One status can alter several of these values, so
// `changed` may be called more than once for it and should be cheap or merge its calls.
void AppEnvironment::observeShownState(const std::function<void()>& changed) {
  activeBackend.observe([changed](const LLMBackendID&) { changed(); });
  activeBackendAvailability.observe([changed](const LLMProviderAvailability&) { changed(); });
  llmLifecycle.observe([changed](const LLMModelLifecycle&) { changed(); });
  llmModelName.observe([changed](const std::optional<std::string>&) { changed(); });
  lastRank.observe([changed](const std::optional<RankTelemetry>&) { changed(); });
  accountShown_.observe([changed](const account::AccountState&) { changed(); });
  developerMode_.observe([changed](bool) { changed(); });
}

// Built from the values last applied, without asking the coordinator, so it matches what the
// observers were told. Availability is not filled in.
std::string AppEnvironment::llmStatusLine() const {
  LLMRuntimeStatus status;
  status.id = activeBackend.get();
  status.modelName = llmModelName.get();
  status.lifecycle = llmLifecycle.get();
  status.lastRank = lastRank.get();
  return LLMStatusLine::developerLine(status);
}

bool AppEnvironment::storedSwitch(std::string_view key, bool absent) const {
  // `absent` stands in only for an empty optional. A stored false stays false even when `absent`
  // is true.
  return defaults_.boolean(key).value_or(absent);
}

bool AppEnvironment::polishEnabled() const { return storedSwitch(polishEnabledKey, true); }

// Three holders must change together: the stored key for the next start, the atomic read by the
// sessions' queries, and the coordinator's own flag. Leaving one out would let the row and the
// requests disagree.
void AppEnvironment::setPolishEnabled(bool enabled) {
  defaults_.setBoolean(polishEnabledKey, enabled);
  switches_->polish = enabled;
  polish_->setEnabled(enabled);
}

bool AppEnvironment::completionEnabled() const { return storedSwitch(completionEnabledKey, true); }

void AppEnvironment::setCompletionEnabled(bool enabled) {
  defaults_.setBoolean(completionEnabledKey, enabled);
  switches_->completion = enabled;
  completion_->setEnabled(enabled);
}

bool AppEnvironment::bracketPagingEnabled() const { return storedSwitch(bracketPagingKey, false); }

// No coordinator keeps this value, so the stored key and the atomic are enough; running sessions
// see the change at their next query.
void AppEnvironment::setBracketPagingEnabled(bool enabled) {
  defaults_.setBoolean(bracketPagingKey, enabled);
  switches_->bracketPaging = enabled;
}

// The value is set before the hook is called, so a hook that reads voiceEnabled() sees the new
// state and registers or drops the hot key accordingly.
void AppEnvironment::setVoiceEnabled(bool enabled) {
  voiceEnabled_.set(enabled);
  defaults_.setBoolean(voiceInputKey, enabled);
  if (refreshVoiceRegistration) refreshVoiceRegistration();
}

void AppEnvironment::setPrefersContinuityMicrophone(bool prefers) {
  prefersContinuityMicrophone_.set(prefers);
  defaults_.setBoolean(preferContinuityMicrophoneKey, prefers);
}

// Same order as the voice switch. The hook is also called after an account change, so it must work
// from the current state and bear being repeated.
void AppEnvironment::setSelectionHotkeyEnabled(bool enabled) {
  selectionHotkeyEnabled_.set(enabled);
  defaults_.setBoolean(selectionHotkeyKey, enabled);
  if (refreshSelectionRegistration) refreshSelectionRegistration();
}

// The store selects the new style, so pushing the selection afterwards hands over this one.
// Without the push the coordinator would go on with the earlier style.
PolishStyle AppEnvironment::addPolishStyle(std::string name) {
  PolishStyle style = styles_.addCustom(std::move(name));
  pushSelectedPolishStyle();
  return style;
}

bool AppEnvironment::deletePolishStyle(std::string_view id) {
  // A refusal leaves the selection as it was, so there is nothing to hand over. After a removal
  // the push passes on whichever style the store now has selected.
  if (!styles_.remove(id)) return false;
  pushSelectedPolishStyle();
  return true;
}

void AppEnvironment::pushSelectedPolishStyle() { polish_->setStyle(styles_.selected()); }

}  // namespace brevanto
