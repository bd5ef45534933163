/*
 * Builds the request and prompt for a continuation and judges the reply a model sends back. The
 * request derives its token budget from the typed text, and wrap frames typed text and context in
 * the labels the examples also use. evaluate then takes the reply through a chain: the frame is
 * stripped, an echo of the source and any remaining overlap are cut, and the rest is tested for
 * line breaks, length, digits, symbols and repetition. The first failing step ends the chain, so
 * the order decides which reason is reported.
 */
#include "core/llm/CompletionPrompt.h"

#include <algorithm>
#include <map>

#include "core/lexicon/PinyinReadingIndex.h"
#include "core/llm/CharacterText.h"
#include "core/llm/PolishValidator.h"
#include "core/llm/ProviderRequests.h"
#include "core/llm/TextRuns.h"
#include "platform/Text.h"

namespace brevanto {

// The budget is two tokens for each permitted character plus eight: 5 typed characters give a
// limit of 8 and 24 tokens, 30 give a limit of 24 and 56 tokens. text_ has to be counted before
// the body moves it away.
CompletionRequest::CompletionRequest(std::uint64_t requestID_, std::string text_,
                                     std::string precedingContext_)
    : requestID(requestID_),
      precedingContext(std::move(precedingContext_)),
      maxTokens(2 * CompletionBudget::maxChars(
                        static_cast<std::int64_t>(chartext::count(text_))) +
                8) {
  text = std::move(text_);
}

namespace CompletionPrompt {

std::string wrap(std::string_view typed, std::string_view context) {
  std::string out;
  if (!context.empty()) {
    out += contextLabel;
    out += context;
    out += '\n';
  }
  out += typedLabel;
  out += typed;
  out += '\n';
  // The label ends the prompt without a line feed, so the reply continues directly after it.
  out += continueLabel;
  return out;
}

const std::vector<PolishStyleShot>& defaultShots() {
  // The commas inside the typed texts are ASCII.
  static const std::vector<PolishStyleShot> shots = {
      {wrap("我今天有点", ""), "不舒服"},
      {wrap("明天下午三点开会,别忘了", ""), "带电脑"},
      {wrap("东西我放你桌上了,记得", "你在哪"), "拿一下"},
      {wrap("报告我发你邮箱了,有问题", "报告写完了吗"), "随时说"},
  };
  return shots;
}

}  // namespace CompletionPrompt

std::string CompletionRejection::text() const {
  switch (kind) {
    case Kind::tooLong: return "tooLong(" + std::to_string(chars) + "," + std::to_string(max) + ")";
    case Kind::empty: return "empty";
    case Kind::multiLine: return "multiLine";
    case Kind::inventedDigits: return "inventedDigits";
    case Kind::symbolNoise: return "symbolNoise";
    case Kind::repeatsSource: return "repeatsSource";
  }
  return "empty";
}

const std::vector<std::string>& CompletionValidator::leakedLabels() {
  static const std::vector<std::string> labels = {"续写:", "续写：", "已输入:", "已输入：",
                                                  "上文:", "上文：", "输出:", "输出："};
  return labels;
}

std::string CompletionValidator::normalize(std::string_view input) {
  return PolishValidator::stripFrame(input, leakedLabels());
}

std::optional<std::int64_t> CompletionValidator::overlapLength(std::string_view source,
                                                               std::string_view continuation) {
  // When either text is empty m is 0 and the loop finds nothing. Counting down makes the first
  // match the longest: 我今天有点 followed by 有点不舒服 gives 2.
  const std::size_t m =
      std::min<std::size_t>({8, chartext::count(source), chartext::count(continuation)});
  for (std::size_t k = m; k >= 1; --k) {
    if (chartext::equivalent(chartext::suffix(source, k), chartext::prefix(continuation, k))) {
      return static_cast<std::int64_t>(k);
    }
  }
  return std::nullopt;
}

bool CompletionValidator::repeatsSource(std::string_view continuation, std::string_view source) {
  const auto chars = chartext::characters(continuation);
  if (chars.size() < 2) return false;
  const std::string canonicalSource = chartext::canonical(source);
  const auto sourceChars = chartext::characters(canonicalSource);
  for (std::size_t i = 0; i + 1 < chars.size(); ++i) {
    if (PolishValidator::isAllowedPunctuation(chars[i]) &&
        PolishValidator::isAllowedPunctuation(chars[i + 1])) {
      continue;
    }
    // Searched as characters, so a match cannot start inside a cluster.
    const std::string first = chartext::canonical(chars[i]);
    const std::string second = chartext::canonical(chars[i + 1]);
    for (std::size_t j = 0; j + 1 < sourceChars.size(); ++j) {
      if (sourceChars[j] == first && sourceChars[j + 1] == second) return true;
    }
  }
  return false;
}

CompletionGateOutcome CompletionValidator::evaluate(std::string_view output,
                                                    std::string_view source) const {
  using Kind = CompletionRejection::Kind;
  const auto reject = [](Kind kind) { return CompletionGateOutcome::rejected(CompletionRejection::of(kind)); };
  std::string s = normalize(platform::decodeUtf8Lossy(output));
  if (s.empty()) return reject(Kind::empty);

  std::string_view rest;
  if (!source.empty() && chartext::startsWith(s, source, rest)) {
    // rest is a view into s, so the trimmed text is copied into a new string before s is replaced.
    s = std::string(chartext::trimmed(rest));
    if (s.empty()) return reject(Kind::empty);
  }
  // Catches a reply that restarts partway through the source: after 我今天有点, the reply 有点不舒服 is cut
  // to 不舒服.
  if (auto k = overlapLength(source, s)) {
    const std::string_view head = chartext::prefix(s, static_cast<std::size_t>(*k));
    s = std::string(chartext::trimmed(std::string_view(s).substr(head.size())));
    if (s.empty()) return reject(Kind::empty);
  }
  // These characters are views into s, so s must not change until the last test that reads them is
  // done.
  const auto chars = chartext::characters(s);
  if (std::any_of(chars.begin(), chars.end(),
                  [](std::string_view c) { return PolishValidator::isLineBreak(c); })) {
    return reject(Kind::multiLine);
  }
  // Measured after the cuts, so echoed source text does not count against the limit.
  const auto length = static_cast<std::int64_t>(chars.size());
  const std::int64_t limit =
      CompletionBudget::maxChars(static_cast<std::int64_t>(chartext::count(source)));
  if (length > limit) return CompletionGateOutcome::rejected(CompletionRejection::tooLong(length, limit));

  const auto sourceRuns = TextRuns::digitRuns(source);
  for (const std::string& run : TextRuns::digitRuns(s)) {
    // Runs are compared whole: 12 in the source does not cover 123 in the reply.
    if (std::find(sourceRuns.begin(), sourceRuns.end(), run) == sourceRuns.end()) {
      return reject(Kind::inventedDigits);
    }
  }
  const auto sourceChars = PolishValidator::canonicalCharacters(source);
  for (std::string_view c : chars) {
    if (PinyinReadingIndex::isHanziCharacter(c) || PolishValidator::isAllowedPunctuation(c)) continue;
    // Anything other than Hanzi and allowed punctuation, such as a Latin letter, passes when the
    // source contains the same character.
    if (!sourceChars.contains(chartext::canonical(c))) return reject(Kind::symbolNoise);
  }
  if (repeatsSource(s, source)) return reject(Kind::repeatsSource);
  return CompletionGateOutcome::accepted(std::move(s));
}

}  // namespace brevanto
