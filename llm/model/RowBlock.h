#pragma once

// Rows of one length in one buffer: a layer's state for every row of a
// batch. One allocation per layer instead of one per row lets a batch of
// recurrent states (a megabyte a row and layer) live on huge pages.

#include <cstdint>
#include <span>
#include <vector>

#include "llm/runtime/AlignedVector.h"

namespace brevanto::llm {

class RowBlock {
 public:
  RowBlock() = default;
  // `rows` rows of `width` zeros.
  RowBlock(std::int64_t rows, std::int64_t width);
  static RowBlock fromRows(const std::vector<std::vector<float>>& rows);

  std::int64_t rows() const noexcept { return rows_; }
  std::int64_t width() const noexcept { return width_; }
  bool empty() const noexcept { return rows_ == 0; }
  float* row(std::int64_t r) noexcept { return data_.data() + r * width_; }
  const float* row(std::int64_t r) const noexcept { return data_.data() + r * width_; }

  // Each row `times` times in place (a b → a a b b).
  RowBlock repeated(std::int64_t times) const;
  // The rows at `indices`, in that order; every index must be a row.
  RowBlock taken(std::span<const std::int64_t> indices) const;

  bool operator==(const RowBlock& other) const;

 private:
  std::int64_t rows_ = 0;
  std::int64_t width_ = 0;
  RecycledVector<float> data_;
};

}  // namespace brevanto::llm
