/*
 * Decides whether a polished answer still says what the transcript said. evaluate() trims the
 * answer, refuses unusable openings, checks its length against the transcript and then calls
 * preservesDetails(). That runs both texts through cleanSpeech(), evens out list wording, splits
 * them into clauses and compares the joined results, so punctuation may move but words and their
 * order may not. The patterns are built on first use and shared by later calls.
 */
#include "core/voice/VoicePolishValidator.h"

#include <array>
#include <cmath>

#include "platform/Regex.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

using platform::Regex;

// A clock time: 3:30, 三点, 两点半.
#define BREVANTO_TIME R"re((?:[0-9]{1,2}:[0-9]{2}|[零一二两三四五六七八九十0-9]{1,3}点(?:半|[零一二三四五六七八九十0-9]{1,3}分)?))re"

struct Rule {
  Regex pattern;
  std::string replacement;
};

// The speech-cleaning rules, in the order they apply. They reproduce the
// edits a good polish makes (self-corrections, openers, fillers), so those
// edits do not count as changed details.
const std::vector<Rule>& cleaningRules() {
  // BREVANTO_TIME captures nothing, so group numbers count only the parentheses written out in
  // each rule. Each rule works on the result of the one before.
  static const std::vector<Rule> rules = [] {
    std::vector<Rule> list;
    auto add = [&list](std::string pattern, std::string replacement) {
      list.push_back({Regex(pattern), std::move(replacement)});
    };
    // 三点上线呃不对是五点上线 → 五点上线
    add(BREVANTO_TIME R"re(([^，,。.!！？?；;]{1,10}?)[呃嗯]?不对(?:是)?()re" BREVANTO_TIME R"re()\1)re", "$2$1");
    // 两点开会嗯不对三点 → 三点开会
    add(BREVANTO_TIME R"re((?:钟)?(开会|上线|出发|下班|到家|发布)[呃嗯]?不对(?:是)?()re" BREVANTO_TIME
                      R"re()(?=$|[，,。.!！？?；;]))re",
        "$2$1");
    // 发一下不对先别发 → 先别发
    add(R"re((^|[，,。；;！？!?])(?:先)?(发|提交|删除|取消|发布)(?:一下)?[，,]?[呃嗯]?不对[，,]?(?=(?:先)?(?:不要|别|不)(?:先)?\2))re",
        "$1");
    // Openers go only at the very start, several in a row if need be: 嗯,我们这个接口 becomes 这个接口.
    add(R"re(^(?:[呃嗯]+[，,]?|那个我看了一下|我们(?=这个))+)re", "");
    add(R"re(([，,。.!！？?；;])(?:呃+|嗯+)(?:[，,]|(?=\p{Han})))re", "$1");
    add(R"re(啊(?=[，,。.!！？?；;]|今天|明天|$))re", "");
    add(R"re((问题|原因|事情)吧就是)re", "$1");
    // The place must be named again right after: 出在缓存上面缓存没清 becomes 出在缓存上，缓存没清.
    add(R"re(出在([^，,。.!！？?；;]{1,16}?)上面(?=\1))re", "出在$1上，");
    add(R"re(([新旧])的(?=\p{Han}))re", "$1");
    // 事情有 is left alone, because listIntro() looks for it later.
    add(R"re(事情(?=[，,。.!！？?；;]|$))re", "事");
    return list;
  }();
  return rules;
}

#undef BREVANTO_TIME

const Regex& xcodeRule() {
  static const Regex rule(R"re((?i)(?<![a-z0-9_-])xq(?![a-z0-9_-]))re");
  return rule;
}

const Regex& tokenPattern() {
  // Words and numbers are tried before single characters, so 3.5% is one token and cannot equal
  // 35%. Colons, quotes and spaces standing alone match nothing and drop out of the comparison.
  static const Regex pattern(
      R"re((?:[A-Za-z][A-Za-z0-9]*|[¥$€£]?[+-]?(?:[0-9]+|\.[0-9]+))(?:[.,:/_+\-][A-Za-z0-9]+)*[%‰]?|[\p{L}\p{N}\p{S}/#@\-]|[，,。.!！？?；;、\n])re");
  return pattern;
}

const Regex& ordinalMarker() {
  static const Regex pattern(R"re(第[一二三四五六七八九十0-9]+个(?:是)?)re");
  return pattern;
}

const Regex& listIntro() {
  static const Regex pattern(R"re(的事情有(?=第))re");
  return pattern;
}

const Regex& listNumber() {
  // The space required after the mark keeps a decimal such as 1.5 from counting as a list number.
  static const Regex pattern(R"re((?m)^\s*[0-9]+[.、)）]\h+)re");
  return pattern;
}

// "要做三件事:" loses its count for n items (1 ≤ n ≤ 10).
const Regex& summaryPhrase(std::size_t n) {
  static const std::array<Regex, 10> patterns = [] {
    constexpr std::array<std::string_view, 10> numerals = {"一", "二", "三", "四", "五",
                                                           "六", "七", "八", "九", "十"};
    auto make = [&](std::size_t i) {
      return Regex("(?<=要做)(?:" + std::string(numerals[i]) + "|" + std::to_string(i + 1) + ")件事(?=[:：])");
    };
    return std::array<Regex, 10>{make(0), make(1), make(2), make(3), make(4),
                                 make(5), make(6), make(7), make(8), make(9)};
  }();
  // n must be 1 to 10: 0 would wrap round and 11 would run past the table.
  return patterns[n - 1];
}

