#include "llm/runtime/KernelPaths.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "llm/runtime/Avx512Lanes.h"
#include "llm/runtime/RoundedOutput.h"

// The target is set after the includes: library code instantiated here keeps
// the baseline instruction set, so nothing of this file runs on a processor
// without AVX-512 VNNI.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vnni,bmi2,avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vnni,bmi2,avx2,fma")
#endif
// GCC 12 reports its own AVX-512 headers' deliberately undefined vectors
// (bug 105593); nothing of ours is uninitialised here.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace brevanto::llm::kernels {

namespace {

// A block is sixteen words, 128 inputs: one group's part, or two groups of
// 64 side by side (lanes 0–7 and 8–15). Each group's dot leaves as eight
// 32-bit parts for the shared combination.
template <int Rows>
__attribute__((target("avx512f,avx512bw,avx512vnni,avx2,fma"))) void fusedVnniRows(const RoundingInputs& in, std::int64_t rowBlock,
                                                                         std::int64_t r0, std::int64_t r1) {
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t paddedGroups = (groups + 7) / 8 * 8;
  const std::int64_t blocks = w.cols / 128;
  const std::int64_t blocksPerGroup = w.groupSize / 128;  // 0: two groups a block
  const std::int64_t streamBytes = w.cols / 2;
  const __m512i nibbles = _mm512_set1_epi8(0x0f);
  const std::int8_t* even[Rows];
  const std::int8_t* odd[Rows];
  for (int i = 0; i < Rows; ++i) {
    even[i] = in.even + (rowBlock + i) * streamBytes;
    odd[i] = in.odd + (rowBlock + i) * streamBytes;
  }
  thread_local AlignedVector<std::int32_t> partialBuffer;
  partialBuffer.resize(static_cast<std::size_t>(Rows * paddedGroups * 8));
  std::int32_t* const partials = partialBuffer.data();  // [Rows][paddedGroups][8]
  thread_local WidenedGroups rowGroups;
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint32_t* words = w.packed.data() + r * w.wordsPerRow();
    __m512i acc[Rows];
    for (int i = 0; i < Rows; ++i) acc[i] = _mm512_setzero_si512();
    for (std::int64_t b = 0; b < blocks; ++b) {
      prefetchWeights(words + prefetchRowsAhead * w.wordsPerRow() + b * 16);
      const __m512i v = _mm512_loadu_si512(words + b * 16);
      const __m512i low = _mm512_and_si512(v, nibbles);
      const __m512i high = _mm512_and_si512(_mm512_srli_epi32(v, 4), nibbles);
      for (int i = 0; i < Rows; ++i) {
        acc[i] = _mm512_dpbusd_epi32(acc[i], low, _mm512_loadu_si512(even[i] + b * 64));
        acc[i] = _mm512_dpbusd_epi32(acc[i], high, _mm512_loadu_si512(odd[i] + b * 64));
      }
      if (blocksPerGroup == 0) {
        for (int i = 0; i < Rows; ++i) {
          _mm512_store_si512(partials + (i * paddedGroups + 2 * b) * 8, acc[i]);
          acc[i] = _mm512_setzero_si512();
        }
      } else if ((b + 1) % blocksPerGroup == 0) {
        const std::int64_t g = b / blocksPerGroup;
        for (int i = 0; i < Rows; ++i) {
          const __m256i folded = _mm256_add_epi32(_mm512_castsi512_si256(acc[i]), _mm512_extracti64x4_epi64(acc[i], 1));
          _mm256_store_si256(reinterpret_cast<__m256i*>(partials + (i * paddedGroups + g) * 8), folded);
          acc[i] = _mm512_setzero_si512();
        }
      }
    }
    rowGroups.widen(w, r, 1);
    for (int i = 0; i < Rows; ++i) {
      const std::int64_t row = rowBlock + i;
      in.y[row * in.yStride + r - in.firstRow] =
          roundedOutput(rowGroups.scales.data(), rowGroups.biases.data(), groups, partials + i * paddedGroups * 8,
                        in.steps + row * groups, in.xsum + row * groups);
    }
  }
}

