#pragma once

// Small hand-made lattices and association models for the lattice tests.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/ConversionContext.h"
#include "core/engine/Lattice.h"
#include "core/engine/LatticeConfig.h"
#include "core/engine/SpanEdge.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/WordAssociationModel.h"
#include "platform/SharedBytes.h"

namespace brevanto::latticetest {

inline SpanEdge edge(std::int64_t start, std::int64_t end, std::string word, double logProb,
                     double logFreq = 0.0, CandidateSource source = CandidateSource::base,
                     std::string code = {}) {
  if (code.empty()) code = "k" + std::to_string(start) + "-" + std::to_string(end);
  return SpanEdge{start, end, std::move(word), std::move(code), logFreq, logProb, source};
}

inline SpanEdge english(std::int64_t start, std::int64_t end, std::string word, double logProb) {
  return edge(start, end, std::move(word), logProb, 0.0, CandidateSource::englishWord);
}

// Groups edges by their end, keeping their order within each list.
inline EdgesByEnd lattice(std::int64_t nodeCount, const std::vector<SpanEdge>& edges) {
  EdgesByEnd byEnd(static_cast<std::size_t>(nodeCount) + 1);
  for (const SpanEdge& e : edges) byEnd[static_cast<std::size_t>(e.end)].push_back(e);
  return byEnd;
}

// The same words and word pairs without the sentence start and end, which
// version 1 does not have.
inline AssociationSource withoutBoundaries(AssociationSource source) {
  const auto words = static_cast<std::uint32_t>(source.words.size());
  std::erase_if(source.pairs,
                [words](const AssociationPair& p) { return p.from >= words || p.to >= words; });
  return source;
}

inline WordAssociationModel modelV1(const AssociationSource& source) {
  return WordAssociationModel(
      platform::SharedBytes::fromVector(writeAssociationV1(withoutBoundaries(source))));
}

// Version 2 with an explicit codebook, so stored pair values come back exactly.
inline WordAssociationModel modelV2(const AssociationSource& source, std::vector<float> codebook) {
  return WordAssociationModel(
      platform::SharedBytes::fromVector(writeAssociationV2(source, codebook)));
}

// A configuration whose weights are exact binary fractions, so sums of path
// terms do not depend on the order they are added in.
inline LatticeConfig dyadicConfig() {
  LatticeConfig config;
  config.sentenceEndWeight = 0.75;
  return config;
}

// The score of a path computed term by term, the way the searches define it.
inline double pathScore(const std::vector<SpanEdge>& path, const LatticeConfig& config,
                        const WordAssociationModel& association,
                        const ConversionContext::History& history) {
  double score = 0.0;
  std::optional<std::uint32_t> previousID;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const SpanEdge& e = path[i];
    const auto id = Lattice::wordID(e, association);
    score += Lattice::rankValue(e, config);
    if (i == 0) {
      score += Lattice::firstTerm(id, history, config, association);
    } else {
      if (previousID && id)
        score += config.contextWeight * association.transition(*previousID, *id);
      if (path[i - 1].source == CandidateSource::englishWord &&
          e.source == CandidateSource::englishWord) {
        score -= config.englishLogPrior;
      }
    }
    previousID = id;
  }
  if (!path.empty()) score += Lattice::endTerm(path.back(), previousID, config, association);
  return score;
}

// The text of a path: one-key edges add nothing, adjacent English words get a space.
inline std::string pathText(const std::vector<SpanEdge>& path) {
  std::string text;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i].end - path[i].start == 1) continue;
    if (i > 0 && path[i - 1].source == CandidateSource::englishWord &&
        path[i].source == CandidateSource::englishWord) {
      text += ' ';
    }
    text += path[i].word;
  }
  return text;
}

// Every complete path from 0 to nodeCount, by depth-first walk from the end.
inline std::vector<std::vector<SpanEdge>> allPaths(std::int64_t nodeCount,
                                                   const EdgesByEnd& byEnd) {
  std::vector<std::vector<SpanEdge>> out;
  std::vector<SpanEdge> suffix;
  const auto walk = [&](auto&& self, std::int64_t at) -> void {
    if (at == 0) {
      out.emplace_back(suffix.rbegin(), suffix.rend());
      return;
    }
    for (const SpanEdge& e : byEnd[static_cast<std::size_t>(at)]) {
      suffix.push_back(e);
      self(self, e.start);
      suffix.pop_back();
    }
  };
  if (nodeCount >= 1) walk(walk, nodeCount);
  return out;
}

}  // namespace brevanto::latticetest
