#pragma once

// The composition root's model back-end: reads the stored preference, the
// active endpoint profile with its key, the hosted settings and the ranking
// switch, asks the factory for one provider and hands it to the three
// coordinators. While it runs it watches defaults.json and the key folder
// (inotify: it sleeps until they change) and resolves again when what the
// back-end depends on changed there (so `brevanto-endpoint`,
// `brevanto-account` or a hand edit takes effect without a restart), and
// applies the rate-limit fallback when told the status may have changed. The profile operations of the model page
// live here too.
//
// The active profile's "reasoning_effort" refusal is stored with the
// profile but is no input of resolution: writing it never resolves again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMRuntimeStatus.h"
#include "core/llm/remote/HostedBackend.h"
#include "core/llm/remote/RemoteLLMProfileStore.h"
#include "llm/backend/BackendSelection.h"
#include "llm/backend/LLMProviderFactory.h"
#include "llm/models/MLXModelManaging.h"
#include "platform/DefaultsStore.h"
#include "platform/FolderChanges.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "platform/SystemLanguageModel.h"
#include "platform/runtime/Task.h"
#include "platform/runtime/TaskSlot.h"

namespace brevanto {

class ModelBackends {
 public:
  static constexpr std::string_view ruvoRankingKey = "BrevantoRuvoRanking";
  static constexpr std::chrono::milliseconds defaultWatchInterval{1000};

  struct Sources {
    std::filesystem::path defaultsPath = platform::userDefaultsPath();
    std::filesystem::path secretsDirectory = platform::FileSecretStore::defaultDirectory();
    // How often the active back-end's status is looked at while it is
    // moving (a model downloading or loading); none: no watch at all, the
    // stored settings are never looked at after start.
    std::optional<std::chrono::milliseconds> watchInterval = defaultWatchInterval;
    // The local model; none: the process's one manager.
    std::shared_ptr<llm::MLXModelManaging> modelManager;
    // The operating system's model; none: the platform's.
    std::shared_ptr<platform::SystemLanguageModel> systemModel;
  };
  // The stored account credential (for the service given: another
  // service's reads as none) and the quota state, read at every
  // resolution; the account client fills them in (signed out until then).
  struct Account {
    std::function<std::string(const std::string& service)> credential = [](const std::string&) {
      return std::string();
    };
    std::function<bool()> quotaExhausted = [] { return false; };
    // Told after a resolution that found the credential, the quota state or
    // the hosted service changed, whoever changed them (this process or
    // another), with the service as stored now; on the resolving thread,
    // no lock held.
    std::function<void(const remote::HostedBackend::Environment& hosted)> changed;
  };
  using Handoff = llm::BackendSelection::Handoff;
  // The active back-end's status, for the rate-limit fallback.
  using StatusReader = std::function<LLMRuntimeStatus()>;
  // Told the status of each provider handed over (any thread).
  using StatusSink = std::function<void(const LLMRuntimeStatus&)>;

  // Resolves once, before returning, and hands the provider over; then
  // starts the watch. `handoff` and `onStatus` are called on this thread
  // now and on the watch's task later; `onStatus` only with a status that
  // differs from the one it was told last.
  ModelBackends(Sources sources, Account account, Handoff handoff, StatusReader activeStatus,
                StatusSink onStatus);
  // Stops the watch and the background work and waits for them.
  ~ModelBackends();
  ModelBackends(const ModelBackends&) = delete;
  ModelBackends& operator=(const ModelBackends&) = delete;

  // What the coordinators use (the local model after a rate-limit fallback).
  LLMBackendID currentID() const { return selection_.currentID(); }
  std::shared_ptr<LLMCorrectionProvider> current() const { return selection_.current(); }
  // What the last resolution chose; the fallback leaves it as it was.
  std::shared_ptr<LLMCorrectionProvider> resolvedProvider() const;
  std::shared_ptr<llm::MLXModelManaging> modelManager() const { return manager_; }
  bool didApplyRateLimitFallback() const { return selection_.didApplyRateLimitFallback(); }

  // Reads the stored settings and the account again and resolves when the
  // back-end's inputs changed; what the watch does on every change and the
  // account does after its credential changed. True when it resolved.
  bool reloadNow();
  // Resolves with the stored settings as they are now.
  void resolve();
  // The active back-end's status may have changed (a request ended, a
  // download began): the watch looks at once, applies the rate-limit
  // fallback, tells `onStatus` of a change and looks again every interval
  // while the model is moving. Any thread; cheap.
  void statusMayChange();

