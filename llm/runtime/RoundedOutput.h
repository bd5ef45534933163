#pragma once

// The fixed combination of a rounding kernel's output from its groups'
// integer dots (see KernelPaths.h), for the fused AVX2 and VNNI kernels,
// inlined into both: an output at a time, or eight at once in lanes.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "llm/runtime/KernelPaths.h"

namespace brevanto::llm::kernels {

// ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)) of the eight lanes.
__attribute__((target("avx2,fma"), always_inline)) inline float horizontalSum(__m256 v) {
  __m128 low = _mm256_castps256_ps128(v);
  const __m128 high = _mm256_extractf128_ps(v, 1);
  low = _mm_add_ps(low, high);
  __m128 shuffled = _mm_movehdup_ps(low);
  __m128 sums = _mm_add_ps(low, shuffled);
  shuffled = _mm_movehl_ps(shuffled, sums);
  sums = _mm_add_ss(sums, shuffled);
  return _mm_cvtss_f32(sums);
}

// Lanes below `count` set.
__attribute__((target("avx2"), always_inline)) inline __m256i firstLanes(std::int64_t count) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(count)),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256 loadEight(const float* values, std::int64_t n) {
  return n >= 8 ? _mm256_loadu_ps(values) : _mm256_maskload_ps(values, firstLanes(n));
}

// Lane k: the sum of the eight 32-bit parts of parts[k].
__attribute__((target("avx2"), always_inline)) inline __m256i laneDots(const __m256i* parts) {
  // Pairs, then quarters: lane k of each half holds part k's half-sum.
  const __m256i low = _mm256_hadd_epi32(_mm256_hadd_epi32(parts[0], parts[1]), _mm256_hadd_epi32(parts[2], parts[3]));
  const __m256i high = _mm256_hadd_epi32(_mm256_hadd_epi32(parts[4], parts[5]), _mm256_hadd_epi32(parts[6], parts[7]));
  return _mm256_add_epi32(_mm256_permute2x128_si256(low, high, 0x20), _mm256_permute2x128_si256(low, high, 0x31));
}

// Eight groups' dots from their eight 32-bit parts each ([8][8] from
// `partials`; only the first `count` are read, the rest are zero).
__attribute__((target("avx2"), always_inline)) inline __m256i groupDots(const std::int32_t* partials,
                                                                       std::int64_t count) {
  __m256i parts[8];
  for (int k = 0; k < 8; ++k) {
    parts[k] = k < count ? _mm256_load_si256(reinterpret_cast<const __m256i*>(partials + 8 * k)) : _mm256_setzero_si256();
  }
  return laneDots(parts);
}

// The same order as horizontalSum, lane by lane over eight sets of lanes:
// set j holds groups j, j + 8, … of the output in each lane.
__attribute__((target("avx2"), always_inline)) inline __m256 sumLanesInOrder(const __m256* lanes) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(lanes[0], lanes[4]), _mm256_add_ps(lanes[1], lanes[5])),
                       _mm256_add_ps(_mm256_add_ps(lanes[2], lanes[6]), _mm256_add_ps(lanes[3], lanes[7])));
}

// One output from its row's widened scales and biases, its groups' parts
// ([groups rounded up to 8][8]) and its input row's steps and sums.
__attribute__((target("avx2,fma"), always_inline)) inline float roundedOutput(const float* scales, const float* biases,
                                                                             std::int64_t groups,
                                                                             const std::int32_t* partials,
                                                                             const float* steps, const float* sums) {
  __m256 products = _mm256_setzero_ps();
  __m256 biasTerms = _mm256_setzero_ps();
  for (std::int64_t g0 = 0; g0 < groups; g0 += 8) {
    const std::int64_t count = std::min<std::int64_t>(8, groups - g0);
    const __m256 dots = _mm256_cvtepi32_ps(groupDots(partials + g0 * 8, count));
    const __m256 factors = _mm256_mul_ps(loadEight(scales + g0, count), loadEight(steps + g0, count));
    products = _mm256_fmadd_ps(dots, factors, products);
    biasTerms = _mm256_fmadd_ps(loadEight(biases + g0, count), loadEight(sums + g0, count), biasTerms);
  }
  return horizontalSum(products) + horizontalSum(biasTerms);
}

