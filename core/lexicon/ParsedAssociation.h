#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/lexicon/AssociationReader.h"
#include "core/lexicon/StringMap.h"

namespace brevanto {

// A version 1 "bigram.bin" parsed into arrays: words by their repaired text,
// each row's targets ascending with their quantized values. No backoffs: a
// missing pair scores 0.
class ParsedAssociation final : public AssociationReader {
 public:
  struct Arrays {
    StringMap<std::uint32_t> ids;
    std::vector<std::uint32_t> rowStart{0};
    std::vector<std::uint32_t> nextIDs;
    std::vector<std::int16_t> pmiQuantized;
  };

  explicit ParsedAssociation(Arrays arrays) : a_(std::move(arrays)) {}

  std::optional<std::uint32_t> wordID(std::string_view word) const override;
  std::optional<double> pair(std::uint64_t row, std::uint64_t target) const override;
  double transition(std::uint64_t row, std::uint64_t target) const override {
    return pair(row, target).value_or(0.0);
  }
  double transitionCeiling(std::uint64_t row) const override;
  std::int64_t pairCount() const noexcept override {
    return static_cast<std::int64_t>(a_.nextIDs.size());
  }

 private:
  Arrays a_;
};

}  // namespace brevanto
