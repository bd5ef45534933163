#pragma once

// The composition root: the one object that builds, owns and wires the
// long-lived services of a front-end process (the conversion engine, the
// three model coordinators, the learning loop with its poller and commit
// bridge, the model back-ends) and holds the state the status line and the
// settings read. The terminal and the IBus engine each build one over what
// only they have (their context reader, candidate window and poll target)
// and hand its session dependencies to their sessions. Main thread only,
// except where a member says otherwise.
//
// Construction order: context reader, correction coordinator (null
// provider), polish styles, hosted settings, hot-key and voice switches,
// polish coordinator, completion coordinator, candidate window and session
// cache with the overlay host, user dictionary, learning coordinator, poller,
// commit bridge, local model manager; then the back-end is resolved and the
// boost overlay seeded, both before the first key.
//
// A user dictionary that cannot be opened does not stop typing: the process
// goes on without learning and says so (userDictionaryProblem(), the log).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/account/AccountOperations.h"
#include "app/environment/DeveloperMode.h"
#include "app/environment/ModelBackends.h"
#include "app/environment/Observable.h"
#include "app/environment/SessionHost.h"
#include "app/host/EngineData.h"
#include "core/engine/ConversionCandidateEngine.h"
#include "core/learning/CommitLearningBridge.h"
#include "core/learning/LearningLoopCoordinator.h"
#include "core/learning/OverlayHost.h"
#include "core/learning/SendDetectionPoller.h"
#include "core/learning/UserDictStore.h"
#include "core/llm/LLMCompletionCoordinator.h"
#include "core/llm/LLMCorrectionCoordinator.h"
#include "core/llm/LLMPolishCoordinator.h"
#include "core/llm/PolishStyleStore.h"
#include "core/wire/SessionDependencies.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "platform/SecretStore.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

class AppEnvironment {
 public:
  // The switches' keys. Absent or not a Boolean: the first five read as on,
  // bracket paging as off.
  static constexpr std::string_view selectionHotkeyKey = "BrevantoSelectionHotkeyEnabled";
  static constexpr std::string_view voiceInputKey = "BrevantoVoiceInputEnabled";
  static constexpr std::string_view preferContinuityMicrophoneKey = "BrevantoVoicePreferContinuityMicrophone";
  static constexpr std::string_view polishEnabledKey = "BrevantoPolishEnabled";
  static constexpr std::string_view completionEnabledKey = "BrevantoCompletionEnabled";
  static constexpr std::string_view bracketPagingKey = "BrevantoBracketPaging";

  static constexpr std::int64_t sessionCapacity = SessionHost::sessionCapacity;
  // Fewest Hanzi before a correction is asked for, and before the polish row.
  static constexpr std::int64_t minCharsForLLM = 1;
  static constexpr std::int64_t minHanziForPolish = LLMPolishCoordinator::minHanziForPolish;
  // How often the learning loop reads the followed field.
  static constexpr runtime::Clock::Duration pollInterval = std::chrono::milliseconds(1500);
  // What the status line says while the user dictionary is not open.
  static constexpr std::string_view userDictionaryNotice = "用户词库打不开：照常输入，这次不学新词";

  // What a front end brings of its own.
  struct FrontEnd {
    std::shared_ptr<ContextReading> context;
    std::shared_ptr<CandidateRendering> renderer;
    // What the send-detection poller reads (the focused field).
    std::shared_ptr<SendDetectionPollTargetRef> pollTarget;
    // The sessions' commit observer around the learning loop's (none while
    // the user dictionary is not open); none: the learning loop's itself.
    std::function<std::shared_ptr<CommitObserver>(std::shared_ptr<CommitObserver> learning)> observeCommits;
    // The clock the coordinators debounce on and the poller sleeps on;
    // none: the steady clock and the loop's clock.
    const runtime::Clock* modelClock = nullptr;
    const runtime::Clock* pollClock = nullptr;
  };
  // Where the stored state lives (the user's folders unless a test says).
  struct Places {
    // Empty: defaultUserDictionary(), defaultPolishStyles().
    std::filesystem::path userDictionary;
    std::filesystem::path polishStyles;
    ModelBackends::Sources backends;
  };
  // Told each construction step with its constants, in order (tests).
  using Trace = std::function<void(const std::string& step)>;

  static std::filesystem::path defaultUserDictionary();
  static std::filesystem::path defaultPolishStyles();
  // The local model's cache folder, created when missing.
  static std::filesystem::path modelCacheDirectory();

