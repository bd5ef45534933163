/*
 * Turns a word added by hand into the key sequences it can be stored under, and checks a given key
 * sequence against a word. Both paths split the word into grapheme clusters and fetch each
 * character's readings through one helper, so they share its rules on characters. The first then
 * builds reading combinations, encodes them and drops repeats; the second compares the keys pair
 * by pair and builds no combinations. Nothing is kept between calls.
 */
#include "core/learning/ManualWordKeying.h"

#include <algorithm>
#include <set>

#include "core/lexicon/PinyinReadingIndex.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "core/overlay/UserBoostOverlay.h"
#include "platform/Text.h"

namespace brevanto::ManualWordKeying {
namespace {

// A compatibility ideograph (U+F900 豈) looks like an ordinary Han
// character but is another one, which no one types by its reading: it
// counts as a character without a reading.
bool isCompatibilityIdeograph(std::string_view character) {
  const auto scalars = platform::unicodeScalars(character);
  // One scalar outside the unified ideographs is enough to reject the whole cluster, so an
  // ideograph with an extra mark fails too.
  return !std::all_of(scalars.begin(), scalars.end(), platform::isUnifiedIdeograph);
}

// Each character's readings, in text order, or the failure of the first
// character that has none.
std::variant<std::vector<const std::vector<std::string>*>, Failure> characterReadings(
    const std::vector<std::string_view>& characters, const PinyinReadingIndex& readings) {
  std::vector<const std::vector<std::string>*> perCharacter;
  for (std::string_view character : characters) {
    if (!PinyinReadingIndex::isHanziCharacter(character)) return Failure::notHanzi(std::string(character));
    const auto& list = readings.readings(character);
    if (list.empty() || isCompatibilityIdeograph(character)) return Failure::noReading(std::string(character));
    // Only the address is stored, so the index and its lists must stay in place while the result
    // is used; the combinations in options() view the same strings.
    perCharacter.push_back(&list);
  }
  return perCharacter;
}

}  // namespace

// Works on scalars instead of bytes, so a space of several bytes is tested whole. Text of nothing
// but white space gives an empty string, which options() reports as a failure.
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
  // One byte above 0x7F sends the whole word down the Chinese path, so in mixed text each
  // character must pass the Hanzi check.
  const bool chinese = std::any_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; });
  if (!chinese) {
    if (!UserBoostOverlay::isEnglishWord(word)) return Failure::notEnglishWord();
    return std::vector<Option>{Option{platform::asciiLowercased(word), word}};
  }

  const auto characters = platform::graphemeClusters(word);
  if (characters.size() > maxChars) return Failure::tooLong(static_cast<std::int64_t>(maxChars));
  auto looked = characterReadings(characters, readings);
  if (auto* failure = std::get_if<Failure>(&looked)) return *failure;
  const auto& perCharacter = std::get<0>(looked);

  const auto cap = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
  // Starts from one empty combination for the first character to extend. With 2 and then 3
  // readings and a limit of 4, the first round gives 2 combinations and the second stops at 4:
  // three with the first reading in front, one with the second. The cap is at least 1 and no list
  // is empty, so no round ends with nothing.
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
    // Different readings can share a key sequence; the first one met supplies the reading shown. A
    // combination without a code is skipped, and the word fails only if none is left.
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

bool isKeying(std::string_view keySeq, std::string_view word, const PinyinReadingIndex& readings,
              const ShuangpinDecoder& decoder, std::size_t maxHanzi) {
  // Without the empty check, an empty word with empty keys would pass: both sizes are 0 and the
  // loop below never runs.
  if (word.empty() || !platform::isValidUtf8(word)) return false;
  const auto characters = platform::graphemeClusters(word);
  if (characters.size() > maxHanzi || keySeq.size() != 2 * characters.size()) return false;
  const auto looked = characterReadings(characters, readings);
  const auto* perCharacter = std::get_if<0>(&looked);
  if (perCharacter == nullptr) return false;
  // The combinations are the products of each character's codes, so a key
  // sequence is one of them exactly when each pair is one of its
  // character's codes.
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view pair = keySeq.substr(2 * i, 2);
    const auto& list = *(*perCharacter)[i];
    if (std::none_of(list.begin(), list.end(), [&](const std::string& reading) {
          const auto code = decoder.encode(std::string_view(reading));
          return code && *code == pair;
        })) {
      return false;
    }
  }
  return true;
}

}  // namespace brevanto::ManualWordKeying
