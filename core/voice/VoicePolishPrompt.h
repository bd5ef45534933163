#pragma once

// What the voice polish model is told: a fixed instruction, the user's own
// words as a lexicon, the text before the caret, six worked examples, and the
// reply's token budget.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/voice/VoiceTypes.h"

namespace brevanto::VoicePolishPrompt {

inline constexpr std::int64_t maxTokensHeadroom = 64;

// The fixed instruction text (section one of the system prompt).
std::string_view instruction();
// The system instruction of one request: the instruction, the lexicon
// (empty words dropped) and, when the trimmed context is not empty, the
// context.
std::string system(const std::vector<std::string>& lexicon, std::string_view precedingContext);
const std::vector<VoicePolishShot>& shots();
// 2 × length (rounded up) + 64.
std::int64_t maxTokens(std::int64_t transcriptLength);

}  // namespace brevanto::VoicePolishPrompt
