#pragma once

// The two rules that turn a dictation request into the speech decoder's
// context text and token budget.

#include <cstdint>
#include <string>
#include <vector>

namespace brevanto::llm::VoiceASRPrompt {

// The trimmed text before the caret, then the non-empty hot words joined by
// "、", one line feed between the two; empty parts are left out.
std::string context(const std::vector<std::string>& hotwords, const std::string& precedingContext);

// Twelve tokens a second of audio, rounded up, plus 64.
std::int64_t maxTokens(std::int64_t sampleCount, std::int64_t sampleRate);

}  // namespace brevanto::llm::VoiceASRPrompt
