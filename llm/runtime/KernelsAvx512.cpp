#include "llm/runtime/KernelPaths.h"

#include <immintrin.h>

#include <algorithm>

#include "llm/runtime/Avx512Lanes.h"

// The target is set after the includes: library code instantiated here keeps
// the baseline instruction set, so nothing of this file runs on a processor
// without AVX-512.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif
// GCC 12 reports its own AVX-512 headers' deliberately undefined vectors
// (bug 105593); nothing of ours is uninitialised here.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace brevanto::llm::kernels {

namespace {

// The lowest level of each lane as a float. A 4-bit level indexes a table
// of the 16 levels (the permute reads only an index's low 4 bits): one
// instruction for the mask and the conversion.
template <int Bits>
__attribute__((target("avx512f"))) inline __m512 lowLevels(__m512i v, __m512i mask, __m512 levels) {
  if constexpr (Bits == 4) {
    return _mm512_permutexvar_ps(v, levels);
  } else {
    return _mm512_cvtepi32_ps(_mm512_and_si512(v, mask));
  }
}

// The same over sixteen words: 128 four-bit or 64 eight-bit inputs. A block
// holds whole groups, or two groups side by side (lanes 0–7 and 8–15) when
// a group is half a block; each block's sum is scaled on its own.
//
// One input row leaves little to overlap: a block's eight products form one
// chain of dependent multiply-adds, and the core would wait on their
// latency. So few rows run two blocks at a time, each in two chains (even
// and odd levels of the word), four chains a row: about a third more weights
// a cycle at one row than one chain a block.
template <int Bits, int Rows>
__attribute__((target("avx512f"))) void fusedAvx512Rows(const FusedInputs& in, std::int64_t rowBlock,
                                                       std::int64_t r0, std::int64_t r1) {
  constexpr int perWord = 32 / Bits;
  constexpr int perBlock = 16 * perWord;
  constexpr bool paired = Rows <= 2;
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const bool split = w.groupSize * 2 == perBlock;
  const std::int64_t blocks = w.cols / perBlock;
  const __m512i mask = _mm512_set1_epi32((1 << Bits) - 1);
  const __m512 levels = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  auto groupOf = [&](std::int64_t block) { return split ? 2 * block : block * perBlock / w.groupSize; };
  const float* xp[Rows];
  const float* xsum[Rows];
  for (int i = 0; i < Rows; ++i) {
    xp[i] = in.xp + (rowBlock + i) * w.cols;
    xsum[i] = in.xsum + (rowBlock + i) * groups;
  }
  thread_local WidenedGroups rowGroups;
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint32_t* words = w.packed.data() + r * w.wordsPerRow();
    rowGroups.widen(w, r, 1);
    const float* scales = rowGroups.scales.data();
    const float* biases = rowGroups.biases.data();
    __m512 total[Rows];
    for (int i = 0; i < Rows; ++i) total[i] = _mm512_setzero_ps();
    std::int64_t block = 0;
    if constexpr (paired) {
      __m512 second[Rows];
      for (int i = 0; i < Rows; ++i) second[i] = _mm512_setzero_ps();
      for (; block + 2 <= blocks; block += 2) {
        prefetchWeights(words + prefetchRowsAhead * w.wordsPerRow() + block * 16);
        prefetchWeights(words + prefetchRowsAhead * w.wordsPerRow() + block * 16 + 16);
        __m512i v = _mm512_loadu_si512(words + block * 16);
        __m512i u = _mm512_loadu_si512(words + block * 16 + 16);
        __m512 a0[Rows], a1[Rows], c0[Rows], c1[Rows];
        for (int i = 0; i < Rows; ++i) a0[i] = a1[i] = c0[i] = c1[i] = _mm512_setzero_ps();
        for (int k = 0; k < perWord; k += 2) {
          const __m512 qv0 = lowLevels<Bits>(v, mask, levels);
          const __m512 qu0 = lowLevels<Bits>(u, mask, levels);
          const __m512 qv1 = lowLevels<Bits>(_mm512_srli_epi32(v, Bits), mask, levels);
          const __m512 qu1 = lowLevels<Bits>(_mm512_srli_epi32(u, Bits), mask, levels);
          for (int i = 0; i < Rows; ++i) {
            const float* x0 = xp[i] + block * perBlock + k * 16;
            const float* x1 = x0 + perBlock;
            a0[i] = _mm512_fmadd_ps(qv0, _mm512_loadu_ps(x0), a0[i]);
            c0[i] = _mm512_fmadd_ps(qu0, _mm512_loadu_ps(x1), c0[i]);
            a1[i] = _mm512_fmadd_ps(qv1, _mm512_loadu_ps(x0 + 16), a1[i]);
            c1[i] = _mm512_fmadd_ps(qu1, _mm512_loadu_ps(x1 + 16), c1[i]);
          }
          v = _mm512_srli_epi32(v, 2 * Bits);
          u = _mm512_srli_epi32(u, 2 * Bits);
        }
        const __m512 scale0 = blockScales(scales, split, groupOf(block));
        const __m512 scale1 = blockScales(scales, split, groupOf(block + 1));
        for (int i = 0; i < Rows; ++i) {
          total[i] = _mm512_fmadd_ps(_mm512_add_ps(a0[i], a1[i]), scale0, total[i]);
          second[i] = _mm512_fmadd_ps(_mm512_add_ps(c0[i], c1[i]), scale1, second[i]);
        }
      }
      for (int i = 0; i < Rows; ++i) total[i] = _mm512_add_ps(total[i], second[i]);
    }
    for (; block < blocks; ++block) {
      prefetchWeights(words + prefetchRowsAhead * w.wordsPerRow() + block * 16);
      __m512i v = _mm512_loadu_si512(words + block * 16);
      __m512 acc[Rows];
      for (int i = 0; i < Rows; ++i) acc[i] = _mm512_setzero_ps();
      for (int k = 0; k < perWord; ++k) {
        const __m512 q = lowLevels<Bits>(v, mask, levels);
        for (int i = 0; i < Rows; ++i) {
          acc[i] = _mm512_fmadd_ps(q, _mm512_loadu_ps(xp[i] + block * perBlock + k * 16), acc[i]);
        }
        v = _mm512_srli_epi32(v, Bits);
      }
      const __m512 scale = blockScales(scales, split, groupOf(block));
      for (int i = 0; i < Rows; ++i) total[i] = _mm512_fmadd_ps(acc[i], scale, total[i]);
    }
    for (int i = 0; i < Rows; ++i) in.y[(rowBlock + i) * w.rows + r] = finishOutput(total[i], biases, xsum[i], groups);
  }
}

