#include "core/learning/ManualWordKeying.h"

#include <algorithm>
#include <set>

#include "core/lexicon/PinyinReadingIndex.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "core/overlay/UserBoostOverlay.h"
#include "platform/Text.h"

namespace brevanto::ManualWordKeying {

std::string trimmed(std::string_view text) {
  const auto scalars = platform::unicodeScalars(text);
  std::size_t begin = 0;
  std::size_t end = scalars.size();
  while (begin < end && platform::isWhitespace(scalars[begin])) ++begin;
  while (end > begin && platform::isWhitespace(scalars[end - 1])) --end;
  std::string out;
  for (std::size_t i = begin; i < end; ++i) platform::appendUtf8(out, scalars[i]);
  return out;
}

std::string describe(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::tooLong: return "a Chinese word has at most " + std::to_string(failure.max) + " characters";
    case Failure::Kind::notHanzi: return "\"" + failure.character + "\" is not a Chinese character";
    case Failure::Kind::noReading: return "\"" + failure.character + "\" has no known reading";
    case Failure::Kind::empty: return "the word is empty";
    case Failure::Kind::unencodable: return "no reading of the word can be typed in double pinyin";
    case Failure::Kind::notEnglishWord: return "an English word has 2 to 20 letters A-Z";
  }
  return {};
}

Result options(std::string_view text, const PinyinReadingIndex& readings, const ShuangpinDecoder& decoder,
               std::int64_t limit) {
  const std::string word = trimmed(text);
  if (word.empty()) return Failure::empty();
  const bool chinese = std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
  if (!chinese) {
    if (!UserBoostOverlay::isEnglishWord(word)) return Failure::notEnglishWord();
    return std::vector<Option>{Option{platform::asciiLowercased(word), word}};
  }

  const auto characters = platform::graphemeClusters(word);
  if (characters.size() > maxChars) return Failure::tooLong(static_cast<std::int64_t>(maxChars));
  std::vector<const std::vector<std::string>*> perCharacter;
  for (std::string_view character : characters) {
    if (!PinyinReadingIndex::isHanziCharacter(character)) return Failure::notHanzi(std::string(character));
    const auto& list = readings.readings(character);
    if (list.empty()) return Failure::noReading(std::string(character));
    perCharacter.push_back(&list);
  }

  const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
  std::vector<std::vector<std::string_view>> combinations(1);
  for (const auto* list : perCharacter) {
    std::vector<std::vector<std::string_view>> next;
    for (const auto& combination : combinations) {
      for (const std::string& reading : *list) {
        if (next.size() >= cap) break;
        next.push_back(combination);
        next.back().push_back(reading);
      }
      if (next.size() >= cap) break;
    }
    combinations = std::move(next);
  }

  std::vector<Option> found;
  std::set<std::string, std::less<>> seen;
  for (const auto& combination : combinations) {
    auto keys = decoder.encode(std::span<const std::string_view>(combination));
    if (!keys || !seen.insert(*keys).second) continue;
    std::string reading;
    for (std::string_view syllable : combination) {
      if (!reading.empty()) reading += ' ';
      reading += syllable;
    }
    found.push_back(Option{std::move(*keys), std::move(reading)});
  }
  if (found.empty()) return Failure::unencodable();
  return found;
}

}  // namespace brevanto::ManualWordKeying