  AppEnvironment(const EngineData& data, runtime::MainLoop& loop, FrontEnd frontEnd, Places places = {},
                 Trace trace = {});
  // Stops the poller and the back-ends' watch.
  ~AppEnvironment();
  AppEnvironment(const AppEnvironment&) = delete;
  AppEnvironment& operator=(const AppEnvironment&) = delete;

  // --- Sessions ---
  SessionHost& sessions() noexcept { return *sessions_; }
  SessionDependencies makeDependencies() const;

  // --- Owned services ---
  LLMCorrectionCoordinator& correction() noexcept { return *correction_; }
  LLMPolishCoordinator& polish() noexcept { return *polish_; }
  LLMCompletionCoordinator& completion() noexcept { return *completion_; }
  // Absent while the user dictionary is not open.
  LearningLoopCoordinator* learning() noexcept { return learning_.get(); }
  SendDetectionPoller* poller() noexcept { return poller_.get(); }
  const OverlayHost& overlay() const noexcept { return *overlay_; }
  PolishStyleStore& polishStyles() noexcept { return styles_; }
  ModelBackends& backends() noexcept { return *backends_; }
  DeveloperMode& developerMode() noexcept { return developerMode_; }
  // Why the user dictionary is not open; none while it is.
  const std::optional<std::string>& userDictionaryProblem() const noexcept { return userDictionaryProblem_; }
  // The open user dictionary (none while it is not open) and the live
  // overlay's replacement, for the dictionary page's edits.
  std::shared_ptr<UserDictStore> userDictionary() const noexcept { return store_; }
  void replaceOverlay(UserBoostOverlay overlay) { overlay_->replaceAll(std::move(overlay)); }

  // --- Observable back-end state (updated on the main loop) ---
  Observable<LLMBackendID> activeBackend{LLMBackendID::null};
  Observable<LLMProviderAvailability> activeBackendAvailability{LLMProviderAvailability::ready()};
  Observable<LLMModelLifecycle> llmLifecycle;
  Observable<std::optional<std::string>> llmModelName;
  Observable<std::optional<RankTelemetry>> lastRank;
  // The custom endpoints as stored now: saving, switching and deleting a
  // profile show here at once.
  remote::RemoteLLMProfileSet remoteProfiles() const { return backends_->profiles(); }
  remote::RemoteLLMConfig remoteConfig() const { return remoteProfiles().activeConfig(); }
  // What the last resolution chose, read by the selection polish at each
  // run; any thread. The rate-limit fallback leaves it as it was.
  std::shared_ptr<LLMCorrectionProvider> resolvedProvider() const { return backends_->resolvedProvider(); }
  // Reads the active back-end's status now, on the main thread; the
  // back-ends' watch posts it whenever it changed.
  void refreshBackendStatus();
  // `changed` is told on the main loop whenever a piece of what the
  // engine's menu shows changed: the state above, the account (its
  // snapshot, whoever changed it), developer mode.
  void observeShownState(const std::function<void()>& changed);
  // The developer status line of the state above.
  std::string llmStatusLine() const;
  // The hosted service in use: the stored one at construction, then the one
  // stored at each account change; any thread.
  remote::HostedBackend::Environment hostedEnvironment() const;

  // --- Switches: each write stores the key and hands the value on ---
  bool polishEnabled() const;
  void setPolishEnabled(bool enabled);
  bool completionEnabled() const;
  void setCompletionEnabled(bool enabled);
  bool bracketPagingEnabled() const;
  void setBracketPagingEnabled(bool enabled);
  bool selectionHotkeyEnabled() const noexcept { return selectionHotkeyEnabled_.get(); }
  void setSelectionHotkeyEnabled(bool enabled);
  // What the selection polish service does on a change of its switch (the
  // front end that has one sets it).
  std::function<void()> refreshSelectionRegistration;
  // Read once at construction for the voice input, which comes later.
  bool voiceEnabled() const noexcept { return voiceEnabled_.get(); }
  bool prefersContinuityMicrophone() const noexcept { return prefersContinuityMicrophone_.get(); }
  // Each writes its key; the voice switch then refreshes the dictation hot
  // key through refreshVoiceRegistration (set by the front end that has one).
  void setVoiceEnabled(bool enabled);
  void setPrefersContinuityMicrophone(bool prefers);
  std::function<void()> refreshVoiceRegistration;
  // Told on the loop thread after the stored account credential or the
  // hosted service changed (the voice input hands its session its
  // transcribers and polisher again).
  std::function<void()> voiceCredentialChanged;
  // What the voice wiring reads.
  std::shared_ptr<ContextReading> contextReader() const noexcept { return context_; }