// Eight outputs a pass in the lanes of one vector (LaneCombination): the
// eight accumulators of a block are one group in each half (groups of 64)
// or two halves of one, summed across in registers. r1 − r0 is a multiple
// of 8 / `Rows`.
template <int Rows>
__attribute__((target("avx512f,avx512bw,avx512vnni,avx2,fma,f16c"))) void fusedVnniLanes(const RoundingInputs& in,
                                                                                         std::int64_t rowBlock,
                                                                                         std::int64_t r0,
                                                                                         std::int64_t r1) {
  constexpr int ways = 8 / Rows;
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t blocks = w.cols / 128;
  const std::int64_t blocksPerGroup = w.groupSize / 128;  // 0: two groups a block
  const std::int64_t streamBytes = w.cols / 2;
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const __m512i nibbles = _mm512_set1_epi8(0x0f);
  const std::int8_t* even[Rows];
  const std::int8_t* odd[Rows];
  for (int i = 0; i < Rows; ++i) {
    even[i] = in.even + (rowBlock + i) * streamBytes;
    odd[i] = in.odd + (rowBlock + i) * streamBytes;
  }
  LaneCombination<Rows> combination(in, rowBlock);
  if (r0 < r1) combination.startRows(w, r0, r1);
  for (std::int64_t r = r0; r < r1; r += ways) {
    const std::uint32_t* words[ways];
    for (int j = 0; j < ways; ++j) words[j] = w.packed.data() + (r + j) * wordsPerRow;
    // Rows past r1 are another thread's, or none.
    const std::int64_t ahead = LaneCombination<Rows>::rowAhead(r, r1);
    const bool fetchAhead = ahead >= 0;
    const std::int64_t prefetchAhead = (ahead - r) * wordsPerRow;
    combination.startPass(w, r, ahead);
    __m512i acc[8];
    for (auto& a : acc) a = _mm512_setzero_si512();
    for (std::int64_t b = 0; b < blocks; ++b) {
      for (int j = 0; j < ways; ++j) {
        if (fetchAhead) prefetchWeights(words[j] + prefetchAhead + b * 16);
        const __m512i v = _mm512_loadu_si512(words[j] + b * 16);
        const __m512i low = _mm512_and_si512(v, nibbles);
        const __m512i high = _mm512_and_si512(_mm512_srli_epi32(v, 4), nibbles);
        for (int i = 0; i < Rows; ++i) {
          acc[j * Rows + i] = _mm512_dpbusd_epi32(acc[j * Rows + i], low, _mm512_loadu_si512(even[i] + b * 64));
          acc[j * Rows + i] = _mm512_dpbusd_epi32(acc[j * Rows + i], high, _mm512_loadu_si512(odd[i] + b * 64));
        }
      }
      __m256i lower[8];
      __m256i upper[8];
      for (int k = 0; k < 8; ++k) {
        lower[k] = _mm512_castsi512_si256(acc[k]);
        upper[k] = _mm512_extracti64x4_epi64(acc[k], 1);
      }
      if (blocksPerGroup == 0) {
        combination.add(2 * b, laneDots(lower));
        combination.add(2 * b + 1, laneDots(upper));
      } else if ((b + 1) % blocksPerGroup == 0) {
        for (int k = 0; k < 8; ++k) lower[k] = _mm256_add_epi32(lower[k], upper[k]);
        combination.add(b / blocksPerGroup, laneDots(lower));
      } else {
        continue;
      }
      for (auto& a : acc) a = _mm512_setzero_si512();
    }
    combination.store(in, rowBlock, r);
  }
}

template <int Rows>
void fusedVnniInputRows(const RoundingInputs& in, std::int64_t rowBlock, std::int64_t r0, std::int64_t r1) {
  // Eight outputs a pass where the input rows divide the lanes; the rest a
  // weight row at a time.
  if constexpr (8 % Rows == 0) {
    constexpr int ways = 8 / Rows;
    const std::int64_t whole = r0 + (r1 - r0) / ways * ways;
    fusedVnniLanes<Rows>(in, rowBlock, r0, whole);
    fusedVnniRows<Rows>(in, rowBlock, whole, r1);
  } else {
    fusedVnniRows<Rows>(in, rowBlock, r0, r1);
  }
}

}  // namespace

void fusedVnni(const RoundingInputs& in, std::int64_t r0, std::int64_t r1) {
  forRowBlocks<4>(in.m, [&](std::int64_t i, auto rows) { fusedVnniInputRows<decltype(rows)::value>(in, i, r0, r1); });
}

bool vnniSuits(const QuantizedMatrix& w) { return roundingSuits(w) && w.cols % 128 == 0; }

