#pragma once

// The back-end over the operating system's own on-device model (id
// foundationModels). It ranks the engine's candidate sentences, writes a
// corrected sentence, polishes and continues, each through a new session of
// the system model, one call at a time under the provider's own model lock
// and bounded by a time limit. Every answer is optional: no model, a
// refusal, an error and a time-out all come back as no answer, and nothing
// is logged here (the coordinators log their declines).
//
// A call the system refuses for rate limiting sets a latch for the life of
// the provider: availability() then reports "rateLimited", which the
// rate-limit fallback watches, while the calls themselves still go to the
// model.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "platform/SystemLanguageModel.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialChannelGate.h"

namespace brevanto::llm {

class FoundationModelsCorrectionProvider final : public LLMCorrectionProvider {
 public:
  using Duration = runtime::Clock::Duration;

  static constexpr std::int64_t rankMaxTokens = 16;
  static constexpr std::string_view rateLimitedReason = "rateLimited";
  // The guided records' schemas, property descriptions as the model sees them.
  static const platform::GenerationSchema& correctionSchema();
  static const platform::GenerationSchema& candidateChoiceSchema();

  // `clock` times the calls (the steady clock when absent).
  FoundationModelsCorrectionProvider(CorrectionPromptBuilder promptBuilder, Duration timeout, Duration polishTimeout,
                                     std::shared_ptr<platform::SystemLanguageModel> model =
                                         platform::SystemLanguageModel::defaultModel(),
                                     const runtime::Clock* clock = nullptr);

  LLMBackendID id() const override { return LLMBackendID::foundationModels; }
  LLMProviderAvailability availability() override;
  void prewarm() override;
  std::optional<RankingResult> rank(const RankingRequest& request) override;
  std::optional<CorrectionResult> correct(const CorrectionRequest& request) override;
  std::optional<std::string> polish(const PolishRequest& request) override;
  std::optional<std::string> complete(const CompletionRequest& request) override;
  void releaseResources() override {}

  bool rateLimitedThisSession() const noexcept { return rateLimited_.load(); }
  // The instruction texts of a polish and of a continuation request.
  static std::string polishInstructions(const PolishRequest& request);
  static std::string completionInstructions();

 private:
  struct Outcome {
    enum class Kind { value, rateLimited, failed, timedOut };
    Kind kind = Kind::failed;
    platform::GeneratedContent content;  // value: guided
    std::string text;                    // value: plain
  };
  // The common frame after the lock is held: one session, one answer,
  // raced against `limit`, the rate limit latched.
  Outcome call(const std::string& instructions, const std::string& prompt,
               const std::optional<platform::GenerationSchema>& schema, std::int64_t maxTokens, Duration limit);

  std::shared_ptr<platform::SystemLanguageModel> model_;
  CorrectionPromptBuilder promptBuilder_;
  Duration timeout_;
  Duration polishTimeout_;
  const runtime::Clock& clock_;
  runtime::SerialChannelGate serialGate_;
  std::atomic<bool> rateLimited_{false};
};

}  // namespace brevanto::llm
