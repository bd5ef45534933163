/*
 * Serializes word-association data to bytes in memory, in a plain layout (version 1) or a compact
 * one (version 2) that replaces each pair value with a one-byte index into a table of 256 floats.
 * Both writers first pass the source through `arrange`, which validates, sorts and indexes the
 * pairs, and only then emit the header, the words and the parallel per-pair arrays. The table is
 * either supplied by the caller or clustered from the pair values by `buildCodebook`. Bad input
 * throws before any byte is written.
 */
#include "core/lexicon/AssociationWriter.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/lexicon/ByteWriter.h"

namespace brevanto {

namespace {

// An index into the codebook is stored in one byte, so 256 entries is the most it can address.
constexpr std::size_t kCodebookSize = 256;
constexpr std::uint32_t kMaxNextID24 = 0xFFFFFFu;
// Bounds the clustering time; if the runs are still moving after this many rounds, the last
// centroids are used as they are.
constexpr int kMaxLloydIterations = 100;

[[noreturn]] void reject(const std::string& why) {
  throw std::invalid_argument("association writer: " + why);
}

// Clamping comes before the cast because converting an out-of-range double to int16_t is
// undefined. 0.5 becomes 128, and 200.0 scales to 51200 and is stored as 32767. Callers must have
// ruled out NaN, which the clamp would let through.
std::int16_t quantize(double value) {
  const double scaled = std::clamp(value * 256.0, -32768.0, 32767.0);
  return static_cast<std::int16_t>(std::round(scaled));
}

// The pairs in (from, to) order with the row offsets over them, after the
// checks shared by both versions. `isTarget` says which identifiers a pair
// may point to.
struct Rows {
  std::vector<AssociationPair> pairs;
  std::vector<std::uint32_t> starts;  // rowCount + 1 entries
};

// Works on a copy, so the caller's pairs keep their order. All range checks come before the
// counting below, which uses `from` as an array index.
template <typename IsTarget>
Rows arrange(const AssociationSource& source, std::uint64_t rowCount, IsTarget isTarget) {
  if (source.words.size() > std::numeric_limits<std::uint32_t>::max()) reject("too many words");
  if (source.pairs.size() > std::numeric_limits<std::uint32_t>::max()) reject("too many pairs");
  for (const std::string& word : source.words) {
    if (word.size() > 255) reject("word longer than 255 bytes");
  }
  for (const AssociationPair& pair : source.pairs) {
    if (!std::isfinite(pair.value)) reject("non-finite pair value");
    if (pair.from >= rowCount) reject("pair source out of range");
    if (!isTarget(pair.to)) reject("pair target out of range");
  }

  Rows rows;
  rows.pairs = source.pairs;
  std::sort(rows.pairs.begin(), rows.pairs.end(),
            [](const AssociationPair& a, const AssociationPair& b) {
              return std::pair(a.from, a.to) < std::pair(b.from, b.to);
            });
  // Sorting has put equal (from, to) pairs side by side, so comparing neighbours finds every
  // duplicate.
  const auto duplicate = std::adjacent_find(rows.pairs.begin(), rows.pairs.end(),
                                            [](const AssociationPair& a, const AssociationPair& b) {
                                              return a.from == b.from && a.to == b.to;
                                            });
  if (duplicate != rows.pairs.end()) reject("duplicate pair");

  // Counts each row's pairs one slot to the right, then sums, so row r occupies starts[r] up to
  // starts[r + 1]. With three rows and pairs from rows 0, 0 and 2, the counts 0,2,0,1 become
  // 0,2,2,3, and row 1 is empty. The size_t addition keeps `from + 1` from wrapping at 32 bits.
  rows.starts.assign(static_cast<std::size_t>(rowCount) + 1, 0);
  for (const AssociationPair& pair : rows.pairs) ++rows.starts[pair.from + std::size_t{1}];
  for (std::size_t r = 1; r < rows.starts.size(); ++r) rows.starts[r] += rows.starts[r - 1];
  return rows;
}

// Call after `arrange`: the casts to 32 bits lose nothing only because it has rejected larger word
// and pair counts.
void writeHeaderAndWords(ByteWriter& out, std::uint16_t version, const AssociationSource& source,
                         std::size_t pairCount) {
  out.raw(std::string_view("BVXP"));
  out.u16(version);
  out.u16(0);
  out.u32(static_cast<std::uint32_t>(source.words.size()));
  out.u32(static_cast<std::uint32_t>(pairCount));
  out.u64(source.tokenTotal);
  for (const std::string& word : source.words) out.shortString(word);
}

// Nearest codebook entry of a value, ties to the lower index.
class NearestEntry {
 public:
  // Keeps each value's original index through the sort, so the codebook may come in any order.
  // Repeated padding values collapse to their first position and their later indices are never
  // chosen.
  explicit NearestEntry(std::span<const float> codebook) {
    for (std::size_t i = 0; i < codebook.size(); ++i) {
      entries_.emplace_back(static_cast<double>(codebook[i]), static_cast<std::uint8_t>(i));
    }
    // By value, then index; of equal values only the lowest index stays.
    std::sort(entries_.begin(), entries_.end());
    entries_.erase(std::unique(entries_.begin(), entries_.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   entries_.end());
  }

  // Needs at least one entry. Values outside the codebook's range take the nearest end; otherwise
  // the two neighbours are compared. With entries 0.0 and 1.0 at indices 0 and 1, 0.4 gives 0, 0.7
  // gives 1, and the tie at 0.5 gives 0.
  std::uint8_t operator()(double value) const {
    const auto above =
        std::lower_bound(entries_.begin(), entries_.end(), value,
                         [](const auto& entry, double v) { return entry.first < v; });
    if (above == entries_.end()) return entries_.back().second;
    if (above == entries_.begin()) return above->second;
    const auto below = above - 1;
    const double down = value - below->first;
    const double up = above->first - value;
    if (down < up) return below->second;
    if (up < down) return above->second;
    return std::min(below->second, above->second);
  }

 private:
  std::vector<std::pair<double, std::uint8_t>> entries_;
};

}  // namespace

// Rows and targets are both plain word identifiers here, so one bound serves for both. Targets and
// values go out as separate arrays in the same pair order, which is what lets one offset address
// both.
std::vector<std::uint8_t> writeAssociationV1(const AssociationSource& source) {
  const std::uint64_t wordCount = source.words.size();
  const Rows rows =
      arrange(source, wordCount, [wordCount](std::uint32_t to) { return to < wordCount; });

  ByteWriter out;
  writeHeaderAndWords(out, 1, source, rows.pairs.size());
  for (const std::uint32_t start : rows.starts) out.u32(start);
  for (const AssociationPair& pair : rows.pairs) out.u32(pair.to);
  for (const AssociationPair& pair : rows.pairs) out.i16(quantize(pair.value));
  return std::move(out).take();
}

std::vector<float> buildCodebook(std::span<const double> values, std::size_t size) {
  if (size == 0) reject("codebook size 0");
  for (const double v : values) {
    if (!std::isfinite(v)) reject("non-finite codebook input");
  }
  // Duplicates stay in `sorted`, so frequent values weigh more in the quantiles and means;
  // `distinct` only serves to keep the starting centroids apart.
  std::vector<double> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> distinct;
  std::unique_copy(sorted.begin(), sorted.end(), std::back_inserter(distinct));

  std::vector<double> centroids;
  if (distinct.size() <= size) {
    centroids = distinct;
  } else {
    // Start at the quantiles, nudged onto distinct values so that no two
    // centroids begin equal and every one can still own a value.
    const std::size_t n = sorted.size();
    const std::size_t m = distinct.size();
    centroids.resize(size);
    std::size_t previous = 0;
    for (std::size_t k = 0; k < size; ++k) {
      // q = floor((2k + 1) * n / (2 * size)), split so the product cannot overflow.
      const std::size_t a = 2 * k + 1;
      const std::size_t d = 2 * size;
      // Since a < d, q stays below n. For n = 10 and size 2, d is 4 and q comes out as 2 and then
      // 7.
      const std::size_t q = a * (n / d) + a * (n % d) / d;
      std::size_t t = static_cast<std::size_t>(
          std::lower_bound(distinct.begin(), distinct.end(), sorted[q]) - distinct.begin());
      // Moves past the previous pick when a frequent value spans several quantiles; the cap on the
      // next line leaves one distinct value for each centroid still to place. For seven 1s, a 2
      // and a 3 with size 2, both quantiles land on 1, so the second centroid moves on to 2.
      if (k > 0) t = std::max(t, previous + 1);
      t = std::min(t, m - size + k);
      centroids[k] = distinct[t];
      previous = t;
    }

    // Lloyd iterations. In one dimension each cluster is a run of the sorted
    // values, so an assignment is the run starts; stop once they hold still.
    std::vector<std::size_t> starts;
    // next[c] is where cluster c begins and next[size] is n. A value midway between two centroids
    // stays with the lower one, and clusters that no value reaches begin at n, which makes them
    // empty.
    std::vector<std::size_t> next(size + 1);
    for (int iteration = 0; iteration < kMaxLloydIterations; ++iteration) {
      std::size_t k = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = sorted[i];
        while (k + 1 < size && x - centroids[k] > centroids[k + 1] - x) next[++k] = i;
      }
      while (k + 1 <= size) next[++k] = n;
      next[0] = 0;
      // `starts` is empty in the first round, so this cannot match before the means have been
      // computed once.
      if (next == starts) break;
      starts = next;
      for (std::size_t c = 0; c < size; ++c) {
        if (starts[c] == starts[c + 1]) continue;  // an empty cluster keeps its centroid
        // Offsets from the run's first value keep a run of equal values exact.
        const double first = sorted[starts[c]];
        double sum = 0.0;
        for (std::size_t i = starts[c]; i < starts[c + 1]; ++i) sum += sorted[i] - first;
        centroids[c] = first + sum / static_cast<double>(starts[c + 1] - starts[c]);
      }
    }
  }