// One input row against `Ways` weight rows at a time: each input vector is
// loaded once for all of them. A wide input (the 8960 of a down projection,
// 35 KB as floats) does not stay in the first-level cache, and reading it
// once per weight row cost more than the weights themselves. A row's sum
// runs in the same order whatever `Ways` is, so outputs do not depend on
// how the pool cut the rows.
template <int Bits, int Ways>
__attribute__((target("avx512f"))) void fusedAvx512WeightRows(const FusedInputs& in, std::int64_t r0,
                                                              std::int64_t r1) {
  constexpr int perWord = 32 / Bits;
  constexpr int perBlock = 16 * perWord;
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const bool split = w.groupSize * 2 == perBlock;
  const std::int64_t blocks = w.cols / perBlock;
  const __m512i mask = _mm512_set1_epi32((1 << Bits) - 1);
  const __m512 levels = _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  auto groupOf = [&](std::int64_t block) { return split ? 2 * block : block * perBlock / w.groupSize; };
  thread_local WidenedGroups rowGroups;
  for (std::int64_t r = r0; r + Ways <= r1; r += Ways) {
    rowGroups.widen(w, r, Ways);
    __m512 total[Ways];
    for (int j = 0; j < Ways; ++j) total[j] = _mm512_setzero_ps();
    for (std::int64_t block = 0; block < blocks; ++block) {
      __m512i v[Ways];
      __m512 acc[Ways];
      for (int j = 0; j < Ways; ++j) {
        prefetchWeights(w.packed.data() + (r + j + std::max<std::int64_t>(2 * Ways, prefetchRowsAhead)) * wordsPerRow + block * 16);
        v[j] = _mm512_loadu_si512(w.packed.data() + (r + j) * wordsPerRow + block * 16);
        acc[j] = _mm512_setzero_ps();
      }
      const float* x = in.xp + block * perBlock;
      for (int k = 0; k < perWord; ++k) {
        const __m512 xk = _mm512_loadu_ps(x + k * 16);
        for (int j = 0; j < Ways; ++j) {
          acc[j] = _mm512_fmadd_ps(lowLevels<Bits>(v[j], mask, levels), xk, acc[j]);
          v[j] = _mm512_srli_epi32(v[j], Bits);
        }
      }
      const std::int64_t group = groupOf(block);
      for (int j = 0; j < Ways; ++j) {
        total[j] = _mm512_fmadd_ps(acc[j], blockScales(rowGroups.scales.data() + j * groups, split, group), total[j]);
      }
    }
    for (int j = 0; j < Ways; ++j) {
      in.y[r + j] = finishOutput(total[j], rowGroups.biases.data() + j * groups, in.xsum, groups);
    }
  }
}

