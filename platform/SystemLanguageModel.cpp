/*
 * Supplies the language model for a system that has none. defaultModel hands out one shared
 * UnavailableSystemLanguageModel, whose sessions can be created and prewarmed but answer both
 * forms of respond with a GenerationError of kind other.
 */
#include "platform/SystemLanguageModel.h"

namespace brevanto::platform {
namespace {

// A session of a model that is not there: every answer is a failure.
class AbsentSession final : public LanguageModelSession {
 public:
  void prewarm() override {}
  std::string respond(std::string_view, const GenerationOptions&, std::stop_token) override {
    throw GenerationError(GenerationError::Kind::other);
  }
  GeneratedContent respond(std::string_view, const GenerationSchema&, bool, const GenerationOptions&,
                           std::stop_token) override {
    throw GenerationError(GenerationError::Kind::other);
  }
};

}  // namespace

std::string_view description(SystemModelAvailability::UnavailableReason reason) {
  switch (reason) {
    case SystemModelAvailability::UnavailableReason::deviceNotEligible: return "deviceNotEligible";
    case SystemModelAvailability::UnavailableReason::appleIntelligenceNotEnabled: return "appleIntelligenceNotEnabled";
    case SystemModelAvailability::UnavailableReason::modelNotReady: return "modelNotReady";
  }
  // Reached only by a value outside the three enumerators.
  return "deviceNotEligible";
}

// Only rateLimited has its own message; the other kinds share one text, so callers must tell them
// apart by kind().
GenerationError::GenerationError(Kind kind)
    : std::runtime_error(kind == Kind::rateLimited ? "the system model is rate-limited" : "the system model failed"),
      kind_(kind) {}

std::shared_ptr<SystemLanguageModel> SystemLanguageModel::defaultModel() {
  // Initialized once, even when several threads make the first call.
  static const std::shared_ptr<SystemLanguageModel> model = std::make_shared<UnavailableSystemLanguageModel>();
  return model;
}

std::unique_ptr<LanguageModelSession> UnavailableSystemLanguageModel::makeSession(std::string) {
  return std::make_unique<AbsentSession>();
}

}  // namespace brevanto::platform
