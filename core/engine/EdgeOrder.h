#pragma once

// The edge order's comparison over precomputed keys, so that sorting a list
// reads each edge's rank value once and never moves the edges themselves.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/engine/LatticeConfig.h"
#include "core/engine/SpanEdge.h"

namespace brevanto::EdgeOrder {

struct Key {
  double rank = 0.0;
  double logFreq = 0.0;
  std::int64_t length = 0;
  std::string_view word;  // views the edge's word
};

Key keyOf(const SpanEdge& edge, const LatticeConfig& config);

// Negative when a ranks above b, positive when below, 0 when they tie in all
// four keys. NaN ranks below every number and equal to NaN.
int compare(const Key& a, const Key& b);

// Same sign convention for two scores alone (higher first).
int compareScores(double a, double b);

// Words in ascending order of their scalars after canonical composition.
int compareWords(std::string_view a, std::string_view b);

// Stable sort of `indices` (positions in `keys`) in the edge order.
void sortIndices(std::vector<std::uint32_t>& indices, const std::vector<Key>& keys);

}  // namespace brevanto::EdgeOrder