// Inputs wider than this (in floats) take the weight-row blocking at one
// input row; narrower ones stay in the first-level cache, where the paired
// blocks of fusedAvx512Rows are faster.
constexpr std::int64_t wideInputColumns = 4096;

// Up to eight input rows share each decoded word; more accumulators than
// that would not fit the 32 vector registers.
template <int Bits>
void fusedAvx512Bits(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  if (in.m == 1 && in.weight->cols > wideInputColumns) {
    constexpr int ways = 4;
    const std::int64_t whole = r0 + (r1 - r0) / ways * ways;
    fusedAvx512WeightRows<Bits, ways>(in, r0, whole);
    fusedAvx512WeightRows<Bits, 1>(in, whole, r1);
    return;
  }
  forRowBlocks<8>(in.m, [&](std::int64_t i, auto rows) { fusedAvx512Rows<Bits, decltype(rows)::value>(in, i, r0, r1); });
}

// The compute-bound path of many input rows on AVX-512: a tile of 32 weight
// rows is dequantised into a panel laid out column by column ([cols][32],
// so one input column's 32 weights are two vectors), then every block of up
// to 8 input rows runs over it with 16 accumulators. The panel of one tile
// (128 KB at 1024 inputs) stays in the L2 cache while all input rows pass.
template <int Bits>
__attribute__((target("avx512f"))) void dequantizePanel(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count,
                                                        float* panel) {
  constexpr int perWord = 32 / Bits;
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t wordsPerGroup = w.groupSize / perWord;
  const __m512i mask = _mm512_set1_epi32((1 << Bits) - 1);
  const std::uint32_t* words = w.packed.data() + r0 * wordsPerRow;
  thread_local WidenedGroups tileGroups;
  tileGroups.widen(w, r0, count);
  const float* scales = tileGroups.scales.data();
  const float* biases = tileGroups.biases.data();
  for (int half = 0; half < 2; ++half) {
    // Lanes past the last row repeat it; their columns are never stored.
    alignas(64) std::int32_t rows[16];
    for (int lane = 0; lane < 16; ++lane) {
      rows[lane] = static_cast<std::int32_t>(std::min<std::int64_t>(half * 16 + lane, count - 1));
    }
    const __m512i rowIndex = _mm512_load_si512(rows);
    const __m512i wordOffsets = _mm512_mullo_epi32(rowIndex, _mm512_set1_epi32(static_cast<std::int32_t>(wordsPerRow)));
    const __m512i groupOffsets = _mm512_mullo_epi32(rowIndex, _mm512_set1_epi32(static_cast<std::int32_t>(groups)));
    for (std::int64_t g = 0; g < groups; ++g) {
      const __m512 scale = _mm512_i32gather_ps(groupOffsets, scales + g, 4);
      const __m512 bias = _mm512_i32gather_ps(groupOffsets, biases + g, 4);
      for (std::int64_t word = g * wordsPerGroup; word < (g + 1) * wordsPerGroup; ++word) {
        __m512i v = _mm512_i32gather_epi32(wordOffsets, words + word, 4);
        float* target = panel + word * perWord * panelWidth + half * 16;
        for (int k = 0; k < perWord; ++k) {
          const __m512 q = _mm512_cvtepi32_ps(_mm512_and_si512(v, mask));
          _mm512_store_ps(target + k * panelWidth, _mm512_fmadd_ps(q, scale, bias));
          v = _mm512_srli_epi32(v, Bits);
        }
      }
    }
  }
}

