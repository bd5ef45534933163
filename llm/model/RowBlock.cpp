/*
 * Keeps equal-length rows back to back in one buffer; repeated() and taken() size a new block
 * first and then copy whole rows into it, leaving the source as it was.
 */
#include "llm/model/RowBlock.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace brevanto::llm {

RowBlock::RowBlock(std::int64_t rows, std::int64_t width) : rows_(rows), width_(width) {
  if (rows < 0 || width < 0) throw std::invalid_argument("row block of negative size");
  data_.assign(static_cast<std::size_t>(rows * width), 0.0f);
}

// The first row sets the width, and no rows give an empty block of width 0; a later row of another
// length throws.
RowBlock RowBlock::fromRows(const std::vector<std::vector<float>>& rows) {
  RowBlock block;
  block.rows_ = static_cast<std::int64_t>(rows.size());
  block.width_ = rows.empty() ? 0 : static_cast<std::int64_t>(rows.front().size());
  block.data_.reserve(static_cast<std::size_t>(block.rows_ * block.width_));
  for (const auto& row : rows) {
    if (static_cast<std::int64_t>(row.size()) != block.width_) throw std::invalid_argument("rows of different lengths");
    block.data_.insert(block.data_.end(), row.begin(), row.end());
  }
  return block;
}

RowBlock RowBlock::repeated(std::int64_t times) const {
  if (times < 1) throw std::invalid_argument("repeat: times must be at least 1");
  RowBlock out;
  out.rows_ = rows_ * times;
  out.width_ = width_;
  out.data_.resize(static_cast<std::size_t>(out.rows_ * width_));
  for (std::int64_t r = 0; r < rows_; ++r) {
    // Row 1 with times 3 lands in output rows 3, 4 and 5.
    for (std::int64_t i = 0; i < times; ++i) std::copy(row(r), row(r) + width_, out.row(r * times + i));
  }
  return out;
}

RowBlock RowBlock::taken(std::span<const std::int64_t> indices) const {
  // Checked before the copy, as row() does pointer arithmetic without a bounds test.
  for (std::int64_t index : indices) {
    if (index < 0 || index >= rows_) {
      throw std::out_of_range("take: row " + std::to_string(index) + " of a batch of " + std::to_string(rows_));
    }
  }
  RowBlock out;
  out.rows_ = static_cast<std::int64_t>(indices.size());
  out.width_ = width_;
  out.data_.resize(static_cast<std::size_t>(out.rows_ * width_));
  for (std::size_t i = 0; i < indices.size(); ++i) {
    std::copy(row(indices[i]), row(indices[i]) + width_, out.row(static_cast<std::int64_t>(i)));
  }
  return out;
}

bool RowBlock::operator==(const RowBlock& other) const {
  // The sizes are settled first, so the three-iterator std::equal cannot run past the other
  // buffer. Values compare as floats, so a block holding a NaN is unequal to itself.
  return rows_ == other.rows_ && width_ == other.width_ && std::equal(data_.begin(), data_.end(), other.data_.begin());
}

}  // namespace brevanto::llm
