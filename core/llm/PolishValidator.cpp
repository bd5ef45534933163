/*
 * Decides whether a model's answer may replace the source text. evaluate() first strips the answer
 * with normalize(), then tests it for emptiness, lines, length, numbers and symbols in that order,
 * and the first failed test names the rejection. All later tests see the stripped text, so labels
 * and quotes around it cost no length. Separately, precheck() screens a selection before it is
 * sent. Only constant tables are shared between calls.
 */
#include "core/llm/PolishValidator.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/lexicon/PinyinReadingIndex.h"
#include "core/llm/CharacterText.h"
#include "core/llm/TextRuns.h"
#include "platform/Text.h"

namespace brevanto {

// Composing first makes an accented letter written as one scalar or as letter plus mark the same
// member. The set owns its strings because the views point into a local.
std::set<std::string, std::less<>> PolishValidator::canonicalCharacters(std::string_view text) {
  const std::string composed = chartext::canonical(text);
  std::set<std::string, std::less<>> out;
  for (std::string_view c : chartext::characters(composed)) out.emplace(c);
  return out;
}

const std::vector<std::string>& PolishValidator::allowedPunctuation() {
  static const std::vector<std::string> marks = {
      "，", "。", "！", "？", "、", "；", "：", "\u201C", "\u201D", "\u2018", "\u2019",
      "（", "）", "《", "》", "〈", "〉", "「", "」", "『", "』", "【", "】", "…",
      "—", "～", "〜", "·", "－",
      ",", ".", "!", "?", ";", ":", "\"", "'", "(", ")", "-", "~", " "};
  return marks;
}

bool PolishValidator::isAllowedPunctuation(std::string_view character) {
  // The marks are in composed form, so a character matches when it or its
  // composed form is one of them.
  static const std::set<std::string, std::less<>> marks(allowedPunctuation().begin(),
                                                         allowedPunctuation().end());
  return marks.contains(character) || marks.contains(chartext::canonical(character));
}

const std::vector<std::string>& PolishValidator::leakedLabels() {
  static const std::vector<std::string> labels = {"改写:", "改写：", "原句:", "原句：", "输出:", "输出："};
  return labels;
}

const std::vector<std::pair<std::string, std::string>>& PolishValidator::quotePairs() {
  static const std::vector<std::pair<std::string, std::string>> pairs = {
      {"\u201C", "\u201D"}, {"\u2018", "\u2019"}, {"「", "」"},
      {"『", "』"},         {"\"", "\""},         {"'", "'"}};
  return pairs;
}

std::string PolishValidator::normalize(std::string_view input) {
  return stripFrame(input, leakedLabels());
}

// A pass tries each label once in table order, then one quote pair. "原句:改写:“好”" loses 原句: first,
// since 改写: was tried before it; the quotes go only when they open the text, so the second pass
// removes 改写: and then the quotes. The third pass changes nothing and ends the loop.
std::string PolishValidator::stripFrame(std::string_view input,
                                        const std::vector<std::string>& labels) {
  std::string text(chartext::trimmed(input));
  for (int pass = 0; pass < 8; ++pass) {
    const std::string remembered = text;
    for (const std::string& label : labels) {
      std::string_view rest;
      if (chartext::startsWith(text, label, rest)) text = std::string(rest);
    }
    text = std::string(chartext::trimmed(text));
    const auto chars = chartext::characters(text);
    // A lone straight quote would otherwise match as both opening and closing mark.
    if (chars.size() >= 2) {
      for (const auto& [open, close] : quotePairs()) {
        if (chartext::equivalent(chars.front(), open) && chartext::equivalent(chars.back(), close)) {
          const std::size_t start = chars.front().size();
          // The characters are views into text, so the pointer difference is the byte offset of
          // the closing mark. For “好” start is 3 and end is 6, leaving the three bytes between.
          const std::size_t end = static_cast<std::size_t>(chars.back().data() - text.data());
          text = std::string(chartext::trimmed(std::string_view(text).substr(start, end - start)));
          // Needed for more than speed: the assignment above replaced the text that chars points
          // into.
          break;
        }
      }
    }
    if (text == remembered) break;
  }
  return text;
}

bool PolishValidator::isLineBreak(std::string_view character) {
  // Looking at the first scalar alone makes CR LF a break even when it forms one character.
  const auto scalars = platform::unicodeScalars(chartext::prefix(character, 1));
  if (scalars.empty()) return false;
  const char32_t c = scalars.front();
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::int64_t PolishValidator::lineCount(std::string_view text) {
  std::int64_t lines = 0;
  bool inLine = false;
  for (std::string_view c : chartext::characters(text)) {
    const bool lineBreak = isLineBreak(c);
    // A line is counted at its first character that is not a break, so "a", two breaks and "b"
    // give 2. A line of spaces counts too.
    if (!lineBreak && !inLine) ++lines;
    inLine = !lineBreak;
  }
  return lines;
}

std::string PolishRejection::text() const {
  switch (kind) {
    case Kind::tooLong: return "tooLong(" + std::to_string(chars) + ",max" + std::to_string(max) + ")";
    case Kind::digitRuns:
      return "digitRuns(" + std::to_string(source) + "," + std::to_string(output) + ")";
    case Kind::empty: return "empty";
    case Kind::multiLine: return "multiLine";
    case Kind::symbolNoise: return "symbolNoise";
  }
  return "empty";
}

PolishGateOutcome PolishValidator::evaluate(std::string_view answer, std::string_view source,
                                            const PolishStyle& style, bool allowLineBreaks) const {
  using Kind = PolishRejection::Kind;
  // Invalid bytes are decoded first, so the steps below work on valid UTF-8.
  const std::string text = normalize(platform::decodeUtf8Lossy(answer));
  if (text.empty()) return PolishGateOutcome::rejected(PolishRejection::of(Kind::empty));
  const auto chars = chartext::characters(text);

  if (allowLineBreaks) {
    // Fewer lines than the source pass, and empty lines do not count on either side.
    if (lineCount(text) > lineCount(source)) {
      return PolishGateOutcome::rejected(PolishRejection::of(Kind::multiLine));
    }
  } else if (std::any_of(chars.begin(), chars.end(), [](std::string_view c) { return isLineBreak(c); })) {
    return PolishGateOutcome::rejected(PolishRejection::of(Kind::multiLine));
  }

  // In double precision, as the band is defined; a limit beyond any text
  // length (or not a number) cannot refuse anything.
  const double limit = static_cast<double>(chartext::count(source)) * style.lengthMaxFactor +
                       static_cast<double>(style.lengthSlack);
  const auto length = static_cast<std::int64_t>(chars.size());
  // With 4 source characters, factor 2.5 and slack 16 the limit is 26: 26 characters pass, 27 give
  // "tooLong(27,max26)".
  if (static_cast<double>(length) > limit) {
    const double floored = std::floor(limit);
    // Converting a double outside the integer's range is undefined. Only the low end needs a
    // guard, as the limit is below length here.
    const std::int64_t max = floored < -9.0e18 ? INT64_MIN : static_cast<std::int64_t>(floored);
    return PolishGateOutcome::rejected(PolishRejection::tooLong(length, max));
  }

  const auto sourceRuns = TextRuns::digitRuns(source);
  const auto outputRuns = TextRuns::digitRuns(text);
  // Counts how often each number may still be used. A source with "3" twice and an answer with it
  // three times give digitRuns(2,3); numbers the answer leaves out are not refused.
  std::map<std::string, std::int64_t> unmatched;
  for (const std::string& run : sourceRuns) ++unmatched[run];
  for (const std::string& run : outputRuns) {
    auto it = unmatched.find(run);
    if (it == unmatched.end() || it->second == 0) {
      return PolishGateOutcome::rejected(PolishRejection::digitRuns(
          static_cast<std::int64_t>(sourceRuns.size()), static_cast<std::int64_t>(outputRuns.size())));
    }
    --it->second;
  }

  const std::set<std::string, std::less<>> sourceChars = canonicalCharacters(source);
  for (std::string_view c : chars) {
    if (PinyinReadingIndex::isHanziCharacter(c) || isAllowedPunctuation(c) || PolishStyle::isEmoji(c)) {
      continue;
    }
    // For the source "用C++" the answer may use C and +, but a D is refused as symbolNoise.
    if (!sourceChars.contains(chartext::canonical(c))) {
      return PolishGateOutcome::rejected(PolishRejection::of(Kind::symbolNoise));
    }
  }
  return PolishGateOutcome::accepted(text);
}

namespace SelectionPolish {

std::variant<std::string, Refusal> precheck(const std::optional<std::string>& selection) {
  if (!selection || selection->empty()) return Refusal{Refusal::Kind::noSelection, 0, 0};
  if (chartext::trimmed(*selection).empty()) return Refusal{Refusal::Kind::blank, 0, 0};
  // Counted and returned untrimmed, so surrounding spaces use up the limit; exactly 2000
  // characters still pass.
  const auto chars = static_cast<std::int64_t>(chartext::count(*selection));
  if (chars > maxSourceChars) return Refusal{Refusal::Kind::tooLong, chars, maxSourceChars};
  return *selection;
}

bool isWorthReporting(const Refusal& refusal) { return refusal.kind == Refusal::Kind::tooLong; }

}  // namespace SelectionPolish

}  // namespace brevanto
