#pragma once

// Many distinct words a pull could bring, each under the keys of its
// characters' first readings, so the record rules keep them all.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/learning/DictionaryRecordRules.h"
#include "core/learning/SyncRecords.h"
#include "platform/Text.h"

namespace brevanto::testing {

// The word the engine offers first for "womfuiui" once the pull is in.
inline constexpr const char* kPulledMarkerKeys = "uiui";
inline constexpr const char* kPulledMarkerWord = "实施";

// Distinct two-Hanzi words under the keys of their first readings, all
// active, and the marker word last.
inline SyncRecords manyNewWords(int count) {
  const DictionaryRecordRules::Keying& keying = *DictionaryRecordRules::Keying::shipped();
  // Characters the record rules accept, each with the code of its first
  // reading, in a fixed order.
  std::vector<std::pair<std::string, std::string>> characters;
  for (const auto& [character, readings] : keying.readings.map()) {
    const auto scalars = platform::unicodeScalars(character);
    if (readings.empty() || scalars.size() != 1 || !platform::isUnifiedIdeograph(scalars.front())) continue;
    if (auto code = keying.decoder.encode(std::string_view(readings.front()))) characters.emplace_back(character, *code);
  }
  std::sort(characters.begin(), characters.end());
  const std::size_t size = characters.size();
  SyncRecords records;
  for (int i = 0; i < count; ++i) {
    const auto& first = characters[static_cast<std::size_t>(i) % size];
    const auto& second = characters[(static_cast<std::size_t>(i) / size + 100) % size];
    records.words.push_back(
        SyncWord{first.second + second.second, first.first + second.first, 2 + i % 5, 1'700'000'000 + i});
  }
  records.words.push_back(SyncWord{kPulledMarkerKeys, kPulledMarkerWord, 9, 1'700'000'000});
  return records;
}

}  // namespace brevanto::testing