  // The stored preference ("auto" for anything that is not a raw value).
  llm::LLMBackendPreference preference() const;
  // Stores the preference and resolves.
  void setPreference(llm::LLMBackendPreference preference);
  bool fallbackOnRateLimit() const;
  void setFallbackOnRateLimit(bool enabled);

  // The model page's five rows for the stored settings as they are now,
  // without the endpoint's reasoning latch or the hosted ranking; builds
  // no provider and changes nothing.
  std::vector<llm::LLMBackendStatus> probeBackends();

  // --- Endpoint profiles ---
  // The set as last loaded (keys only for the active profile, once read).
  remote::RemoteLLMProfileSet profiles() const;
  std::optional<remote::RemoteLLMProfile> profileForEditing(const platform::Uuid& id);
  // Store, make active (save), switch or delete; each reloads the set with
  // the active key and resolves when the preference is "remote". Saving and
  // deleting throw the store's error before anything changed.
  void saveProfile(const remote::RemoteLLMProfile& profile);
  void switchProfile(const platform::Uuid& id);
  void deleteProfile(const platform::Uuid& id);

 private:
  // Everything a resolution depends on; equal inputs need no new provider.
  struct Inputs {
    llm::LLMBackendPreference preference = llm::LLMBackendPreference::automatic;
    remote::RemoteLLMConfig remoteConfig;
    std::optional<platform::Uuid> profileID;
    bool ranksViaRuvo = false;
    bool fallbackSwitch = false;
    remote::HostedBackend::Environment hosted;
    std::string credential;
    bool quotaExhausted = false;
    bool operator==(const Inputs&) const = default;
  };
  struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
  };
  struct Stamps {
    FileStamp defaults;
    std::uint64_t secrets = 0;
    bool operator==(const Stamps&) const = default;
  };

  Inputs readInputsLocked();
  // Whether `a` and `b` choose the same provider.
  static bool sameBackend(const Inputs& a, const Inputs& b);
  static bool sameAccount(const Inputs& a, const Inputs& b);
  // Makes `fresh` the inputs in use; true when the account part changed.
  bool adoptLocked(const Inputs& fresh);
  // After the lock is released.
  void tellAccountChanged(bool changed, const remote::HostedBackend::Environment& hosted);
  llm::LLMProviderFactory factoryFor(const Inputs& inputs);
  void resolveLocked(const Inputs& inputs);
  void publish(const std::shared_ptr<LLMCorrectionProvider>& provider);
  void applyFallbackLocked(bool switchChanged);
  void warmLoadIfChosen();
  void rememberReasoningEffortRejected(const platform::Uuid& profileID);
  Stamps stamps() const;
  void watch(std::stop_token stop, std::chrono::milliseconds interval);
  // Tells `onStatus` unless it is what it was told last.
  void tell(const LLMRuntimeStatus& status);
  void afterProfileChange();

  struct Liveness;

  Sources sources_;
  Account account_;
  mutable platform::DefaultsStore defaults_;
  platform::FileSecretStore secrets_;
  remote::RemoteLLMProfileStore profileStore_;
  std::shared_ptr<llm::MLXModelManaging> manager_;
  CorrectionPromptBuilder promptBuilder_;
  StatusReader activeStatus_;
  StatusSink onStatus_;
  llm::BackendSelection selection_;

  mutable std::mutex mutex_;  // guards the fields below and serialises resolutions
  Inputs inputs_;
  remote::RemoteLLMProfileSet profiles_;
  std::shared_ptr<LLMCorrectionProvider> resolved_;
  Stamps lastStamps_;
  runtime::Task<void> warmLoad_;
  std::shared_ptr<Liveness> liveness_;
  std::mutex writesMutex_;  // guards profileWrites_; never taken with mutex_ held by a writer
  runtime::TaskSlot profileWrites_;
  std::mutex toldMutex_;  // guards told_; taken last
  std::optional<LLMRuntimeStatus> told_;
  // Made before the first resolution, so nothing written after it is missed.
  std::unique_ptr<platform::FolderChanges> changes_;
  runtime::Task<void> watch_;
};

}  // namespace brevanto
