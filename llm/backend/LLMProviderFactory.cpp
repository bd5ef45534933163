/*
 * Decides which back-end serves a preference and builds the provider for it. The path runs from a
 * snapshot of what is usable now, through a pure decision function, to a switch that constructs
 * the chosen provider. The same stored settings also feed the status rows of the model page, which
 * describe each back-end on its own and do not go through the decision. A free function at the end
 * wraps the whole path for callers that need a single provider.
 */
#include "llm/backend/LLMProviderFactory.h"

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CompletionPrompt.h"
#include "core/llm/PolishStyle.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/HostedBackend.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "llm/backend/FoundationModelsCorrectionProvider.h"
#include "llm/models/ModelPreset.h"
#include "platform/Text.h"
#include "platform/LinuxWording.h"

namespace brevanto::llm {
namespace {

// The shared last step for preferences that may fall back to the local model: if it is not usable
// either, the choice is no back-end.
LLMBackendID localOrNone(const BackendReadings& readings) {
  return readings.localModelUsable ? LLMBackendID::mlx : LLMBackendID::null;
}

// The size line of the local model's row.
std::string_view localModelSizeText(std::string_view modelID) {
  const std::optional<ModelPreset> preset = modelPresetForModelID(modelID);
  // A model identifier that matches no preset gets the general text without a size.
  if (!preset) return "用时加载";
  switch (*preset) {
    case ModelPreset::quality: return "约 1.0–1.2 GB（用时加载，闲时释放）";
    case ModelPreset::fast: return "约 1.0–1.1 GB（用时加载，闲时释放）";
    case ModelPreset::light: return "约 600–750 MB（用时加载，闲时释放）";
  }
  return "用时加载";
}

}  // namespace

LLMProviderFactory::LLMProviderFactory(CorrectionPromptBuilder promptBuilder_,
                                       std::shared_ptr<MLXModelManaging> mlxManager_,
                                       remote::RemoteLLMConfig remoteConfig_, bool remoteReasoningEffortRejected_,
                                       std::function<void()> onRemoteReasoningEffortRejected_,
                                       std::string accountCredential_, std::string hostedBaseURL_,
                                       bool hostedRanksViaRuvo_, bool cloudQuotaExhausted_,
                                       ModelLoadProgressCallback loadProgress_,
                                       std::shared_ptr<platform::SystemLanguageModel> systemModel_)
    : promptBuilder(std::move(promptBuilder_)),
      mlxManager(std::move(mlxManager_)),
      loadProgress(std::move(loadProgress_)),
      remoteConfig(std::move(remoteConfig_)),
      remoteReasoningEffortRejected(remoteReasoningEffortRejected_),
      onRemoteReasoningEffortRejected(std::move(onRemoteReasoningEffortRejected_)),
      accountCredential(std::move(accountCredential_)),
      cloudQuotaExhausted(cloudQuotaExhausted_),
      hostedBaseURL(std::move(hostedBaseURL_)),
      hostedRanksViaRuvo(hostedRanksViaRuvo_),
      systemModel(std::move(systemModel_)) {}

// Delegates with an empty remote configuration, no credential and the flags off, so a hosted or
// remote preference has nothing to connect to: hosted falls back to the local model and remote to
// none. The system model is not passed and takes its default argument.
LLMProviderFactory::LLMProviderFactory(CorrectionPromptBuilder promptBuilder_,
                                       std::shared_ptr<MLXModelManaging> mlxManager_,
                                       ModelLoadProgressCallback loadProgress_)
    : LLMProviderFactory(std::move(promptBuilder_), std::move(mlxManager_), {}, false, {}, {}, {}, false, false,
                         std::move(loadProgress_)) {}

// Depends on its arguments alone, with no probing or logging. Automatic prefers the system model,
// then the local one. An explicit choice of the system model or of the remote endpoint does not
// fall back: if it is not ready, the result is null.
LLMBackendID LLMProviderFactory::decide(LLMBackendPreference preference, const BackendReadings& readings) {
  switch (preference) {
    case LLMBackendPreference::automatic:
      return readings.systemModelAvailable ? LLMBackendID::foundationModels : localOrNone(readings);
    case LLMBackendPreference::foundationModels:
      return readings.systemModelAvailable ? LLMBackendID::foundationModels : LLMBackendID::null;
    case LLMBackendPreference::mlx: return localOrNone(readings);
    case LLMBackendPreference::hosted:
      // Hosted needs both remaining quota and a sign-in. With the quota used up and a usable local
      // model the result is mlx; with neither it is null.
      return !readings.quotaExhausted && readings.signedIn ? LLMBackendID::hosted : localOrNone(readings);
    case LLMBackendPreference::remote:
      return readings.remoteConfigured ? LLMBackendID::remote : LLMBackendID::null;
    case LLMBackendPreference::off: return LLMBackendID::null;
  }
  return LLMBackendID::null;
}

// Takes the readings once so that the decision and the log line describe the same moment. The
// local model must be usable and must not be waiting for a download; the probe is skipped when
// isUsable() is already false.
BackendReadings LLMProviderFactory::readBackends() const {
  BackendReadings readings;
  readings.systemModelAvailable = systemModel->isAvailable();
  // A model that is not on disk is not usable: nothing downloads it unasked.
  readings.localModelUsable = mlxManager->isUsable() &&
                              mlxManager->availabilityProbe().kind != LLMProviderAvailability::Kind::needsDownload;
  readings.remoteConfigured = remoteConfig.isConfigured();
  readings.quotaExhausted = cloudQuotaExhausted;
  // A credential made only of whitespace counts as signed out.
  readings.signedIn = !platform::trimWhitespace(accountCredential).empty();
  return readings;
}

std::shared_ptr<LLMCorrectionProvider> LLMProviderFactory::makeProvider(LLMBackendPreference preference) const {
  const BackendReadings readings = readBackends();
  const LLMBackendID decision = decide(preference, readings);
  // Named strings keep the text alive and null-terminated for the c_str() arguments of the log
  // call below.
  const std::string preferenceText(rawValue(preference));
  const std::string chosenText(rawValue(decision));
  const std::string modelText = mlxManager->modelID();
  // Sign-in is not among the logged values, but it can be inferred: preference=hosted with
  // quotaExhausted=0 and another back-end chosen means the credential was blank.
  BrevantoLog::model().notice(
      "backend resolved preference=%{public}s fmAvailable=%{bool}d mlxUsable=%{bool}d remoteConfigured=%{bool}d "
      "quotaExhausted=%{bool}d chosen=%{public}s model=%{public}s",
      preferenceText.c_str(), readings.systemModelAvailable, readings.localModelUsable, readings.remoteConfigured,
      cloudQuotaExhausted, chosenText.c_str(), modelText.c_str());

  switch (decision) {
    case LLMBackendID::foundationModels:
      return std::make_shared<FoundationModelsCorrectionProvider>(promptBuilder, systemModelTimeout,
                                                                  PolishBudget::timeout, systemModel);
    case LLMBackendID::mlx: return makeMLXProvider();
    case LLMBackendID::hosted: {
      // Starts from the common endpoint options, then overrides what differs for the hosted
      // service. The hosted identifier is passed along so that the provider does not report itself
      // as the user's own remote endpoint.
      remote::RemoteLLMProvider::Options options =
          endpointOptions(remote::HostedBackend::config(accountCredential, hostedBaseURL), LLMBackendID::hosted);
      options.ranksViaRuvo = hostedRanksViaRuvo;
      // The relay is never sent "reasoning_effort".
      options.reasoningEffortRejected = true;
      return std::make_shared<remote::RemoteLLMProvider>(std::move(options));
    }
    case LLMBackendID::remote: {
      remote::RemoteLLMProvider::Options options = endpointOptions(remoteConfig, LLMBackendID::remote);
      // An earlier rejection is handed to the new provider together with the callback for
      // reporting one, so what was learned about the endpoint can carry over from one provider to
      // the next.
      options.reasoningEffortRejected = remoteReasoningEffortRejected;
      options.onReasoningEffortRejected = onRemoteReasoningEffortRejected;
      return std::make_shared<remote::RemoteLLMProvider>(std::move(options));
    }
    case LLMBackendID::null: break;
  }
  // No back-end is still represented by a provider object, so the off preference does not give the
  // caller a null pointer.
  return std::make_shared<NullProvider>(LLMBackendID::null);
}

// Holds what the hosted and remote branches have in common. The configuration is taken by value
// and moved in, and each call creates a new transport, so providers built here do not share one.
// Reasoning-effort and ranking settings are left to the callers.
remote::RemoteLLMProvider::Options LLMProviderFactory::endpointOptions(remote::RemoteLLMConfig config,
                                                                     LLMBackendID id) const {
  remote::RemoteLLMProvider::Options options;
  options.config = std::move(config);
  options.promptBuilder = promptBuilder;
  options.transport = std::make_shared<remote::CurlChatTransport>();
  options.rankTimeout = remote::RemoteLLMProvider::defaultRankTimeout;
  options.polishTimeout = PolishBudget::timeout;
  options.completionTimeout = CompletionBudget::timeout;
  options.id = id;
  return options;
}

// Public to the selection code as well: the rate-limit fallback calls it directly, which bypasses
// the preference and the readings.
std::shared_ptr<LLMCorrectionProvider> LLMProviderFactory::makeMLXProvider() const {
  return makeMLXCorrectionProvider(mlxManager, promptBuilder, loadProgress);
}

// Returns one row per back-end in a fixed order, ending with the off row. The local row passes on
// the raw probe, so a model still to be downloaded shows that state here, whereas readBackends()
// reduces it to not usable. The hosted row looks at the quota alone, so it can read as ready while
// signed out, even though decide() would then choose another back-end.
std::vector<LLMBackendStatus> LLMProviderFactory::probeBackends() const {
  using Availability = LLMProviderAvailability;
  std::vector<LLMBackendStatus> rows;
  rows.push_back({LLMBackendID::foundationModels,
                  systemModel->isAvailable() ? Availability::ready()
                                             : Availability::unavailable("appleIntelligenceUnavailable"),
                  std::string(wording::systemModelName.onLinux), "系统模型 · 约 0 MB"});

  const std::string modelID = mlxManager->modelID();
  rows.push_back({LLMBackendID::mlx, mlxManager->availabilityProbe(), "MLX " + displayNameForModelID(modelID),
                  "本地模型 · " + std::string(localModelSizeText(modelID))});

  rows.push_back({LLMBackendID::hosted,
                  cloudQuotaExhausted ? Availability::unavailable("quotaExhausted") : Availability::ready(),
                  std::string(remote::HostedBackend::displayName),
                  cloudQuotaExhausted ? "本月额度已用完 · 下月自动恢复" : "云端模型 · 登录即可使用，无需自备模型"});

  const bool configured = remoteConfig.isConfigured();
  // An empty model name is replaced by a general word in the title, so the row keeps a readable
  // name before anything is configured.
  const std::string model = remoteConfig.trimmedModel();
  rows.push_back({LLMBackendID::remote,
                  configured ? Availability::ready() : Availability::unavailable("notConfigured"),
                  "远端 " + (model.empty() ? std::string("模型") : model),
                  configured ? "OpenAI 兼容接口 · " + remoteConfig.displayHost()
                             : std::string("未配置：在下方填写地址与模型名")});

  // Switching correction off needs no resource, so this row is ready in every case.
  rows.push_back({LLMBackendID::null, Availability::ready(), "关闭", "候选 #1 = 引擎最优句"});
  return rows;
}

namespace LLMBackendResolver {

// The factory lives only for this call. Arguments taken by value are moved into it, those taken by
// reference are copied, and the readings are taken anew each time, so two calls with the same
// preference can return different back-ends.
std::shared_ptr<LLMCorrectionProvider> resolve(
    std::shared_ptr<MLXModelManaging> mlxManager, LLMBackendPreference preference,
    const CorrectionPromptBuilder& promptBuilder, const remote::RemoteLLMConfig& remoteConfig,
    bool remoteReasoningEffortRejected, std::function<void()> onRemoteReasoningEffortRejected,
    const std::string& accountCredential, const std::string& hostedBaseURL, bool hostedRanksViaRuvo,
    bool cloudQuotaExhausted, ModelLoadProgressCallback loadProgress,
    std::shared_ptr<platform::SystemLanguageModel> systemModel) {
  const LLMProviderFactory factory(promptBuilder, std::move(mlxManager), remoteConfig, remoteReasoningEffortRejected,
                                   std::move(onRemoteReasoningEffortRejected), accountCredential, hostedBaseURL,
                                   hostedRanksViaRuvo, cloudQuotaExhausted, std::move(loadProgress),
                                   std::move(systemModel));
  return factory.makeProvider(preference);
}

}  // namespace LLMBackendResolver

}  // namespace brevanto::llm
