/*
 * Finds the digits of a text and gives its numbers as a sorted list, so two texts can be compared
 * by their numbers whatever the order.
 */
#include "core/llm/TextRuns.h"

#include <algorithm>
#include <utility>

#include "core/llm/CharacterText.h"
#include "platform/Text.h"

namespace brevanto::TextRuns {

bool isDigit(std::string_view character) {
  const std::vector<char32_t> scalars = platform::unicodeScalars(character);
  if (scalars.empty()) return false;
  const char32_t first = scalars.front();
  if (!((first >= U'0' && first <= U'9') || (first >= 0xFF10 && first <= 0xFF19))) return false;
  return std::all_of(scalars.begin() + 1, scalars.end(),
                     [](char32_t c) { return c == 0xFE0F || c == 0x20E3; });
}

std::vector<std::string> digitRuns(std::string_view text) {
  std::vector<std::string> runs;
  std::string current;
  for (std::string_view c : chartext::characters(text)) {
    if (isDigit(c)) {
      current += c;
    } else if (!current.empty()) {
      // exchange leaves current empty for the next run.
      runs.push_back(std::exchange(current, {}));
    }
  }
  // A run that reaches the end has no later character to close it.
  if (!current.empty()) runs.push_back(std::move(current));
  // String order: "a3b12" gives "12", "3".
  std::sort(runs.begin(), runs.end());
  return runs;
}

}  // namespace brevanto::TextRuns
