#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/ConversionContext.h"
#include "core/engine/LatticeConfig.h"
#include "core/engine/SpanEdge.h"
#include "core/lexicon/WordAssociationModel.h"

namespace brevanto::Lattice {

// (end − start − 1) × lengthBonusPerSyllable + logProb.
double rankValue(const SpanEdge& edge, const LatticeConfig& config);

// The edge order every ranked list of the engine uses: higher rank value,
// then higher logFreq, then the longer span, then the word in ascending
// scalar order after canonical composition. NaN ranks below every number,
// so the order stays a strict weak order. True when a strictly precedes b.
bool precedes(const SpanEdge& a, const SpanEdge& b, const LatticeConfig& config);

// Stable sort in the edge order.
void sortEdges(std::vector<SpanEdge>& edges, const LatticeConfig& config);

// The association model's identifier of an edge's word; unknown words get
// unknownWordID under a model with sentence boundaries when they are base or
// English words or multi-key placeholders, and no identifier otherwise.
std::optional<std::uint32_t> wordID(const SpanEdge& edge, const WordAssociationModel& association);

// The first word's term under the clause's history.
double firstTerm(std::optional<std::uint32_t> id, const ConversionContext::History& history,
                 const LatticeConfig& config, const WordAssociationModel& association);

// The sentence-end term of a final edge.
double endTerm(const SpanEdge& edge, std::optional<std::uint32_t> id, const LatticeConfig& config,
               const WordAssociationModel& association);

// The best path from offset 0 to nodeCount (empty when there is none).
// `edgesByEnd` must hold nodeCount + 1 lists; the caller's lists are not reordered.
std::vector<SpanEdge> bestPath(std::int64_t nodeCount, const EdgesByEnd& edgesByEnd, const LatticeConfig& config,
                               const WordAssociationModel& association, const ConversionContext::History& history);

struct ScoredPath {
  double score = 0.0;
  std::string text;
  std::vector<SpanEdge> path;

  friend bool operator==(const ScoredPath&, const ScoredPath&) = default;
};

// Up to `limit` paths with pairwise different texts, best first.
std::vector<ScoredPath> kBestPaths(std::int64_t nodeCount, const EdgesByEnd& edgesByEnd, const LatticeConfig& config,
                                   const WordAssociationModel& association, std::int64_t limit,
                                   const ConversionContext::History& history);

}  // namespace brevanto::Lattice
