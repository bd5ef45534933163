#pragma once

// Stand-in for the operating system's own on-device language model: whether
// the default model is available (and why not), sessions over it with an
// instruction text and no tools, prewarming, and one response per prompt,
// either plain text or a record filled by guided generation from a schema of
// one named, described property.
//
// Linux has no such model: the default model here always reports the reason
// "deviceNotEligible". Tests use scriptable implementations.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevanto::platform {

struct SystemModelAvailability {
  enum class UnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady };

  bool available = false;
  UnavailableReason reason = UnavailableReason::deviceNotEligible;  // when not available

  static SystemModelAvailability ready() { return {true, UnavailableReason::deviceNotEligible}; }
  static SystemModelAvailability unavailable(UnavailableReason why) { return {false, why}; }

  friend bool operator==(const SystemModelAvailability&, const SystemModelAvailability&) = default;
};

// The reason's case name ("deviceNotEligible", "appleIntelligenceNotEnabled",
// "modelNotReady"), which is also its text description.
std::string_view description(SystemModelAvailability::UnavailableReason reason);

// No sampling mode: the model's default sampling.
struct GenerationOptions {
  std::optional<double> temperature;
  std::optional<std::int64_t> maximumResponseTokens;

  friend bool operator==(const GenerationOptions&, const GenerationOptions&) = default;
};

// The schema of a record with exactly one named, described property.
struct GenerationSchema {
  enum class PropertyType { text, integer };

  std::string typeName;
  std::string property;
  PropertyType type = PropertyType::text;
  std::string description;

  friend bool operator==(const GenerationSchema&, const GenerationSchema&) = default;
};

// What guided generation filled in: an object keyed by property name. It may
// not match the schema; the record that reads it checks.
using GeneratedContent = nlohmann::json;

// A refusal of the model. Any other exception a session throws is a plain
// failure too.
class GenerationError : public std::runtime_error {
 public:
  enum class Kind { rateLimited, guardrailViolation, exceededContextWindowSize, other };
  explicit GenerationError(Kind kind);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class LanguageModelSession {
 public:
  virtual ~LanguageModelSession() = default;

  // Asks the system to get the model ready; returns at once.
  virtual void prewarm() = 0;
  // Blocks for the answer; gives up (throws) when `stop` is requested.
  virtual std::string respond(std::string_view prompt, const GenerationOptions& options, std::stop_token stop) = 0;
  // Guided: the schema is also described in the prompt when asked.
  virtual GeneratedContent respond(std::string_view prompt, const GenerationSchema& schema,
                                   bool includeSchemaInPrompt, const GenerationOptions& options,
                                   std::stop_token stop) = 0;

 protected:
  LanguageModelSession() = default;
};

class SystemLanguageModel {
 public:
  virtual ~SystemLanguageModel() = default;

  // The default system model of this machine.
  static std::shared_ptr<SystemLanguageModel> defaultModel();

  virtual SystemModelAvailability availability() = 0;
  bool isAvailable() { return availability().available; }
  // A new session over the model, no tools, with `instructions`.
  virtual std::unique_ptr<LanguageModelSession> makeSession(std::string instructions) = 0;

 protected:
  SystemLanguageModel() = default;
};

// What Linux has: no eligible device, and no session can answer.
class UnavailableSystemLanguageModel final : public SystemLanguageModel {
 public:
  SystemModelAvailability availability() override {
    return SystemModelAvailability::unavailable(SystemModelAvailability::UnavailableReason::deviceNotEligible);
  }
  std::unique_ptr<LanguageModelSession> makeSession(std::string instructions) override;
};

}  // namespace brevanto::platform
