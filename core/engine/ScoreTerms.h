#pragma once

// The terms a path's score is made of, each written once. The best path,
// the k-best and n-best searches, pathScore and the word list all add these
// same functions, so their figures agree to the last bit and a change to a
// term is one edit.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/engine/LatticeConfig.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto::ScoreTerms {

// What a span of end − start keys earns for its length: (end − start − 1) ×
// lengthBonusPerSyllable.
inline double lengthBonus(std::int64_t start, std::int64_t end,
                          const LatticeConfig& config) noexcept {
  return static_cast<double>(end - start - 1) * config.lengthBonusPerSyllable;
}

// An edge's own score, the value the edge order ranks by.
inline double rank(std::int64_t start, std::int64_t end, double logProb,
                   const LatticeConfig& config) noexcept {
  return lengthBonus(start, end, config) + logProb;
}

// The weighted association step from one word into the next. No row exists
// for unknownWordID, so a step out of it is 0 without a lookup.
inline double step(std::optional<std::uint32_t> from, std::optional<std::uint32_t> to,
                   const LatticeConfig& config, const WordAssociationModel& association) {
  if (!from || !to || *from == WordAssociationModel::unknownWordID || config.contextWeight == 0.0)
    return 0.0;
  return config.contextWeight * association.transition(*from, *to);
}

// The English prior given back between two adjacent English words.
inline double englishStep(bool fromEnglish, bool toEnglish, const LatticeConfig& config) noexcept {
  return fromEnglish && toEnglish ? -config.englishLogPrior : 0.0;
}

// The sentence-end term of a clause's last edge, which spans `keyCount` keys
// (a one-key edge ends no sentence).
inline double end(std::int64_t keyCount, std::optional<std::uint32_t> id,
                  const LatticeConfig& config, const WordAssociationModel& association) {
  if (!id || keyCount <= 1 || config.sentenceEndWeight == 0.0) return 0.0;
  return config.sentenceEndWeight * association.endTransition(*id);
}

// The stand-in for a key pair no word covers: the syllable's pinyin (or the
// keys as typed) at the floor frequency.
struct Placeholder {
  std::string_view word;
  double logFreq;
  double logProb;
};

inline Placeholder placeholder(std::string_view key, const ShuangpinDecoder& decoder,
                               double logTotalCount, const LatticeConfig& config) {
  return {decoder.decodeSyllableView(key).value_or(key), config.floorLogFreq,
          config.floorLogFreq - logTotalCount};
}

}  // namespace brevanto::ScoreTerms
