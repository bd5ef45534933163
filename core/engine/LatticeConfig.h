#pragma once

#include <cstdint>

#include "core/scheme/CharacterSet.h"

namespace brevanto {

// Every tunable number of the conversion engine. The engine keeps one copy
// and never changes it; the defaults are the values in use.
struct LatticeConfig {
  double lengthBonusPerSyllable = 0.5;
  double contextWeight = 1.0;
  double sentenceStartWeight = 0.5;
  double sentenceEndWeight = 0.6;
  double floorLogFreq = -1.0;
  std::int64_t maxSpanSyllables = 8;
  double englishLogPrior = -2.0;
  std::int64_t englishMinLetters = 2;
  std::int64_t englishMaxLetters = 20;
  std::int64_t maxEdgesPerSpan = 16;
  std::int64_t nbestMaxEdgesPerSpan = 16;
  std::int64_t maxCandidateSyllables = 4;
  bool tailCandidateEnabled = true;
  std::int64_t minCharsForLLM = 1;
  CharacterSet clauseBoundary;  // the punctuation table's clause separators
  double historyWeight = 1.0;
  double cacheWeight = 0.1;
  double cacheDecayChars = 300.0;
  std::int64_t cacheMinWordLength = 1;
  std::int64_t contextBeforeChars = 1000;
  std::int64_t contextAfterChars = 500;

  LatticeConfig();

  friend bool operator==(const LatticeConfig&, const LatticeConfig&) = default;
};

}  // namespace brevanto
