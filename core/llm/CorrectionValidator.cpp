/*
 * Decides whether a model's text may replace the engine's sentence for the same keys. The checks
 * run in order: content, key count, length, sound and added marks, and the first failure gives the
 * rejection reason. Hanzi are collected apart from punctuation, so the n-th Hanzi is compared with
 * the n-th two-key code. The config sets how much length difference and how many mismatched sounds
 * are tolerated.
 */
#include "core/llm/CorrectionValidator.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/llm/CharacterText.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

bool isAllowed(std::string_view character, const std::vector<std::string>& allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& mark) {
    return chartext::equivalent(mark, character);
  });
}

// Shortest text that reads back as the same double, with a fractional part.
std::string shortestDouble(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // 1 prints as "1" and becomes "1.0". Text with a point or an exponent is left alone, and so are
  // inf and nan, which the letter n catches.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

// A compatibility ideograph is canonically its unified twin, so it reads as
// the twin does.
const std::vector<std::string>& readingsOf(const PinyinReadingIndex& index,
                                           std::string_view character) {
  const auto& direct = index.readings(character);
  if (!direct.empty()) return direct;
  return index.readings(chartext::canonical(character));
}

}  // namespace

std::vector<std::string> CorrectionConfig::defaultPunctuation() {
  return {"，", "。", "！", "？", "、", "；", "："};
}

// Demands one Hanzi per syllable and a matching reading for each: three matches out of four give
// 0.75 and are rejected.
CorrectionConfig CorrectionConfig::strict() {
  CorrectionConfig config;
  config.maxLengthDelta = 0;
  config.minHomophoneRatio = 1.0;
  return config;
}

std::string CorrectionRejection::text() const {
  switch (kind) {
    case Kind::empty: return "empty";
    case Kind::notAllHanzi: return "notAllHanzi";
    case Kind::malformedCodes: return "malformedCodes";
    case Kind::lengthDelta:
      return "lengthDelta(corrected: " + std::to_string(corrected) +
             ", syllables: " + std::to_string(syllables) + ")";
    case Kind::homophoneRatio: return "homophoneRatio(" + shortestDouble(ratio) + ")";
    case Kind::addedNonHanzi: return "addedNonHanzi(\"" + character + "\")";
    case Kind::punctuationMoved: return "punctuationMoved";
  }
  return "empty";
}

CorrectionGateOutcome CorrectionValidator::evaluate(const CorrectionResult& result,
                                                    const CorrectionRequest& request,
                                                    const CorrectionConfig& config) const {
  using Kind = CorrectionRejection::Kind;
  // A back-end's bytes may be ill-formed; they are judged as U+FFFD.
  const std::string valid = platform::isValidUtf8(result.text)
                                ? std::string()
                                : platform::decodeUtf8Lossy(result.text);
  // `valid` is filled only for ill-formed bytes, and decoding those leaves at least one U+FFFD, so
  // an empty `valid` means the original text can be used directly.
  const std::string_view text = chartext::trimmed(valid.empty() ? std::string_view(result.text) : valid);
  if (text.empty()) return CorrectionGateOutcome::rejected(CorrectionRejection::of(Kind::empty));

  const auto chars = chartext::characters(text);
  std::vector<std::string_view> hanzi;
  for (std::string_view c : chars) {
    const bool allowed = isAllowed(c, config.allowedPunctuation);
    if (!allowed && !PinyinReadingIndex::isHanziCharacter(c)) {
      return CorrectionGateOutcome::rejected(CorrectionRejection::of(Kind::notAllHanzi));
    }
    // Allowed marks are left out, so punctuation does not shift the pairing of Hanzi with codes.
    if (!allowed) hanzi.push_back(c);
  }

  const auto codes = chartext::characters(request.rawPinyin);
  // Each syllable takes two keys, so four keys make two syllables and three are malformed.
  // Refusing fewer than two also keeps the later division by syllables from dividing by zero.
  if (codes.size() < 2 || codes.size() % 2 != 0) {
    return CorrectionGateOutcome::rejected(CorrectionRejection::of(Kind::malformedCodes));
  }
  const auto syllables = static_cast<std::int64_t>(codes.size() / 2);
  const auto written = static_cast<std::int64_t>(hanzi.size());
  const std::int64_t delta = written > syllables ? written - syllables : syllables - written;
  if (delta > config.maxLengthDelta) {
    return CorrectionGateOutcome::rejected(CorrectionRejection::lengthDelta(written, syllables));
  }

  std::int64_t matches = 0;
  // When the config allows a length difference, the shorter side bounds the loop so that neither
  // list is read past its end.
  const std::int64_t positions = std::min(written, syllables);
  for (std::int64_t i = 0; i < positions; ++i) {
    const std::size_t at = static_cast<std::size_t>(2 * i);
    std::string code(codes[at]);
    code += codes[at + 1];
    const auto pinyin = decoder.decodeSyllableView(code);
    // A code the decoder cannot read counts as a mismatch, because its syllable stays in the
    // divisor.
    if (!pinyin) continue;
    const auto& readings = readingsOf(index, hanzi[static_cast<std::size_t>(i)]);
    if (std::find(readings.begin(), readings.end(), *pinyin) != readings.end()) ++matches;
  }
  // Divides by all syllables, not just the compared ones: three matching Hanzi for four syllables
  // give 0.75. A ratio equal to the minimum passes.
  const double ratio = static_cast<double>(matches) / static_cast<double>(syllables);
  if (ratio < config.minHomophoneRatio) {
    return CorrectionGateOutcome::rejected(CorrectionRejection::homophoneRatio(ratio));
  }

  std::map<std::string, std::int64_t> available;
  for (std::string_view c : chartext::characters(request.engineBest)) {
    // Each non-Hanzi character of the engine's sentence may be used once. With one comma there, a
    // second comma in the answer is rejected, while leaving the comma out is accepted.
    if (!PinyinReadingIndex::isHanziCharacter(c)) ++available[chartext::canonical(c)];
  }
  for (std::string_view c : chars) {
    if (PinyinReadingIndex::isHanziCharacter(c)) continue;
    auto it = available.find(chartext::canonical(c));
    if (it == available.end() || it->second == 0) {
      return CorrectionGateOutcome::rejected(CorrectionRejection::addedNonHanzi(std::string(c)));
    }
    --it->second;
  }
  return CorrectionGateOutcome::accepted(std::string(text));
}

}  // namespace brevanto
