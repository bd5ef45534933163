#pragma once

// Lane helpers shared by the AVX-512 and the VNNI kernels.

#include <immintrin.h>

#include <cstdint>

namespace brevanto::llm::kernels {

// The weight scales of a 16-word block's lanes: the one group it lies in,
// or, when it holds two groups, the first for lanes 0–7 and the second for
// lanes 8–15.
__attribute__((target("avx512f"))) inline __m512 blockScales(const float* scales, bool split, std::int64_t group) {
  if (split) return _mm512_mask_mov_ps(_mm512_set1_ps(scales[group]), 0xff00, _mm512_set1_ps(scales[group + 1]));
  return _mm512_set1_ps(scales[group]);
}

// One output: the lanes' sum plus the bias half, Σ bias_g · Σ inputs of g,
// sixteen groups to a vector.
__attribute__((target("avx512f"))) inline float finishOutput(__m512 total, const float* biases, const float* xsum,
                                                             std::int64_t groups) {
  std::int64_t g = 0;
  for (; g + 16 <= groups; g += 16) total = _mm512_fmadd_ps(_mm512_loadu_ps(biases + g), _mm512_loadu_ps(xsum + g), total);
  float biasTerm = 0.0f;
  for (; g < groups; ++g) biasTerm += biases[g] * xsum[g];
  return _mm512_reduce_add_ps(total) + biasTerm;
}

}  // namespace brevanto::llm::kernels