// out[g · 8 + lane] = from[(lane / Rows) · groups + g] widened: a pass's
// 16-bit scales or biases ([rows][groups]) spread over the lanes of
// LaneCombination, eight groups at a time through a transposition in
// registers, widened as widenHalvesAvx2 does.
template <int Rows>
__attribute__((target("avx2,fma,f16c"))) void spreadHalvesOverLanes(const std::uint16_t* from, ScaleFormat format,
                                                                   std::int64_t groups, float* out) {
  for (std::int64_t g0 = 0; g0 < groups; g0 += 8) {
    const std::int64_t count = std::min<std::int64_t>(8, groups - g0);
    __m128i a[8];
    for (int lane = 0; lane < 8; ++lane) {
      const std::uint16_t* row = from + lane / Rows * groups + g0;
      if (count == 8) {
        a[lane] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
      } else {
        alignas(16) std::uint16_t part[8] = {};
        std::copy(row, row + count, part);
        a[lane] = _mm_load_si128(reinterpret_cast<const __m128i*>(part));
      }
    }
    __m128i t[8];
    for (int k = 0; k < 4; ++k) {
      t[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);
      t[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);
    }
    // u[4h + c]: columns 2c and 2c + 1 of lanes 4h … 4h + 3.
    __m128i u[8];
    for (int h = 0; h < 2; ++h) {
      u[4 * h] = _mm_unpacklo_epi32(t[4 * h], t[4 * h + 2]);
      u[4 * h + 1] = _mm_unpackhi_epi32(t[4 * h], t[4 * h + 2]);
      u[4 * h + 2] = _mm_unpacklo_epi32(t[4 * h + 1], t[4 * h + 3]);
      u[4 * h + 3] = _mm_unpackhi_epi32(t[4 * h + 1], t[4 * h + 3]);
    }
    for (int k = 0; k < count; ++k) {
      const __m128i column = k % 2 == 0 ? _mm_unpacklo_epi64(u[k / 2], u[k / 2 + 4])
                                        : _mm_unpackhi_epi64(u[k / 2], u[k / 2 + 4]);
      const __m256 wide = format == ScaleFormat::float16
                              ? _mm256_cvtph_ps(column)
                              : _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(column), 16));
      _mm256_store_ps(out + (g0 + k) * 8, wide);
    }
  }
}

// The combination of eight outputs at once, one in each lane: `Rows` input
// rows against 8 / `Rows` weight rows, lane j · Rows + i holding weight row
// j against input row i. Eight sets of lanes of the products and of the
// bias terms, set j for groups j, j + 8, …, give each lane the order of
// roundedOutput without summing any output on its own.
template <int Rows>
struct LaneCombination {
  static constexpr int ways = 8 / Rows;
  // Per group, eight lanes each: the input rows' steps and sums, then the
  // pass's scales and biases (the thread's own buffers).
  float* stepLanes;
  float* sumLanes;
  float* scaleLanes;
  float* biasLanes;
  std::int64_t groups;
  __m256 products[8];
  __m256 biases[8];

  __attribute__((target("avx2,fma"), always_inline)) LaneCombination(const RoundingInputs& in,
                                                                     std::int64_t rowBlock)
      : groups(in.weight->groupsPerRow()) {
    thread_local AlignedVector<float> lanes;
    lanes.resize(static_cast<std::size_t>(groups * 32));
    stepLanes = lanes.data();
    sumLanes = stepLanes + groups * 8;
    scaleLanes = sumLanes + groups * 8;
    biasLanes = scaleLanes + groups * 8;
    for (std::int64_t g = 0; g < groups; ++g) {
      for (int lane = 0; lane < 8; ++lane) {
        const std::int64_t at = (rowBlock + lane % Rows) * groups + g;
        stepLanes[g * 8 + lane] = in.steps[at];
        sumLanes[g * 8 + lane] = in.xsum[at];
      }
    }
  }

