#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace brevanto {

// One stored pair: identifiers are positions in AssociationSource::words.
struct AssociationPair {
  std::uint32_t from;
  std::uint32_t to;
  double value;
};

// What goes into a "bigram.bin". In version 2, row `words.size()` is the
// sentence-start row and identifier `words.size() + 1` the sentence end;
// `backoffs` has one value per row, missing rows count as 0.
struct AssociationSource {
  std::vector<std::string> words;
  std::vector<AssociationPair> pairs;
  std::vector<double> backoffs;
  std::uint64_t tokenTotal = 0;
};

// Version 1: values x 256 rounded to nearest and clamped to 16 bits;
// backoffs are not stored. Pairs may come in any order; duplicate pairs,
// identifiers out of range, non-finite values and words longer than 255
// bytes throw std::invalid_argument.
std::vector<std::uint8_t> writeAssociationV1(const AssociationSource& source);

// `size` ascending centroids of a deterministic 1-D k-means over `values`
// (quantile start, Lloyd iterations until stable or a cap). With no more
// distinct values than `size`, those values, padded by repeating the
// largest (all zeros without values). Non-finite values or a size of 0
// throw std::invalid_argument.
std::vector<float> buildCodebook(std::span<const double> values, std::size_t size = 256);

// Version 2: each pair value becomes the index of its nearest codebook entry
// (ties to the lower index); a codebook of fewer than 256 entries is padded
// by repeating its last one. Backoffs x 256 rounded and clamped to 16 bits.
// Throws std::invalid_argument as version 1 does, and for an empty, oversized
// or non-finite codebook, more backoffs than rows, or a next identifier above
// 0xFFFFFF. Targets are words or the sentence end; the start row is a source
// only.
std::vector<std::uint8_t> writeAssociationV2(const AssociationSource& source,
                                             std::span<const float> codebook);
// Same, with the codebook built from the pair values.
std::vector<std::uint8_t> writeAssociationV2(const AssociationSource& source);

}  // namespace brevanto