template <int Rows>
__attribute__((target("avx512f"))) void panelProduct(const float* panel, std::int64_t cols, const float* x, float* y,
                                                     std::int64_t yStride, __mmask16 low, __mmask16 high) {
  __m512 acc0[Rows];
  __m512 acc1[Rows];
  for (int i = 0; i < Rows; ++i) {
    acc0[i] = _mm512_setzero_ps();
    acc1[i] = _mm512_setzero_ps();
  }
  for (std::int64_t k = 0; k < cols; ++k) {
    const __m512 b0 = _mm512_load_ps(panel + k * panelWidth);
    const __m512 b1 = _mm512_load_ps(panel + k * panelWidth + 16);
    for (int i = 0; i < Rows; ++i) {
      const __m512 a = _mm512_set1_ps(x[i * cols + k]);
      acc0[i] = _mm512_fmadd_ps(a, b0, acc0[i]);
      acc1[i] = _mm512_fmadd_ps(a, b1, acc1[i]);
    }
  }
  for (int i = 0; i < Rows; ++i) {
    _mm512_mask_storeu_ps(y + i * yStride, low, acc0[i]);
    _mm512_mask_storeu_ps(y + i * yStride + 16, high, acc1[i]);
  }
}
}  // namespace

void fusedAvx512(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  in.weight->bits == 4 ? fusedAvx512Bits<4>(in, r0, r1) : fusedAvx512Bits<8>(in, r0, r1);
}

void panelTile(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count, const float* x, std::int64_t m,
               float* y, std::int64_t yStride, PanelBuffer& panel) {
  panel.resize(static_cast<std::size_t>(w.cols * panelWidth));
  w.bits == 4 ? dequantizePanel<4>(w, r0, count, panel.data()) : dequantizePanel<8>(w, r0, count, panel.data());
  const auto low = static_cast<__mmask16>(count >= 16 ? 0xffff : (1u << count) - 1u);
  const auto high = static_cast<__mmask16>(count <= 16 ? 0 : count >= 32 ? 0xffff : (1u << (count - 16)) - 1u);
  forRowBlocks<8>(m, [&](std::int64_t i, auto rows) {
    panelProduct<decltype(rows)::value>(panel.data(), w.cols, x + i * w.cols, y + i * yStride, yStride, low, high);
  });
}

void panelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool) {
  overPanelTiles(w.rows, pool, [&](std::int64_t r0, std::int64_t count) {
    thread_local PanelBuffer panel;
    panelTile(w, r0, count, x, m, y + r0, w.rows, panel);
  });
}

bool panelSuits(const QuantizedMatrix& w) {
  return (w.bits == 4 || w.bits == 8) && w.groupSize % (32 / w.bits) == 0 &&
         w.rows * w.wordsPerRow() < (std::int64_t{1} << 31);
}

}  // namespace brevanto::llm::kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif
