#pragma once

// Decides whether a sentence a model wrote may stand in for the typed keys:
// Hanzi and a few full-width marks only, about as many Hanzi as syllables,
// enough Hanzi readable as their syllables, and no punctuation the engine's
// sentence lacks. A plain value without state; any thread.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/lexicon/PinyinReadingIndex.h"
#include "core/llm/ProviderRequests.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto {

// The thresholds of one check.
struct CorrectionConfig {
  std::int64_t maxLengthDelta = 1;   // |Hanzi − syllables| allowed
  double minHomophoneRatio = 0.5;    // share of syllables read by their Hanzi
  std::vector<std::string> allowedPunctuation = defaultPunctuation();

  // "，" "。" "！" "？" "、" "；" "："
  static std::vector<std::string> defaultPunctuation();
  // Equal counts and every Hanzi read as its syllable.
  static CorrectionConfig strict();
};

// Why a written text was refused.
struct CorrectionRejection {
  enum class Kind {
    empty,
    notAllHanzi,
    malformedCodes,
    lengthDelta,
    homophoneRatio,
    addedNonHanzi,
    punctuationMoved,
  };

  Kind kind = Kind::empty;
  std::int64_t corrected = 0;  // lengthDelta
  std::int64_t syllables = 0;  // lengthDelta
  double ratio = 0.0;          // homophoneRatio
  std::string character;       // addedNonHanzi

  static CorrectionRejection of(Kind kind) { return CorrectionRejection{kind, 0, 0, 0.0, {}}; }
  static CorrectionRejection lengthDelta(std::int64_t corrected, std::int64_t syllables) {
    return CorrectionRejection{Kind::lengthDelta, corrected, syllables, 0.0, {}};
  }
  static CorrectionRejection homophoneRatio(double ratio) {
    return CorrectionRejection{Kind::homophoneRatio, 0, 0, ratio, {}};
  }
  static CorrectionRejection addedNonHanzi(std::string character) {
    return CorrectionRejection{Kind::addedNonHanzi, 0, 0, 0.0, std::move(character)};
  }

  // What log lines print: "empty", "lengthDelta(corrected: 5, syllables: 3)",
  // "homophoneRatio(0.25)", "addedNonHanzi(\"。\")".
  std::string text() const;

  friend bool operator==(const CorrectionRejection&, const CorrectionRejection&) = default;
};

// The verdict: the trimmed text, or why not.
struct CorrectionGateOutcome {
  struct Accepted {
    std::string text;
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  std::variant<Accepted, CorrectionRejection> value;

  static CorrectionGateOutcome accepted(std::string text) { return {Accepted{std::move(text)}}; }
  static CorrectionGateOutcome rejected(CorrectionRejection rejection) { return {rejection}; }
  bool isAccepted() const { return std::holds_alternative<Accepted>(value); }
  const std::string& acceptedText() const { return std::get<Accepted>(value).text; }
  const CorrectionRejection& rejection() const { return std::get<CorrectionRejection>(value); }

  friend bool operator==(const CorrectionGateOutcome&, const CorrectionGateOutcome&) = default;
};

class CorrectionValidator {
 public:
  CorrectionValidator(PinyinReadingIndex index_, ShuangpinDecoder decoder_)
      : index(std::move(index_)), decoder(std::move(decoder_)) {}

  // Reads only `result.text`, `request.rawPinyin` and `request.engineBest`.
  CorrectionGateOutcome evaluate(const CorrectionResult& result, const CorrectionRequest& request,
                                 const CorrectionConfig& config = CorrectionConfig()) const;

  PinyinReadingIndex index;
  ShuangpinDecoder decoder;
};

}  // namespace brevanto