namespace {

// A tile of 32 weight rows as a panel of their levels, four columns of a
// row in one 32-bit lane ([cols / 4][32 rows][4 bytes]), with the rows'
// scales and biases per group.
struct VnniPanel {
  std::vector<std::uint8_t, AlignedAllocator<std::uint8_t>> levels;
  std::vector<float, AlignedAllocator<float>> scales;  // groups × 32
  std::vector<float, AlignedAllocator<float>> biases;  // groups × 32
};

// The input rows rounded as for the fused kernels, in column order. Held
// by the calling thread from product to product: a prefill's inputs are
// megabytes, which fresh buffers would zero and fault in every time.
struct RoundedRows {
  AlignedVector<std::int8_t> levels;  // m × cols
  AlignedVector<float> steps;         // m × groups
  AlignedVector<float> sums;          // m × groups: sums of the rounded inputs
};

__attribute__((target("bmi2"))) void fillVnniPanel(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count,
                                                   VnniPanel& panel) {
  const std::int64_t quads = w.cols / 4;
  const std::int64_t groups = w.groupsPerRow();
  panel.levels.resize(static_cast<std::size_t>(quads * panelWidth * 4));
  panel.scales.resize(static_cast<std::size_t>(groups * panelWidth));
  panel.biases.resize(panel.scales.size());
  auto* lanes = reinterpret_cast<std::uint32_t*>(panel.levels.data());
  thread_local WidenedGroups tileGroups;
  tileGroups.widen(w, r0, count);
  for (std::int64_t r = 0; r < panelWidth; ++r) {
    // Rows past the last one repeat it; their outputs are never stored.
    const std::int64_t source = r0 + std::min<std::int64_t>(r, count - 1);
    const std::uint32_t* words = w.packed.data() + source * w.wordsPerRow();
    for (std::int64_t k = 0; k < w.cols / 8; ++k) {
      const std::uint64_t bytes = _pdep_u64(words[k], 0x0f0f0f0f0f0f0f0fULL);
      lanes[(2 * k) * panelWidth + r] = static_cast<std::uint32_t>(bytes);
      lanes[(2 * k + 1) * panelWidth + r] = static_cast<std::uint32_t>(bytes >> 32);
    }
    for (std::int64_t g = 0; g < groups; ++g) {
      const auto index = static_cast<std::size_t>((source - r0) * groups + g);
      panel.scales[static_cast<std::size_t>(g * panelWidth + r)] = tileGroups.scales[index];
      panel.biases[static_cast<std::size_t>(g * panelWidth + r)] = tileGroups.biases[index];
    }
  }
}


const RoundedRows& roundRows(const QuantizedMatrix& w, const float* x, std::int64_t m, ComputePool* pool) {
  const std::int64_t groups = w.groupsPerRow();
  thread_local RoundedRows held;
  // The calling thread's; the pool's threads write into it through this.
  RoundedRows& out = held;
  out.levels.resize(static_cast<std::size_t>(m * w.cols));
  out.steps.resize(static_cast<std::size_t>(m * groups));
  out.sums.resize(out.steps.size());
  // Groups are a multiple of 64 wide (vnniSuits). The operands of the
  // maximum ignore a NaN, as std::max does; the division and the rounding
  // to nearest even are nearbyint(x / step), as the fused kernels round.
  runOn(pool, m, 8, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      for (std::int64_t g = 0; g < groups; ++g) {
        const float* values = x + i * w.cols + g * w.groupSize;
        __m512 peaks = _mm512_setzero_ps();
        for (int j = 0; j < w.groupSize; j += 16) {
          peaks = _mm512_max_ps(_mm512_abs_ps(_mm512_loadu_ps(values + j)), peaks);
        }
        const float step = _mm512_reduce_max_ps(peaks) / 127.0f;
        out.steps[static_cast<std::size_t>(i * groups + g)] = step;
        std::int8_t* levels = out.levels.data() + i * w.cols + g * w.groupSize;
        __m512i total = _mm512_setzero_si512();
        const __m512 divisor = _mm512_set1_ps(step);
        for (int j = 0; j < w.groupSize; j += 16) {
          const __m512i rounded = step > 0.0f ? _mm512_cvtps_epi32(_mm512_div_ps(_mm512_loadu_ps(values + j), divisor))
                                              : _mm512_setzero_si512();
          total = _mm512_add_epi32(total, rounded);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(levels + j), _mm512_cvtsepi32_epi8(rounded));
        }
        // The bias half sees the same rounded inputs as the integer half, so
        // the product is exact for them and only the rounding itself errs.
        out.sums[static_cast<std::size_t>(i * groups + g)] =
            static_cast<float>(_mm512_reduce_add_epi32(total)) * step;
      }
    }
  });
  return out;
}

__attribute__((target("avx512f"))) inline __m512 sumLanesInOrder(const __m512* lanes) {
  return _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(lanes[0], lanes[4]), _mm512_add_ps(lanes[1], lanes[5])),
                       _mm512_add_ps(_mm512_add_ps(lanes[2], lanes[6]), _mm512_add_ps(lanes[3], lanes[7])));
}

// The shared combination with a weight row in each lane (two vectors of
// sixteen): eight sets of lanes, one for each group lane j (groups j,
// j + 8, …), of the products and of the bias terms.
struct LaneSums {
  __m512 products[2][8];
  __m512 biases[2][8];
};