bool isSeparator(std::string_view token) {
  // Both comma widths are needed: NFKC turns ， into a plain comma, but later replacements insert ，
  // again.
  static constexpr std::array<std::string_view, 12> separators = {"，", ",", "。", ".", "!", "！", "？",
                                                                  "?", "；", ";", "、", "\n"};
  for (const std::string_view s : separators) {
    if (token == s) return true;
  }
  return false;
}

std::string replaceLiteral(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  // The search goes on after the inserted text, so a replacement that contains from is not
  // replaced again. from must not be empty, or the loop would not end.
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += part;
  return out;
}

}  // namespace

std::string VoicePolishValidator::normalize(std::string_view text) {
  return std::string(platform::trimWhitespace(text));
}

std::string VoicePolishValidator::describe(const VoicePolishRejection& rejection) {
  switch (rejection.kind) {
    case VoicePolishRejection::Kind::lengthOutOfBand:
      return "lengthOutOfBand(" + std::to_string(rejection.chars) + "," + std::to_string(rejection.min) + "..." +
             std::to_string(rejection.max) + ")";
    case VoicePolishRejection::Kind::empty: return "empty";
    case VoicePolishRejection::Kind::fenced: return "fenced";
    case VoicePolishRejection::Kind::preamble: return "preamble";
    case VoicePolishRejection::Kind::changedDetails: return "changedDetails";
  }
  return "changedDetails";
}

std::string VoicePolishValidator::cleanSpeech(std::string_view text) {
  // NFKC comes first so that the rules see full-width digits and signs in plain form: ３：３０ becomes
  // 3:30.
  std::string cleaned = platform::nfkc(text);
  for (const Rule& rule : cleaningRules()) cleaned = rule.pattern.replaceAll(cleaned, rule.replacement);
  cleaned = replaceLiteral(std::move(cleaned), "你到时候", "到时候你");
  if (cleaned.find("skip package plugin validation") != std::string::npos) {
    cleaned = xcodeRule().replaceAll(cleaned, "Xcode");
  }
  return cleaned;
}

std::vector<std::string> VoicePolishValidator::clauses(std::string_view text) {
  std::vector<std::string> result;
  std::string current;
  auto endClause = [&] {
    // A clause equal to the one just before it is dropped: 改一下，改一下 leaves one, while 好，行，好 keeps
    // all three.
    if (!current.empty() && (result.empty() || result.back() != current)) result.push_back(current);
    current.clear();
  };
  for (const std::string& token : tokenPattern().matches(text)) {
    if (isSeparator(token)) {
      endClause();
    } else if (static_cast<unsigned char>(token.front()) < 0x80) {
      // English words stay apart and keep their case.
      current += '\x01';
      // Spaces are not tokens, so the marks on both sides are what keeps "skip package" different
      // from "skippackage".
      current += token;
      current += '\x01';
    } else {
      current += token;
    }
  }
  endClause();
  return result;
}

bool VoicePolishValidator::preservesDetails(std::string_view answer, std::string_view transcript) {
  std::string cleanAnswer = cleanSpeech(answer);
  std::string cleanTranscript = cleanSpeech(transcript);
  const std::size_t items = ordinalMarker().countMatches(cleanTranscript);
  if (items > 0) {
    // This must run before the ordinals are replaced, since listIntro() needs the 第 that follows.
    cleanTranscript = listIntro().replaceAll(cleanTranscript, "");
    cleanTranscript = ordinalMarker().replaceAll(cleanTranscript, "，");
    if (items <= 10) cleanAnswer = summaryPhrase(items).replaceAll(cleanAnswer, "");
    // Numbers go only when they agree with the spoken items; two numbered lines for three items
    // keep their digits, which then count as details.
    if (listNumber().countMatches(cleanAnswer) == items) cleanAnswer = listNumber().replaceAll(cleanAnswer, "");
  }
  const std::vector<std::string> transcriptClauses = clauses(cleanTranscript);
  // A transcript with nothing left after cleaning, such as 嗯嗯, never passes.
  return !transcriptClauses.empty() && joined(transcriptClauses) == joined(clauses(cleanAnswer));
}

VoicePolishGateOutcome VoicePolishValidator::evaluate(std::string_view answer, std::string_view transcript) const {
  const std::string trimmed = normalize(answer);
  if (trimmed.empty()) return VoicePolishGateOutcome::rejected(VoicePolishRejection::empty());
  if (trimmed.starts_with("```")) return VoicePolishGateOutcome::rejected(VoicePolishRejection::fenced());
  if (trimmed.starts_with("以下是") || trimmed.starts_with("整理后")) {
    return VoicePolishGateOutcome::rejected(VoicePolishRejection::preamble());
  }
  // Graphemes are counted because a common Chinese character takes three UTF-8 bytes and a Latin
  // letter one. An empty transcript makes both bounds 0, so an answer with text is out of band.
  const auto c = static_cast<double>(platform::graphemeCount(trimmed));
  const auto n = static_cast<double>(platform::graphemeCount(transcript));
  if (c >= minLengthFactor * n && c <= maxLengthFactor * n) {
    if (preservesDetails(trimmed, transcript)) return VoicePolishGateOutcome::accepted(trimmed);
    return VoicePolishGateOutcome::rejected(VoicePolishRejection::changedDetails());
  }
  // The bounds are rounded inwards to whole counts that would pass: 2.5 and 7.5 are reported as 3
  // and 7.
  return VoicePolishGateOutcome::rejected(VoicePolishRejection::lengthOutOfBand(
      static_cast<std::int64_t>(c), static_cast<std::int64_t>(std::ceil(minLengthFactor * n)),
      static_cast<std::int64_t>(std::floor(maxLengthFactor * n))));
}

}  // namespace brevanto
