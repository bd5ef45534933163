#pragma once

// The fixed combination of a rounding kernel's output from its groups'
// integer dots (see KernelPaths.h), for the fused AVX2 and VNNI kernels,
// inlined into both.

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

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

}  // namespace brevanto::llm::kernels
