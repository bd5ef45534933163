#pragma once

// One language-model back-end serves the whole typing path at a time. The
// factory carries everything the providers need, decides from the stored
// preference and the state of the back-ends which one serves, builds a new
// provider for it and writes one "backend resolved …" line to the model log.
// The composition root builds a fresh factory from the state of the moment
// each time it resolves. The decision never fails: no back-end means the
// null provider, which declines every request.
//
// The local model is usable when its snapshot is on this machine and its
// last load did not fail.
//
//   auto              system model if available, else the local model if
//                     usable, else none
//   foundationModels  system model if available, else none
//   mlx               local model if usable, else none
//   hosted            the hosted relay while the quota lasts and an account
//                     credential is present; else the local model if usable,
//                     else none (typed text never goes to a service the user
//                     is not signed in to)
//   remote            the custom endpoint when configured, else none
//   off               none

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMBackendID.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/remote/RemoteLLMConfig.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "llm/backend/LLMBackendPreference.h"
#include "llm/backend/LLMBackendStatus.h"
#include "llm/local/LocalModelBackend.h"
#include "llm/models/MLXModelManaging.h"
#include "platform/SystemLanguageModel.h"

namespace brevanto::llm {

// What the decision reads of the back-ends.
struct BackendReadings {
  bool systemModelAvailable = false;
  bool localModelUsable = false;
  bool remoteConfigured = false;
  bool quotaExhausted = false;
  bool signedIn = false;  // an account credential is present

  friend bool operator==(const BackendReadings&, const BackendReadings&) = default;
};

struct LLMProviderFactory {
  static constexpr std::chrono::seconds systemModelTimeout{5};

  CorrectionPromptBuilder promptBuilder;
  std::shared_ptr<MLXModelManaging> mlxManager;
  ModelLoadProgressCallback loadProgress;
  remote::RemoteLLMConfig remoteConfig;
  bool remoteReasoningEffortRejected = false;
  // Any thread; told when the custom endpoint turned out to refuse
  // "reasoning_effort", so the active profile can remember it.
  std::function<void()> onRemoteReasoningEffortRejected;
  std::string accountCredential;  // empty while signed out
  bool cloudQuotaExhausted = false;
  std::string hostedBaseURL;
  bool hostedRanksViaRuvo = false;
  // The operating system's model; on Linux one that is never available.
  std::shared_ptr<platform::SystemLanguageModel> systemModel = platform::SystemLanguageModel::defaultModel();

  LLMProviderFactory(CorrectionPromptBuilder promptBuilder, std::shared_ptr<MLXModelManaging> mlxManager,
                     remote::RemoteLLMConfig remoteConfig, bool remoteReasoningEffortRejected,
                     std::function<void()> onRemoteReasoningEffortRejected, std::string accountCredential,
                     std::string hostedBaseURL, bool hostedRanksViaRuvo, bool cloudQuotaExhausted,
                     ModelLoadProgressCallback loadProgress,
                     std::shared_ptr<platform::SystemLanguageModel> systemModel =
                         platform::SystemLanguageModel::defaultModel());
  // Only what the local-model provider needs (the rate-limit fallback).
  LLMProviderFactory(CorrectionPromptBuilder promptBuilder, std::shared_ptr<MLXModelManaging> mlxManager,
                     ModelLoadProgressCallback loadProgress);

  // The decision table above, as a pure function.
  static LLMBackendID decide(LLMBackendPreference preference, const BackendReadings& readings);

  // Reads the back-ends' state, decides, logs and builds.
  std::shared_ptr<LLMCorrectionProvider> makeProvider(LLMBackendPreference preference) const;
  // The local-model provider, whatever the manager's state; reads nothing.
  std::shared_ptr<LLMCorrectionProvider> makeMLXProvider() const;
  // The model page's five rows, in the order foundationModels, mlx, hosted,
  // remote, null; builds no provider and calls no model.
  std::vector<LLMBackendStatus> probeBackends() const;

  BackendReadings readBackends() const;

 private:
  // What the custom endpoint and the relay share: a new transport, the
  // shared prompts, the three time-outs, the monotonic clock.
  remote::RemoteLLMProvider::Options endpointOptions(remote::RemoteLLMConfig config, LLMBackendID id) const;
};

namespace LLMBackendResolver {

// Exactly what LLMProviderFactory::makeProvider() does, the log line
// included, with the factory's inputs as arguments.
std::shared_ptr<LLMCorrectionProvider> resolve(
    std::shared_ptr<MLXModelManaging> mlxManager, LLMBackendPreference preference,
    const CorrectionPromptBuilder& promptBuilder, const remote::RemoteLLMConfig& remoteConfig,
    bool remoteReasoningEffortRejected, std::function<void()> onRemoteReasoningEffortRejected,
    const std::string& accountCredential, const std::string& hostedBaseURL, bool hostedRanksViaRuvo,
    bool cloudQuotaExhausted, ModelLoadProgressCallback loadProgress,
    std::shared_ptr<platform::SystemLanguageModel> systemModel = platform::SystemLanguageModel::defaultModel());

}  // namespace LLMBackendResolver

}  // namespace brevanto::llm
