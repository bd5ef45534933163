/*
 * Turns correction and ranking requests into prompt text, and cleans the text a model writes back.
 * Both prompts start with the same context and pinyin lines and end on an open label, so the
 * model's reply continues from it. The written prompt shows candidates on one line, the ranking
 * prompt as a numbered list. The examples are laid out like the written prompt, so a change to one
 * layout has to be made in the other. Cleaning keeps one line of the answer and compares its
 * ending with the engine's sentence.
 */
#include "core/llm/CorrectionPromptBuilder.h"

#include <algorithm>
#include <utility>

#include "core/llm/CharacterText.h"
#include "core/llm/CorrectionPromptTexts.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

using namespace prompttext;

// Keeps the text nearest the caret: the last 80 characters before it and the first 80 after it.
// The preceding label is written even when there is no text, while the following line is left out
// entirely when empty.
void appendContextLines(std::string& out, std::string_view preceding, std::string_view following) {
  out += kPrecedingLabel;
  out += chartext::suffix(preceding, CorrectionPromptBuilder::precedingContextMaxChars);
  out += '\n';
  const std::string_view after =
      chartext::prefix(following, CorrectionPromptBuilder::followingContextMaxChars);
  if (!after.empty()) {
    out += kFollowingLabel;
    out += after;
    out += '\n';
  }
}

bool isBa(std::string_view c) { return c == "吧" || c == "把"; }

// The size test comes first, so an empty view is never indexed and a multi-byte character is
// turned away before its first byte is looked at.
bool isAsciiLetter(std::string_view c) {
  return c.size() == 1 && platform::isAsciiLetter(static_cast<unsigned char>(c[0]));
}

// Masks each 吧/把 whose next character is an ASCII letter; true when any was.
bool maskPreEnglishBa(std::string& candidate) {
  // Works on whole characters, so a multi-byte one is swapped as a unit: "去吧OK" becomes "去□OK". A
  // 吧 at the end or before a space stays as it is.
  const auto chars = chartext::characters(candidate);
  std::string out;
  bool changed = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (isBa(chars[i]) && i + 1 < chars.size() && isAsciiLetter(chars[i + 1])) {
      out += kMaskCharacter;
      changed = true;
    } else {
      out += chars[i];
    }
  }
  if (changed) candidate = std::move(out);
  return changed;
}

// Ends on the output label with no line feed, because the example's answer follows it directly.
std::string shotUser(const ShotText& shot) {
  std::string user;
  user += kPrecedingLabel;
  user += shot.context;
  user += '\n';
  user += kPinyinLabel;
  user += shot.pinyin;
  user += '\n';
  user += kCandidatesLabel;
  user += shot.candidate;
  user += '\n';
  user += kOutputLabel;
  return user;
}

}  // namespace

std::string CorrectionPromptBuilder::defaultSystemInstructions() {
  std::string out;
  for (std::size_t i = 0; i < kSystemInstructionLines.size(); ++i) {
    if (i > 0) out += '\n';
    out += kSystemInstructionLines[i];
  }
  return out;
}

std::vector<CorrectionPromptBuilder::Shot> CorrectionPromptBuilder::defaultFewShots() {
  std::vector<Shot> shots;
  for (const ShotText& shot : kFewShots) {
    shots.push_back(Shot{shotUser(shot), std::string(shot.answer)});
  }
  return shots;
}

CorrectionPromptBuilder::CorrectionPromptBuilder()
    : systemInstructions(defaultSystemInstructions()), fewShots(defaultFewShots()) {}

CorrectionPromptBuilder::CorrectionPromptBuilder(std::string systemInstructions_,
                                                 std::vector<Shot> fewShots_)
    : systemInstructions(std::move(systemInstructions_)), fewShots(std::move(fewShots_)) {}

std::string CorrectionPromptBuilder::userPrompt(const CorrectionRequest& request,
                                                bool reconsiderPreEnglishBa) const {
  std::string out;
  appendContextLines(out, request.precedingContext, request.followingContext);
  out += kPinyinLabel;
  // The spelled-out pinyin is preferred; the raw keys are sent only when it is absent.
  out += request.pinyin ? *request.pinyin : request.rawPinyin;
  out += '\n';

  std::vector<std::string> candidates;
  // A list of fewer than two offers no choice, so the engine's sentence is shown alone.
  if (request.writeCandidates && request.writeCandidates->size() >= 2) {
    candidates = *request.writeCandidates;
  } else {
    candidates = {request.engineBest};
  }
  bool masked = false;
  if (reconsiderPreEnglishBa) {
    // The masking call must stay on the left of the ||. The other way round, the first masked
    // candidate would short-circuit the rest and leave them unmasked.
    for (std::string& candidate : candidates) masked = maskPreEnglishBa(candidate) || masked;
  }
  out += kCandidatesLabel;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) out += " / ";
    out += candidates[i];
  }
  out += '\n';
  if (masked) out += kMaskHint;
  out += kOutputLabel;
  return out;
}

