/*
 * Answers lookups from parallel arrays: rowStart cuts nextIDs and pmiQuantized into rows, and a
 * position found in the first is used in the second.
 */
#include "core/lexicon/ParsedAssociation.h"

#include <algorithm>

namespace brevanto {

std::optional<std::uint32_t> ParsedAssociation::wordID(std::string_view word) const {
  const auto found = a_.ids.find(word);
  if (found == a_.ids.end()) return std::nullopt;
  return found->second;
}

std::optional<double> ParsedAssociation::pair(std::uint64_t row, std::uint64_t target) const {
  // The last offset only ends a row, so three offsets describe rows 0 and 1.
  if (row + 1 >= a_.rowStart.size()) return std::nullopt;
  const auto first = a_.nextIDs.begin() + a_.rowStart[row];
  const auto last = a_.nextIDs.begin() + a_.rowStart[row + 1];
  // The comparison keeps the target at 64 bits; narrowing it could match a wrong id.
  const auto found = std::lower_bound(first, last, target,
                                      [](std::uint32_t id, std::uint64_t t) { return id < t; });
  if (found == last || *found != target) return std::nullopt;
  return dequantize(a_.pmiQuantized[static_cast<std::size_t>(found - a_.nextIDs.begin())]);
}

double ParsedAssociation::transitionCeiling(std::uint64_t row) const {
  if (row + 1 >= a_.rowStart.size()) return 0.0;
  const std::uint64_t first = a_.rowStart[row];
  const std::uint64_t last = a_.rowStart[row + 1];
  if (last - first > longestScannedRow) return largestQuantized;
  // Zero is what a missing pair scores, so a row with only negative values still has ceiling 0.
  double ceiling = 0.0;
  for (std::uint64_t k = first; k < last; ++k) {
    ceiling = std::max(ceiling, dequantize(a_.pmiQuantized[static_cast<std::size_t>(k)]));
  }
  return ceiling;
}

}  // namespace brevanto
