#pragma once

// The terminal front end's model back-end: reads the stored preference, the
// active endpoint profile with its key and the hosted settings, asks the
// factory for one provider and hands it to the three coordinators. While it
// runs it watches defaults.json and resolves again when what the back-end
// depends on changed there (so `brevanto-endpoint` takes effect without a
// restart), and applies the rate-limit fallback.
//
// The local model manager is made once for the process; a warm load from
// the files already on this machine runs in the background whenever the
// local model is chosen.

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMRuntimeStatus.h"
#include "core/llm/remote/HostedBackend.h"
#include "core/llm/remote/RemoteLLMProfileStore.h"
#include "llm/backend/BackendSelection.h"
#include "llm/backend/LLMProviderFactory.h"
#include "llm/models/MLXModelManaging.h"
#include "platform/DefaultsStore.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "platform/runtime/Task.h"
#include "platform/runtime/TaskSlot.h"

namespace brevanto::terminal {

class TerminalModelBackends {
 public:
  struct Sources {
    std::filesystem::path defaultsPath = platform::userDefaultsPath();
    std::filesystem::path secretsDirectory = platform::FileSecretStore::defaultDirectory();
    // How often defaults.json is looked at; none: never again after start.
    std::optional<std::chrono::milliseconds> watchInterval = std::chrono::seconds(1);
  };
  using Handoff = llm::BackendSelection::Handoff;
  // The active back-end's status, for the rate-limit fallback.
  using StatusReader = std::function<LLMRuntimeStatus()>;

  // Resolves once, before returning, and hands the provider over; then
  // starts the watch. `handoff` is called on this thread now and on the
  // watch's task later.
  TerminalModelBackends(Sources sources, Handoff handoff, StatusReader activeStatus);
  // Stops the watch and the background work and waits for them.
  ~TerminalModelBackends();
  TerminalModelBackends(const TerminalModelBackends&) = delete;
  TerminalModelBackends& operator=(const TerminalModelBackends&) = delete;

  LLMBackendID currentID() const { return selection_.currentID(); }
  std::shared_ptr<LLMCorrectionProvider> current() const { return selection_.current(); }
  // Reads defaults.json again and resolves when the back-end's inputs
  // changed; what the watch does on every change of the file. True when it
  // resolved.
  bool reloadNow();

 private:
  // Everything a resolution depends on; equal inputs need no new provider.
  struct Inputs {
    llm::LLMBackendPreference preference = llm::LLMBackendPreference::automatic;
    remote::RemoteLLMConfig remoteConfig;
    std::optional<platform::Uuid> profileID;
    bool reasoningEffortRejected = false;
    bool ranksViaRuvo = false;
    bool fallbackSwitch = false;
    bool operator==(const Inputs&) const = default;
  };
  struct FileStamp {
    bool exists = false;
    std::uintmax_t size = 0;
    std::int64_t modified = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
  };

  Inputs readInputs();
  llm::LLMProviderFactory factoryFor(const Inputs& inputs);
  void resolve(const Inputs& inputs);
  void warmLoadIfChosen();
  void rememberReasoningEffortRejected(const platform::Uuid& profileID);
  FileStamp stamp() const;
  void watch(std::stop_token stop, std::chrono::milliseconds interval);

  struct Liveness;

  Sources sources_;
  platform::DefaultsStore defaults_;
  platform::FileSecretStore secrets_;
  remote::RemoteLLMProfileStore profiles_;
  remote::HostedBackend::Environment hosted_;
  std::shared_ptr<llm::MLXModelManaging> manager_;
  CorrectionPromptBuilder promptBuilder_;
  StatusReader activeStatus_;
  llm::BackendSelection selection_;

  std::mutex mutex_;  // guards the fields below and serialises reloads
  Inputs inputs_;
  FileStamp lastStamp_;
  runtime::Task<void> warmLoad_;
  std::shared_ptr<Liveness> liveness_;
  std::mutex writesMutex_;  // guards profileWrites_; never taken with mutex_ held by a writer
  runtime::TaskSlot profileWrites_;
  runtime::Task<void> watch_;
};

}  // namespace brevanto::terminal
