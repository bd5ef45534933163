#pragma once

// The correction and ranking prompts every back-end sends, built from the
// fixed texts of CorrectionPromptTexts.h. Pure functions of their arguments
// and the builder's two fields.

#include <cstdint>
#include <string>
#include <vector>

#include "core/llm/ProviderRequests.h"

namespace brevanto {

class CorrectionPromptBuilder {
 public:
  struct Shot {
    std::string user;
    std::string assistant;
    friend bool operator==(const Shot&, const Shot&) = default;
  };

  static constexpr std::int64_t precedingContextMaxChars = 80;
  static constexpr std::int64_t followingContextMaxChars = 80;

  static std::string defaultSystemInstructions();
  static std::vector<Shot> defaultFewShots();

  CorrectionPromptBuilder();
  CorrectionPromptBuilder(std::string systemInstructions_, std::vector<Shot> fewShots_);

  // The user turn of a correction request. `reconsiderPreEnglishBa` masks a
  // 吧 or 把 right before an ASCII letter so the model reconsiders it.
  std::string userPrompt(const CorrectionRequest& request, bool reconsiderPreEnglishBa) const;
  // The user turn of a ranking request.
  std::string rankingPrompt(const RankingRequest& request) const;
  // The instructions with the examples folded in, for back-ends that take
  // one instruction text and no separate turns.
  std::string foundationModelsInstructions() const;
  static std::string foundationModelsRankingInstructions(std::int64_t candidateCount);

  std::string systemInstructions;
  std::vector<Shot> fewShots;
};

// Cleans a model's written answer before it is validated.
class CorrectionPostProcessor {
 public:
  // "。", "！", "？", "!", "?".
  static const std::vector<std::string>& strippableTrailingPunctuation();

  // The first line, trimmed, without trailing marks of strippable
  // punctuation that the engine's sentence does not end with.
  static std::string normalize(std::string_view answer, std::string_view engineBest);
};

}  // namespace brevanto
