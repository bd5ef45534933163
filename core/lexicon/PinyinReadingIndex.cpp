/*
 * Looks up the pinyin readings of characters and tests words against double-pinyin codes. The
 * constructors end in build(), which derives the syllable set and freezes it with the map in one
 * shared const Data. Text is handled by grapheme cluster, not by byte or scalar. canRead() joins
 * the parts: it splits word and codes, lets the decoder turn each code pair into a syllable, and
 * looks for that in readings().
 */
#include "core/lexicon/PinyinReadingIndex.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/scheme/ShuangpinDecoder.h"
#include "platform/ResourceBundle.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

// The ranges are inclusive. The iteration mark U+3005 and the ideographic zero U+3007 lie outside
// them, so isAllHanzi() accepts those only through `allowing`.
bool isHanScalar(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2EBEF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Characters of a text; invalid UTF-8 is repaired first, so every sequence
// the segmenter sees is well formed.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> out;
  const std::string repaired =
      platform::isValidUtf8(text) ? std::string(text) : platform::decodeUtf8Lossy(text);
  for (const std::string_view cluster : platform::graphemeClusters(repaired)) {
    out.emplace_back(cluster);
  }
  return out;
}

}  // namespace

// Building from an empty map gives data_ a real table, which the accessors dereference without a
// null check.
PinyinReadingIndex::PinyinReadingIndex() : data_(build({})) {}

PinyinReadingIndex::PinyinReadingIndex(std::span<const std::uint8_t> data)
    : data_(build(BVXRBlobFormat::parse(data))) {}

PinyinReadingIndex::PinyinReadingIndex(const platform::SharedBytes& data)
    : PinyinReadingIndex(data.span()) {}

PinyinReadingIndex::PinyinReadingIndex(Map map) : data_(build(std::move(map))) {}

std::shared_ptr<const PinyinReadingIndex::Data> PinyinReadingIndex::build(Map map) {
  auto data = std::make_shared<Data>();
  // The syllables are copied out before the map is moved on the next line; in the other order the
  // loop could find nothing.
  for (const auto& entry : map) data->syllables.insert(entry.second.begin(), entry.second.end());
  data->map = std::move(map);
  return data;
}

platform::SharedBytes PinyinReadingIndex::bundledData() {
  return platform::SharedBytes::readFile(
      platform::ResourceBundle::core().require("readings", "bin"));
}

// The parsed map owns its strings, so the file's bytes need not outlive this call.
PinyinReadingIndex PinyinReadingIndex::loadBundled() { return PinyinReadingIndex(bundledData()); }

const std::vector<std::string>& PinyinReadingIndex::readings(std::string_view character) const {
  // Static, so the reference returned for an unknown character stays valid after the call.
  static const std::vector<std::string> none;
  const auto it = data_->map.find(character);
  return it == data_->map.end() ? none : it->second;
}

bool PinyinReadingIndex::isHanziCharacter(std::string_view character) {
  // Invalid bytes would decode to U+FFFD, which is no Han character.
  if (character.empty() || !platform::isValidUtf8(character)) return false;
  // A cluster can hold several scalars: an ideograph followed by variation selector U+FE00 is
  // rejected because the selector is outside the ranges.
  for (const char32_t scalar : platform::unicodeScalars(character)) {
    if (!isHanScalar(scalar)) return false;
  }
  return true;
}

bool PinyinReadingIndex::isAllHanzi(std::string_view text, const CharacterSet& allowing) {
  for (const std::string& character : characters(text)) {
    if (allowing.contains(character)) continue;
    if (!isHanziCharacter(character)) return false;
  }
  return true;
}

bool PinyinReadingIndex::canRead(std::string_view word, std::string_view codes,
                                 const ShuangpinDecoder& decoder) const {
  const std::vector<std::string> wordCharacters = characters(word);
  const std::vector<std::string> codeCharacters = characters(codes);
  // Two word characters need exactly four code characters. An empty word with empty codes passes
  // and returns true.
  if (codeCharacters.size() != 2 * wordCharacters.size()) return false;
  for (std::size_t i = 0; i < wordCharacters.size(); ++i) {
    // Character i takes codes 2i and 2i + 1, so the second character uses codes 2 and 3. One
    // undecodable pair, or a syllable missing from the readings, fails the whole word.
    const std::optional<std::string> pinyin =
        decoder.decodeSyllable(codeCharacters[2 * i] + codeCharacters[2 * i + 1]);
    if (!pinyin) return false;
    const std::vector<std::string>& known = readings(wordCharacters[i]);
    if (std::find(known.begin(), known.end(), *pinyin) == known.end()) return false;
  }
  return true;
}

}  // namespace brevanto