  // Before the first pass of the rows r0 … r1 − 1 a thread takes: the
  // first two passes' weights, scales and biases, which no earlier pass
  // fetched ahead, all asked for at once rather than missed one by one.
  __attribute__((always_inline)) void startRows(const QuantizedMatrix& w, std::int64_t r0, std::int64_t r1) const {
    const std::int64_t rows = std::min<std::int64_t>(2 * ways, r1 - r0);
    const auto* bytes = reinterpret_cast<const char*>(w.packed.data() + r0 * w.wordsPerRow());
    const std::int64_t length = rows * w.wordsPerRow() * 4;
    for (std::int64_t at = 0; at < length; at += 64) __builtin_prefetch(bytes + at, 0, 3);
    prefetchGroups(w, r0, rows);
  }

  // The first row of the pass to fetch while the one at r runs: two passes
  // on among the rows [r, r1) the thread took, else none (-1).
  static std::int64_t rowAhead(std::int64_t r, std::int64_t r1) {
    const std::int64_t ahead = r + 2 * ways;
    return ahead + ways <= r1 ? ahead : -1;
  }

  // Weight rows r … r + ways − 1, with the pass at `ahead` (rowAhead) to fetch.
  __attribute__((target("avx2,fma,f16c"), always_inline)) void startPass(const QuantizedMatrix& w, std::int64_t r,
                                                                       std::int64_t ahead) {
    // The scales and biases are streams of their own beside the weights,
    // as short a pass: fetched two passes ahead, as the weights are.
    if (ahead >= 0) prefetchGroups(w, ahead, ways);
    spreadHalvesOverLanes<Rows>(w.scaleBits.data() + r * groups, w.scaleFormat, groups, scaleLanes);
    spreadHalvesOverLanes<Rows>(w.biasBits.data() + r * groups, w.scaleFormat, groups, biasLanes);
    for (int j = 0; j < 8; ++j) products[j] = biases[j] = _mm256_setzero_ps();
  }

  __attribute__((always_inline)) void prefetchGroups(const QuantizedMatrix& w, std::int64_t r,
                                                     std::int64_t rows) const {
    const std::int64_t first = r * groups;
    const std::int64_t count = rows * groups;
    for (std::int64_t at = 0; at < count + 31; at += 32) {
      const std::int64_t last = first + std::min(at, count - 1);
      __builtin_prefetch(w.scaleBits.data() + last, 0, 3);
      __builtin_prefetch(w.biasBits.data() + last, 0, 3);
    }
  }

  // Group g's dots, groups in increasing order.
  __attribute__((target("avx2,fma"), always_inline)) void add(std::int64_t g, __m256i dots) {
    const __m256 factors = _mm256_mul_ps(_mm256_load_ps(scaleLanes + g * 8), _mm256_load_ps(stepLanes + g * 8));
    const auto set = static_cast<std::size_t>(g % 8);
    products[set] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(dots), factors, products[set]);
    biases[set] = _mm256_fmadd_ps(_mm256_load_ps(biasLanes + g * 8), _mm256_load_ps(sumLanes + g * 8), biases[set]);
  }

  __attribute__((target("avx2,fma"), always_inline)) void store(const RoundingInputs& in, std::int64_t rowBlock, std::int64_t r) {
    const __m256 out = _mm256_add_ps(sumLanesInOrder(products), sumLanesInOrder(biases));
    if constexpr (Rows == 1) {
      _mm256_storeu_ps(in.y + rowBlock * in.yStride + r - in.firstRow, out);
    } else {
      alignas(32) float outputs[8];
      _mm256_store_ps(outputs, out);
      for (int lane = 0; lane < 8; ++lane) {
        in.y[(rowBlock + lane % Rows) * in.yStride + r + lane / Rows - in.firstRow] = outputs[lane];
      }
    }
  }
};

}  // namespace brevanto::llm::kernels
