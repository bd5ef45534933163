#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brevanto {

// One storage form of the word-association model: WordAssociationModel
// answers through this, so each form reads straight through without
// branching on the other. ParsedAssociation holds a version 1 file parsed
// into arrays; MappedAssociation answers from the file's bytes in place.
//
// Rows are word identifiers, plus the sentence-start row W in version 2;
// targets are word identifiers, plus the sentence end W + 1. Wide arguments
// so W + 1 never wraps.
class AssociationReader {
 public:
  virtual ~AssociationReader() = default;

  virtual std::optional<std::uint32_t> wordID(std::string_view word) const = 0;
  // The stored value of pair (row, target), if any.
  virtual std::optional<double> pair(std::uint64_t row, std::uint64_t target) const = 0;
  // The pair's value, else the row's backoff, else 0.
  virtual double transition(std::uint64_t row, std::uint64_t target) const = 0;
  // See WordAssociationModel::transitionCeiling.
  virtual double transitionCeiling(std::uint64_t row) const = 0;
  virtual std::int64_t pairCount() const noexcept = 0;

  // Rows longer than this get a bound without a scan.
  static constexpr std::uint64_t longestScannedRow = 8192;
  // Version 1 values and every backoff are 16-bit multiples of 1/256.
  static constexpr double dequantize(std::int16_t stored) noexcept {
    return static_cast<double>(stored) / 256.0;
  }
  static constexpr double largestQuantized = 32767.0 / 256.0;
};

}  // namespace brevanto
