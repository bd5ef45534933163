#pragma once

// The model page's way to the back-ends: over the bus while an engine runs
// (each change then takes effect in it at once), else on the stored state,
// with the back-ends resolved here as the engine will resolve them at its
// next start. Every answer comes back on the main loop, and only while the
// link lives.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/BackgroundCalls.h"
#include "app/engineexports/ModelAreaService.h"
#include "app/engineexports/ModelAreaWire.h"
#include "app/settings/SettingsContext.h"

namespace brevanto::settings {

class ModelLink {
 public:
  struct Answer {
    std::optional<ModelAreaState> state;  // none when the call failed
    // Why it failed, for developers: the store's refusal, or the bus error.
    std::optional<std::string> failure;
    // Answers worked out here, without an engine, count up in the order
    // their work ran; 0 for the engine's, which come in the order asked.
    std::uint64_t order = 0;
  };
  using Done = std::function<void(Answer answer)>;

  explicit ModelLink(SettingsContext& context);
  ~ModelLink();
  ModelLink(const ModelLink&) = delete;
  ModelLink& operator=(const ModelLink&) = delete;

  void refresh(Done done);
  // A running engine reads the hosted account again (its quota may flip the
  // back-end); `done` once it answered. The back-ends resolved here read no
  // account: `done` at once.
  void refreshAccount(std::function<void()> done);
  void setPreference(std::string raw, Done done);
  void setFallbackOnRateLimit(bool enabled, Done done);
  void setModelPreset(std::string raw, Done done);
  void profileForEditing(std::string id, std::function<void(std::optional<ProfileFields>)> done);
  void saveProfile(ProfileFields profile, KeyChange key, Done done);
  void switchProfile(std::string id, Done done);
  void deleteProfile(std::string id, Done done);
  void testEndpoint(EndpointDraft draft, runtime::Clock::Duration timeout,
                    std::function<void(remote::RemoteProbeResult)> done);

  // The local model: whether a copy is on this machine, start a download
  // (its states come to the download observers), stop it or unload.
  void localCacheHit(std::function<void(bool)> done);
  void downloadModel();
  void stopModel();
  void observeDownload(std::function<void(const llm::MLXModelState&)> observer);

  // Whether the last call went to a running engine.
  bool reachedEngine() const noexcept { return reachedEngine_; }

 private:
  struct Local;
  bool engineRuns();
  Local& local();
  void callEngine(std::string_view method, enginebus::BusVariant args, Done done);
  void runLocal(std::function<ModelAreaState(ModelAreaService&)> work, Done done);

  void tellDownload(const llm::MLXModelState& state);

  SettingsContext& context_;
  bool reachedEngine_ = false;
  std::vector<std::function<void(const llm::MLXModelState&)>> downloadObservers_;
  std::unique_ptr<Local> local_;
  // Declared last: its tasks end before what they use goes.
  BackgroundCalls calls_;
};

}  // namespace brevanto::settings