  // --- Polish styles ---
  // A copy of the selected style under `name`, selected and handed to the
  // polish coordinator.
  PolishStyle addPolishStyle(std::string name);
  // False (and nothing handed over) when the store keeps the style.
  bool deletePolishStyle(std::string_view id);
  // Hands the style selected now to the polish coordinator.
  void pushSelectedPolishStyle();

  // --- The hosted account ---
  // Refresh, sync, sign-in and sign-out; any thread (calls block on the
  // network, so they run on a task).
  account::AccountOperations& accountOperations() noexcept { return *account_; }
  // What a running engine does at its start: the account refresh, then the
  // dictionary sync, on a task of its own (nothing is sent while signed out).
  void startAccountLaunchTask();
  // The stored credential, empty while signed out; any thread.
  std::function<std::string()> accountCredential = [] { return std::string(); };
  // Whether this month's hosted quota is used up; any thread.
  std::function<bool()> cloudQuotaExhausted = [] { return false; };
  // The one re-wiring after the credential, the quota state or the hosted
  // service changed, whoever changed them (the settings program over the
  // bus, `brevanto-account` in another process, a renewal, a refusal, a
  // quota flip): reads them again and, when they differ from what is wired,
  // resolves the back-end, then on the loop refreshes the selection hot
  // key's registration and hands the voice session its transcribers and
  // polisher again, and logs it. The account operations call it after each
  // change they make; the back-ends' watch of the secrets folder and
  // defaults.json does the same for changes made elsewhere. Any thread but
  // the loop's (it reads the stored settings and builds a provider).
  void afterCredentialChanged();

 private:
  // What the sessions' switch queries read, held weakly by them: every
  // switch answers false once the composition root is gone.
  struct SessionSwitches {
    std::atomic<bool> polish{true};
    std::atomic<bool> completion{true};
    std::atomic<bool> bracketPaging{false};
    // A back-end that can answer is in use: the model rows are shown only
    // then, so without one the words start at digit 1.
    std::atomic<bool> modelInUse{false};
  };

  void openLearning(const EngineData& data, const std::filesystem::path& userDictionary, const Trace& trace);
  void seedOverlay();
  void applyStatus(const LLMRuntimeStatus& status);
  bool storedSwitch(std::string_view key, bool absent) const;
  // What the back-ends found changed in the account or the service.
  void accountChanged(const remote::HostedBackend::Environment& hosted);

  runtime::MainLoop& loop_;
  platform::DefaultsStore defaults_;
  std::shared_ptr<ContextReading> context_;
  std::shared_ptr<CandidateRendering> renderer_;
  std::shared_ptr<ConversionCandidateEngine> engine_;
  CasingFormatter englishFormatter_;
  std::shared_ptr<LLMCorrectionCoordinator> correction_;
  PolishStyleStore styles_;
  mutable std::mutex hostedMutex_;  // guards hosted_
  remote::HostedBackend::Environment hosted_;
  Observable<bool> selectionHotkeyEnabled_;
  Observable<bool> voiceEnabled_;
  Observable<bool> prefersContinuityMicrophone_;
  std::shared_ptr<SessionSwitches> switches_;
  std::shared_ptr<LLMPolishCoordinator> polish_;
  std::shared_ptr<LLMCompletionCoordinator> completion_;
  std::unique_ptr<SessionHost> sessions_;
  std::shared_ptr<OverlayHost> overlay_;
  std::shared_ptr<UserDictStore> store_;
  std::optional<std::string> userDictionaryProblem_;
  std::shared_ptr<LearningLoopCoordinator> learning_;
  std::shared_ptr<SendDetectionPoller> poller_;
  std::shared_ptr<CommitLearningBridge> bridge_;
  std::shared_ptr<CommitObserver> commitObserver_;
  DeveloperMode developerMode_;
  // The account's snapshot as last told by the account operations.
  Observable<account::AccountState> accountShown_;
  // Status reports from other threads reach the observable state through
  // the loop while this lives.
  std::shared_ptr<std::atomic<AppEnvironment*>> alive_;
  std::unique_ptr<ModelBackends> backends_;
  std::unique_ptr<platform::FileSecretStore> accountSecrets_;
  std::unique_ptr<remote::CurlChatTransport> accountSession_;
  std::unique_ptr<account::AccountOperations> account_;
  runtime::Task<void> accountLaunch_;
  bool accountLaunchStarted_ = false;
};

}  // namespace brevanto
