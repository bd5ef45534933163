#include "core/scheme/SyllableSpelling.h"

#include <array>
#include <string>

#include "core/scheme/FlypyScheme.h"

namespace brevanto::SyllableSpelling {

namespace {

bool pairsSpellSyllables(std::string_view letters, const ShuangpinDecoder& decoder) {
  for (std::size_t i = 0; i + 1 < letters.size(); i += 2) {
    if (!decoder.decodeSyllableView(letters.substr(i, 2))) return false;
  }
  return true;
}

bool beginsSyllable(char key, const ShuangpinDecoder& decoder) {
  std::array<char, 2> pair{key, 'a'};
  for (char next = 'a'; next <= 'z'; ++next) {
    pair[1] = next;
    if (decoder.decodeSyllableView(std::string_view(pair.data(), pair.size()))) return true;
  }
  return false;
}

bool isLowerLetters(std::string_view letters) {
  for (const char c : letters) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

}  // namespace

bool spellsWholeSyllables(std::string_view letters, const ShuangpinDecoder& decoder) {
  return letters.size() >= 2 && letters.size() % 2 == 0 && isLowerLetters(letters) &&
         pairsSpellSyllables(letters, decoder);
}

bool spellsSyllableKeys(std::string_view letters, const ShuangpinDecoder& decoder) {
  if (letters.size() % 2 == 0) return spellsWholeSyllables(letters, decoder);
  if (!isLowerLetters(letters) || !pairsSpellSyllables(letters.substr(0, letters.size() - 1), decoder)) {
    return false;
  }
  return beginsSyllable(letters.back(), decoder);
}

const ShuangpinDecoder& xiaohe() {
  static const ShuangpinDecoder decoder(FlypyScheme::flypy());
  return decoder;
}

std::optional<std::size_t> englishHeadBeforeSyllables(std::string_view token, const ShuangpinDecoder& decoder) {
  constexpr std::size_t minHead = 2;
  constexpr std::size_t minRest = 4;
  if (token.size() < minHead + minRest) return std::nullopt;
  std::string lower(token);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The longest rest first: its head is the shortest.
  for (std::size_t head = minHead; head + minRest <= lower.size(); ++head) {
    if ((lower.size() - head) % 2 != 0) continue;
    if (spellsWholeSyllables(std::string_view(lower).substr(head), decoder)) return head;
  }
  return std::nullopt;
}

}  // namespace brevanto::SyllableSpelling