  std::vector<float> codebook;
  codebook.reserve(size);
  // A finite double can exceed the float range; clamping keeps the entry finite, as the version 2
  // writer requires.
  constexpr double kFloatMax = static_cast<double>(std::numeric_limits<float>::max());
  for (const double c : centroids)
    codebook.push_back(static_cast<float>(std::clamp(c, -kFloatMax, kFloatMax)));
  std::sort(codebook.begin(), codebook.end());
  // Without input values there is nothing to repeat, so the table is filled with zeros.
  const float pad = codebook.empty() ? 0.0f : codebook.back();
  codebook.resize(size, pad);
  return codebook;
}

std::vector<std::uint8_t> writeAssociationV2(const AssociationSource& source,
                                             std::span<const float> codebook) {
  if (codebook.empty() || codebook.size() > kCodebookSize)
    reject("codebook must hold 1 to 256 entries");
  for (const float c : codebook) {
    if (!std::isfinite(c)) reject("non-finite codebook entry");
  }
  const std::uint64_t wordCount = source.words.size();
  const std::uint64_t rowCount = wordCount + 1;
  // The end identifier equals the row count, but identifier wordCount itself is the start row and
  // is refused as a target. With three words, rows are 0 to 3 and targets are 0 to 2 or 4.
  const std::uint64_t endID = wordCount + 1;
  const Rows rows = arrange(source, rowCount, [wordCount, endID](std::uint32_t to) {
    return to < wordCount || to == endID;
  });
  // Targets take three bytes in this version, so a larger identifier would not fit.
  for (const AssociationPair& pair : rows.pairs) {
    if (pair.to > kMaxNextID24) reject("next identifier above 0xFFFFFF");
  }
  if (source.backoffs.size() > rowCount) reject("more backoffs than rows");
  for (const double b : source.backoffs) {
    if (!std::isfinite(b)) reject("non-finite backoff");
  }

  // The table in the file always has 256 entries; repeating the last one fills it without adding a
  // new value.
  std::vector<float> stored(codebook.begin(), codebook.end());
  stored.resize(kCodebookSize, stored.back());
  const NearestEntry nearest(stored);

  ByteWriter out;
  writeHeaderAndWords(out, 2, source, rows.pairs.size());
  for (const std::uint32_t start : rows.starts) out.u32(start);
  for (const float c : stored) out.f32(c);
  for (const AssociationPair& pair : rows.pairs) out.u24(pair.to);
  for (const AssociationPair& pair : rows.pairs) out.u8(nearest(pair.value));
  // Writes one backoff for every row, the start row included, so a short list still gives a full
  // array.
  for (std::uint64_t r = 0; r < rowCount; ++r) {
    out.i16(r < source.backoffs.size() ? quantize(source.backoffs[static_cast<std::size_t>(r)])
                                       : 0);
  }
  return std::move(out).take();
}

// A non-finite pair value is already rejected while the codebook is built. A source without pairs
// gets an all-zero table, which passes the checks of the other overload.
std::vector<std::uint8_t> writeAssociationV2(const AssociationSource& source) {
  std::vector<double> values;
  values.reserve(source.pairs.size());
  for (const AssociationPair& pair : source.pairs) values.push_back(pair.value);
  const std::vector<float> codebook = buildCodebook(values, kCodebookSize);
  return writeAssociationV2(source, codebook);
}

}  // namespace brevanto
