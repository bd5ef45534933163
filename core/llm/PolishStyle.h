#pragma once

// Polish styles: a named rewriting instruction with example pairs and a
// length band that bounds an accepted rewrite; the frame every back-end
// puts around the text to rewrite; and the polish time limit.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/llm/PolishStyleShot.h"

namespace brevanto {

namespace PolishPrompt {

inline constexpr std::string_view sourceLabel = "原句:";
inline constexpr std::string_view rewriteLabel = "改写:";

// sourceLabel, the text, a line feed, rewriteLabel.
std::string wrap(std::string_view text);
// Each label removed once (the source label from the front, the rewrite
// label from the end), then trimmed.
std::string unwrap(std::string_view text);

}  // namespace PolishPrompt

namespace PolishBudget {
inline constexpr std::chrono::seconds timeout{4};
}  // namespace PolishBudget

// A record in styles.json that is not a style.
class PolishStyleDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PolishStyle {
  using Shot = PolishStyleShot;

  struct LengthBand {
    double max = 0.0;
    std::int64_t slack = 0;
    friend bool operator==(const LengthBand&, const LengthBand&) = default;
  };

  static constexpr std::int64_t maxSystemPromptChars = 500;
  static constexpr std::int64_t maxShots = 6;
  static constexpr double minFactor = 0.2;
  static constexpr double maxFactor = 6.0;
  static constexpr double bandMargin = 1.5;
  static constexpr double baseMaxFactor = 2.5;
  static constexpr std::int64_t baseSlack = 16;
  static constexpr std::string_view professionalID = "professional";

  std::string id;
  std::string name;
  std::string systemPrompt;
  std::vector<Shot> shots;
  double lengthMaxFactor = baseMaxFactor;
  std::int64_t lengthSlack = baseSlack;
  bool isPreset = false;

  // The built-in style.
  static const PolishStyle& professional();
  static const std::vector<PolishStyle>& presets();
  // The preset with exactly this id.
  static std::optional<PolishStyle> preset(std::string_view id);
  // A user style whose band comes from its examples.
  static PolishStyle custom(std::string id, std::string name, std::string systemPrompt,
                            std::vector<Shot> shots);
  // An example pair whose source is framed by PolishPrompt.
  static Shot shot(std::string_view source, std::string rewritten);
  static std::string source(const Shot& shot) { return PolishPrompt::unwrap(shot.user); }

  // The band the examples imply: the largest rewrite/source ratio times the
  // margin, rounded up to one decimal and kept within [0.2, 6.0]; slack 16.
  static LengthBand lengthBand(const std::vector<Shot>& shots);
  // A band that a damaged file cannot make unsafe: the factor finite within
  // 0.2…6.0, the slack within 0…1000.
  bool hasValidBand() const;
  // This style with the built-in style's band when its own is not valid.
  PolishStyle withValidBand() const;
  // Whether one character counts as an emoji.
  static bool isEmoji(std::string_view character);

  friend bool operator==(const PolishStyle&, const PolishStyle&) = default;
};

// All seven keys are written; on reading all seven are required with their
// JSON kinds (unknown keys ignored). Throws PolishStyleDecodeError.
nlohmann::json toJson(const PolishStyle& style);
PolishStyle polishStyleFromJson(const nlohmann::json& value);

}  // namespace brevanto
