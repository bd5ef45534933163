/*
 * Builds the decoder's context text and token budget from plain values, keeping no state between
 * calls.
 */
#include "llm/asr/VoiceASRPrompt.h"

#include <algorithm>
#include <cmath>

#include "platform/Text.h"

namespace brevanto::llm::VoiceASRPrompt {

std::string context(const std::vector<std::string>& hotwords, const std::string& precedingContext) {
  const std::string before(platform::trimWhitespace(precedingContext));
  std::string words;
  for (const auto& word : hotwords) {
    if (word.empty()) continue;
    if (!words.empty()) words += "、";
    words += word;
  }
  if (before.empty()) return words;
  if (words.empty()) return before;
  return before + "\n" + words;
}

std::int64_t maxTokens(std::int64_t sampleCount, std::int64_t sampleRate) {
  // A negative count is taken as 0 and a rate below 1 as 1, so the division is defined. 40000
  // samples at 16000 a second are 2.5 s, giving 30 + 64 = 94 tokens.
  const double seconds =
      static_cast<double>(std::max<std::int64_t>(sampleCount, 0)) / static_cast<double>(std::max<std::int64_t>(sampleRate, 1));
  return static_cast<std::int64_t>(std::ceil(seconds * 12.0)) + 64;
}

}  // namespace brevanto::llm::VoiceASRPrompt