template <int Rows>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void vnniPanelProduct(const VnniPanel& panel,
                                                                            const QuantizedMatrix& w,
                                                                            const RoundedRows& in, std::int64_t i0,
                                                                            float* y, std::int64_t yStride,
                                                                            __mmask16 low, __mmask16 high) {
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t quadsPerGroup = w.groupSize / 4;
  LaneSums sums[Rows];
  for (auto& s : sums) {
    for (int h = 0; h < 2; ++h) {
      for (int j = 0; j < 8; ++j) s.products[h][j] = s.biases[h][j] = _mm512_setzero_ps();
    }
  }
  const auto* lanes = reinterpret_cast<const std::int32_t*>(panel.levels.data());
  for (std::int64_t g = 0; g < groups; ++g) {
    __m512i acc0[Rows];
    __m512i acc1[Rows];
    for (int i = 0; i < Rows; ++i) {
      acc0[i] = _mm512_setzero_si512();
      acc1[i] = _mm512_setzero_si512();
    }
    for (std::int64_t q = g * quadsPerGroup; q < (g + 1) * quadsPerGroup; ++q) {
      const __m512i b0 = _mm512_load_si512(lanes + q * panelWidth);
      const __m512i b1 = _mm512_load_si512(lanes + q * panelWidth + 16);
      for (int i = 0; i < Rows; ++i) {
        std::int32_t four;
        std::memcpy(&four, in.levels.data() + (i0 + i) * w.cols + q * 4, sizeof four);
        const __m512i a = _mm512_set1_epi32(four);
        acc0[i] = _mm512_dpbusd_epi32(acc0[i], b0, a);
        acc1[i] = _mm512_dpbusd_epi32(acc1[i], b1, a);
      }
    }
    const __m512 scale0 = _mm512_load_ps(panel.scales.data() + g * panelWidth);
    const __m512 scale1 = _mm512_load_ps(panel.scales.data() + g * panelWidth + 16);
    const __m512 bias0 = _mm512_load_ps(panel.biases.data() + g * panelWidth);
    const __m512 bias1 = _mm512_load_ps(panel.biases.data() + g * panelWidth + 16);
    const auto lane = static_cast<std::size_t>(g % 8);
    for (int i = 0; i < Rows; ++i) {
      const auto at = static_cast<std::size_t>((i0 + i) * groups + g);
      const __m512 step = _mm512_set1_ps(in.steps[at]);
      const __m512 sum = _mm512_set1_ps(in.sums[at]);
      LaneSums& s = sums[i];
      s.products[0][lane] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc0[i]), _mm512_mul_ps(scale0, step), s.products[0][lane]);
      s.products[1][lane] = _mm512_fmadd_ps(_mm512_cvtepi32_ps(acc1[i]), _mm512_mul_ps(scale1, step), s.products[1][lane]);
      s.biases[0][lane] = _mm512_fmadd_ps(bias0, sum, s.biases[0][lane]);
      s.biases[1][lane] = _mm512_fmadd_ps(bias1, sum, s.biases[1][lane]);
    }
  }
  for (int i = 0; i < Rows; ++i) {
    const LaneSums& s = sums[i];
    _mm512_mask_storeu_ps(y + i * yStride, low,
                          _mm512_add_ps(sumLanesInOrder(s.products[0]), sumLanesInOrder(s.biases[0])));
    _mm512_mask_storeu_ps(y + i * yStride + 16, high,
                          _mm512_add_ps(sumLanesInOrder(s.products[1]), sumLanesInOrder(s.biases[1])));
  }
}

void vnniTile(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count, const RoundedRows& in, std::int64_t m,
              float* y, std::int64_t yStride, VnniPanel& panel) {
  fillVnniPanel(w, r0, count, panel);
  const auto low = static_cast<__mmask16>(count >= 16 ? 0xffff : (1u << count) - 1u);
  const auto high = static_cast<__mmask16>(count <= 16 ? 0 : count >= 32 ? 0xffff : (1u << (count - 16)) - 1u);
  forRowBlocks<4>(m, [&](std::int64_t i, auto rows) {
    vnniPanelProduct<decltype(rows)::value>(panel, w, in, i, y + i * yStride, yStride, low, high);
  });
}

}  // namespace

bool vnniPanelSuits(const QuantizedMatrix& w) { return roundingSuits(w); }

void vnniPanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool) {
  const RoundedRows& in = roundRows(w, x, m, pool);
  overPanelTiles(w.rows, pool, [&](std::int64_t r0, std::int64_t count) {
    thread_local VnniPanel panel;
    vnniTile(w, r0, count, in, m, y + r0, w.rows, panel);
  });
}

}  // namespace brevanto::llm::kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
