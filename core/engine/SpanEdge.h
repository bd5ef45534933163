#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/CandidateTypes.h"

namespace brevanto {

// One lattice edge of a clause: a word covering keys start ..< end.
struct SpanEdge {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string word;
  std::string code;
  double logFreq = 0.0;
  double logProb = 0.0;
  CandidateSource source = CandidateSource::base;

  friend bool operator==(const SpanEdge&, const SpanEdge&) = default;
};

// One list per key position 0 … nodeCount; list e holds the edges ending at e.
using EdgesByEnd = std::vector<std::vector<SpanEdge>>;

}  // namespace brevanto