std::string CorrectionPromptBuilder::rankingPrompt(const RankingRequest& request) const {
  std::string out;
  appendContextLines(out, request.precedingContext, request.followingContext);
  out += kPinyinLabel;
  out += request.pinyin ? *request.pinyin : request.rawPinyin;
  out += '\n';
  out += kCandidatesLabel;
  for (std::size_t i = 0; i < request.candidates.size(); ++i) {
    // The break comes before each item, so the list starts on the line below its label. Numbers
    // start at 1, so a reply of 1 means candidates[0].
    out += '\n';
    out += std::to_string(i + 1);
    out += ". ";
    out += request.candidates[i].text;
  }
  out += '\n';
  out += kOutputIndexLabel;
  return out;
}

std::string CorrectionPromptBuilder::foundationModelsInstructions() const {
  if (fewShots.empty()) return systemInstructions;
  std::string out = systemInstructions;
  out += kExamplesHeader;
  for (const Shot& shot : fewShots) {
    out += '\n';
    out += shot.user;
    out += shot.assistant;
  }
  return out;
}

// The count must equal the number of candidates listed by rankingPrompt, since it states the range
// of valid replies: 5 gives "1 到 5".
std::string CorrectionPromptBuilder::foundationModelsRankingInstructions(
    std::int64_t candidateCount) {
  std::string out;
  out += kRankingLine1;
  out += '\n';
  out += kRankingLine2;
  out += '\n';
  out += kRankingLine3Head;
  out += std::to_string(candidateCount);
  out += kRankingLine3Tail;
  out += '\n';
  out += kRankingLine4;
  return out;
}

// --- Post-processing ---

const std::vector<std::string>& CorrectionPostProcessor::strippableTrailingPunctuation() {
  static const std::vector<std::string> marks = {"。", "！", "？", "!", "?"};
  return marks;
}

namespace {

// Every line break: LF, VT, FF, CR (so also CR LF), NEL, LS, PS.
bool isLineBreak(char32_t c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string_view firstLine(std::string_view text) {
  std::size_t at = 0;
  // The byte offset is found by re-encoding each scalar passed, which matches the input only when
  // that is valid UTF-8; normalize decodes first for this reason. "他们" and a line feed stop at
  // byte 6.
  for (char32_t c : platform::unicodeScalars(text)) {
    if (isLineBreak(c)) return text.substr(0, at);
    std::string bytes;
    platform::appendUtf8(bytes, c);
    at += bytes.size();
  }
  return text;
}

}  // namespace

std::string CorrectionPostProcessor::normalize(std::string_view answer,
                                               std::string_view engineBest) {
  // Ill-formed bytes from a back-end become U+FFFD, so every later step
  // works on valid text.
  const std::string valid = platform::decodeUtf8Lossy(answer);
  // The line is cut before trimming, so an answer that opens with a line break comes out empty.
  // The views taken from here on point into `valid`, which has to outlive them.
  std::string_view text = chartext::trimmed(firstLine(valid));
  if (text.empty()) return {};
  const auto& marks = strippableTrailingPunctuation();
  const auto engineChars = chartext::characters(engineBest);
  const std::string_view engineLast = engineChars.empty() ? std::string_view() : engineChars.back();
  auto chars = chartext::characters(text);
  // Strips marks from the end until it meets another character or the mark the engine's sentence
  // ends with. For the engine's "走吧！", the answer "走吧！？" loses only the ？; for "走吧" it loses both.
  while (!chars.empty()) {
    const std::string_view last = chars.back();
    if (std::find(marks.begin(), marks.end(), last) == marks.end()) break;
    if (!engineLast.empty() && chartext::equivalent(engineLast, last)) break;
    chars.pop_back();
  }
  if (chars.empty()) return {};
  // The end is the last kept character's offset plus its size: after "走吧！" loses its mark, 吧
  // starts at byte 3 and is 3 long, giving 6.
  const std::size_t end =
      static_cast<std::size_t>(chars.back().data() - text.data()) + chars.back().size();
  return std::string(text.substr(0, end));
}

}  // namespace brevanto
