#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/lexicon/AssociationReader.h"
#include "core/lexicon/ByteCursor.h"
#include "core/lexicon/StableHash.h"
#include "core/lexicon/WordAssociationModel.h"

namespace brevanto {

// A "bigram.bin" answered from its bytes in place: a hash index over the
// words, the rows' targets searched where they lie (24-bit in version 2,
// 32-bit in version 1), values through the codebook (version 2) or as
// 16-bit multiples of 1/256 (version 1), backoffs where the file has them.
// The regions were bounds-checked when the blob was built. The small readers
// are defined here so WordAssociationModel, which knows when it holds this
// form, reads them without a virtual call on the lattice's hot path.
class MappedAssociation final : public AssociationReader {
 public:
  explicit MappedAssociation(WordAssociationModel::Blob blob);

  const WordAssociationModel::Blob& blob() const noexcept { return b_; }

  std::optional<std::uint32_t> wordID(std::string_view word) const override {
    return b_.index.lookup(StableHash::fnv1a(word));
  }
  std::optional<double> pair(std::uint64_t row, std::uint64_t target) const override;
  double transition(std::uint64_t row, std::uint64_t target) const override {
    if (const auto value = pair(row, target)) return *value;
    return backoff(row);
  }
  double transitionCeiling(std::uint64_t row) const override;
  std::int64_t pairCount() const noexcept override { return b_.pairCount; }

 private:
  double backoff(std::uint64_t row) const noexcept {
    if (b_.backoffAt < 0 || row >= static_cast<std::uint64_t>(b_.rowCount)) return 0.0;
    return dequantize(loadI16(b_.bytes.base + b_.backoffAt + 2 * row));
  }
  double valueAt(std::uint64_t index) const noexcept;
  double scanCeiling(std::uint64_t row) const;
  // The index of the pair's value in the values region, when stored.
  std::optional<std::uint64_t> search(std::uint64_t row, std::uint64_t target) const;

  WordAssociationModel::Blob b_;
  // Each row's ceiling, kept once scanned: every search asks it again for
  // the same words, and long rows cost a scan each time. NaN until then.
  // Concurrent fills write the same value.
  std::unique_ptr<std::atomic<double>[]> ceilings_;
  // Recent lookups of a version 2 file, each slot one word: the row and the
  // target (24 bits each), the value's codebook index or "no pair" (9
  // bits), and a bit saying the slot is filled. A conversion asks the same
  // pairs again at every key (the sentence grows by a key and is searched
  // anew), and a hit saves a binary search over a row of up to thousands
  // of 3-byte targets. Threads may race on a slot: each writes and reads a
  // whole word, so a reader sees one lookup's answer or a miss.
  static constexpr std::size_t kPairSlots = std::size_t{1} << 16;
  std::unique_ptr<std::atomic<std::uint64_t>[]> recent_;
};

}  // namespace brevanto
