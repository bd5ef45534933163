#include "llm/runtime/KernelPaths.h"
#include "llm/runtime/RoundedOutput.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

// The target is set after the includes: library code instantiated here keeps
// the baseline instruction set, so nothing of this file runs on a processor
// without AVX2 and FMA.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma,f16c"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c")
#endif

namespace brevanto::llm::kernels {

namespace {

// One block is eight words: 64 four-bit or 32 eight-bit inputs. Shifting the
// eight words right by k·bits puts input 8·w + k (resp. 4·w + k) of every
// word w in one lane, which is why the inputs were permuted beforehand.
template <int Bits, int Rows>
__attribute__((target("avx2,fma"))) void fusedAvx2Rows(const FusedInputs& in, std::int64_t rowBlock,
                                                       std::int64_t r0, std::int64_t r1) {
  constexpr int perWord = 32 / Bits;
  constexpr int perBlock = 8 * perWord;
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t blocksPerGroup = w.groupSize / perBlock;
  const __m256i mask = _mm256_set1_epi32((1 << Bits) - 1);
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
    __m256 total[Rows];
    float biasTerm[Rows];
    for (int i = 0; i < Rows; ++i) {
      total[i] = _mm256_setzero_ps();
      biasTerm[i] = 0.0f;
    }
    for (std::int64_t g = 0; g < groups; ++g) {
      __m256 acc[Rows];
      for (int i = 0; i < Rows; ++i) acc[i] = _mm256_setzero_ps();
      for (std::int64_t b = 0; b < blocksPerGroup; ++b) {
        const std::int64_t block = g * blocksPerGroup + b;
        if (block % 2 == 0) prefetchWeights(words + prefetchRowsAhead * w.wordsPerRow() + block * 8);
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + block * 8));
        for (int k = 0; k < perWord; ++k) {
          const __m256 q = _mm256_cvtepi32_ps(_mm256_and_si256(v, mask));
          for (int i = 0; i < Rows; ++i) {
            acc[i] = _mm256_fmadd_ps(q, _mm256_loadu_ps(xp[i] + block * perBlock + k * 8), acc[i]);
          }
          v = _mm256_srli_epi32(v, Bits);
        }
      }
      const __m256 scale = _mm256_set1_ps(scales[g]);
      for (int i = 0; i < Rows; ++i) {
        total[i] = _mm256_fmadd_ps(acc[i], scale, total[i]);
        biasTerm[i] += biases[g] * xsum[i][g];
      }
    }
    for (int i = 0; i < Rows; ++i) in.y[(rowBlock + i) * w.rows + r] = horizontalSum(total[i]) + biasTerm[i];
  }
}

template <int Bits>
void fusedAvx2Bits(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  forRowBlocks<4>(in.m, [&](std::int64_t i, auto rows) { fusedAvx2Rows<Bits, decltype(rows)::value>(in, i, r0, r1); });
}


// The scales and biases of the row `prefetchRowsAhead` after `row`, for
// the kernels that read a weight row at a time: they are streams of their
// own (48 bytes each a row of 1536 inputs), fetched as far ahead as the
// weights.
__attribute__((always_inline)) inline void prefetchGroupsAhead(const QuantizedMatrix& w, std::int64_t row) {
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t first = (row + prefetchRowsAhead) * groups;
  for (const std::uint16_t* bits : {w.scaleBits.data(), w.biasBits.data()}) {
    __builtin_prefetch(bits + first, 0, 3);
    __builtin_prefetch(bits + first + groups - 1, 0, 3);
  }
}

// The rounding kernel, a weight row at a time against `Rows` input rows,
// each pair in its own accumulator. One group of 64 weights is eight words,
// one vector; its low and high nibbles multiply the even and odd 8-bit
// inputs (byte dot products summed to 32 bits). A group's eight 32-bit
// parts go to a small buffer, and each output is combined from them
// afterwards in the shared order, so the loop over the weights holds
// nothing but the sums. `BlocksPerGroup` is 1 for groups of 64 and 0 for a
// multiple read block by block.
template <int Rows, int BlocksPerGroup>
__attribute__((target("avx2,fma,f16c"))) void fusedAvx2RoundedRows(const RoundingInputs& in, std::int64_t rowBlock,
                                                                   std::int64_t r0, std::int64_t r1) {
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t paddedGroups = (groups + 7) / 8 * 8;
  const std::int64_t blocksPerGroup = BlocksPerGroup ? BlocksPerGroup : w.groupSize / 64;
  const std::int64_t streamBytes = w.cols / 2;
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const __m256i nibbles = _mm256_set1_epi8(0x0f);
  const __m256i ones = _mm256_set1_epi16(1);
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
  const std::int64_t prefetchAhead = prefetchRowsAhead * wordsPerRow;
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint32_t* const words = w.packed.data() + r * wordsPerRow;
    prefetchGroupsAhead(w, r);
    for (std::int64_t g = 0; g < groups; ++g) {
      if (g % 2 == 0) prefetchWeights(words + prefetchAhead + g * blocksPerGroup * 8);
      __m256i acc[Rows];
      for (auto& a : acc) a = _mm256_setzero_si256();
      for (std::int64_t b = 0; b < blocksPerGroup; ++b) {
        const std::int64_t block = g * blocksPerGroup + b;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + block * 8));
        const __m256i low = _mm256_and_si256(v, nibbles);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibbles);
        for (int i = 0; i < Rows; ++i) {
          const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even[i] + block * 32));
          const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(odd[i] + block * 32));
          const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(low, e), _mm256_maddubs_epi16(high, o));
          acc[i] = _mm256_add_epi32(acc[i], _mm256_madd_epi16(pairs, ones));
        }
      }
      for (int i = 0; i < Rows; ++i) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(partials + (i * paddedGroups + g) * 8), acc[i]);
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

// The rounding kernel with eight outputs a pass in the lanes of one vector
// (LaneCombination): a group's eight dots are summed across in registers,
// so nothing goes through memory and no output is summed on its own.
// r1 − r0 is a multiple of 8 / `Rows`.
template <int Rows, int BlocksPerGroup>
__attribute__((target("avx2,fma,f16c"))) void fusedAvx2RoundedLanes(const RoundingInputs& in, std::int64_t rowBlock,
                                                                    std::int64_t r0, std::int64_t r1) {
  constexpr int ways = 8 / Rows;
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t blocksPerGroup = BlocksPerGroup ? BlocksPerGroup : w.groupSize / 64;
  const std::int64_t streamBytes = w.cols / 2;
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const __m256i nibbles = _mm256_set1_epi8(0x0f);
  const __m256i ones = _mm256_set1_epi16(1);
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
    for (std::int64_t g = 0; g < groups; ++g) {
      if (fetchAhead && g % 2 == 0) {
        for (int j = 0; j < ways; ++j) prefetchWeights(words[j] + prefetchAhead + g * blocksPerGroup * 8);
      }
      __m256i acc[8];
      for (auto& a : acc) a = _mm256_setzero_si256();
      for (std::int64_t b = 0; b < blocksPerGroup; ++b) {
        const std::int64_t block = g * blocksPerGroup + b;
        for (int j = 0; j < ways; ++j) {
          const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words[j] + block * 8));
          const __m256i low = _mm256_and_si256(v, nibbles);
          const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibbles);
          for (int i = 0; i < Rows; ++i) {
            const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even[i] + block * 32));
            const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(odd[i] + block * 32));
            const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(low, e), _mm256_maddubs_epi16(high, o));
            acc[j * Rows + i] = _mm256_add_epi32(acc[j * Rows + i], _mm256_madd_epi16(pairs, ones));
          }
        }
      }
      combination.add(g, laneDots(acc));
    }
    combination.store(in, rowBlock, r);
  }
}

// The rounding kernel for one input row, a weight row at a time: a set of
// eight groups' dots is summed across in registers (laneDots) and combined
// at once with the row's scales and biases, widened from their 16 bits as
// they are read, so no dot goes through memory and no row's scales are
// widened apart. The arithmetic is roundedOutput's, step for step.
template <int BlocksPerGroup>
__attribute__((target("avx2,fma,f16c"))) void fusedAvx2RoundedOneRow(const RoundingInputs& in, std::int64_t rowBlock,
                                                                     std::int64_t r0, std::int64_t r1) {
  const QuantizedMatrix& w = *in.weight;
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t blocksPerGroup = BlocksPerGroup ? BlocksPerGroup : w.groupSize / 64;
  const std::int64_t streamBytes = w.cols / 2;
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const bool halfFloats = w.scaleFormat == ScaleFormat::float16;
  const __m256i nibbles = _mm256_set1_epi8(0x0f);
  const __m256i ones = _mm256_set1_epi16(1);
  const std::int8_t* const even = in.even + rowBlock * streamBytes;
  const std::int8_t* const odd = in.odd + rowBlock * streamBytes;
  const float* const steps = in.steps + rowBlock * groups;
  const float* const sums = in.xsum + rowBlock * groups;
  const std::int64_t prefetchAhead = prefetchRowsAhead * wordsPerRow;
  // Eight 16-bit values widened; the lanes past `count` are zero.
  auto widened = [&](const std::uint16_t* bits, std::int64_t count) {
    __m128i half;
    if (count == 8) {
      half = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits));
    } else {
      alignas(16) std::uint16_t part[8] = {};
      std::copy(bits, bits + count, part);
      half = _mm_load_si128(reinterpret_cast<const __m128i*>(part));
    }
    return halfFloats ? _mm256_cvtph_ps(half) : _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(half), 16));
  };
  for (std::int64_t r = r0; r < r1; ++r) {
    const std::uint32_t* const words = w.packed.data() + r * wordsPerRow;
    prefetchGroupsAhead(w, r);
    auto groupDot = [&](std::int64_t g) __attribute__((always_inline)) {
      if (g % 2 == 0) prefetchWeights(words + prefetchAhead + g * blocksPerGroup * 8);
      __m256i acc = _mm256_setzero_si256();
      for (std::int64_t b = 0; b < blocksPerGroup; ++b) {
        const std::int64_t block = g * blocksPerGroup + b;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + block * 8));
        const __m256i low = _mm256_and_si256(v, nibbles);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibbles);
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(even + block * 32));
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(odd + block * 32));
        const __m256i pairs = _mm256_add_epi16(_mm256_maddubs_epi16(low, e), _mm256_maddubs_epi16(high, o));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, ones));
      }
      return acc;
    };
    const std::uint16_t* const scaleBits = w.scaleBits.data() + r * groups;
    const std::uint16_t* const biasBits = w.biasBits.data() + r * groups;
    __m256 products = _mm256_setzero_ps();
    __m256 biasTerms = _mm256_setzero_ps();
    for (std::int64_t g0 = 0; g0 < groups; g0 += 8) {
      const std::int64_t count = std::min<std::int64_t>(8, groups - g0);
      __m256i parts[8];
      if (count == 8) {
        for (int k = 0; k < 8; ++k) parts[k] = groupDot(g0 + k);
      } else {
        for (int k = 0; k < 8; ++k) parts[k] = k < count ? groupDot(g0 + k) : _mm256_setzero_si256();
      }
      const __m256 dots = _mm256_cvtepi32_ps(laneDots(parts));
      const __m256 factors = _mm256_mul_ps(widened(scaleBits + g0, count), loadEight(steps + g0, count));
      products = _mm256_fmadd_ps(dots, factors, products);
      biasTerms = _mm256_fmadd_ps(widened(biasBits + g0, count), loadEight(sums + g0, count), biasTerms);
    }
    in.y[rowBlock * in.yStride + r - in.firstRow] = horizontalSum(products) + horizontalSum(biasTerms);
  }
}

template <int Rows, int BlocksPerGroup>
void fusedAvx2RoundedInputRows(const RoundingInputs& in, std::int64_t rowBlock, std::int64_t r0, std::int64_t r1) {
  // One input row (a decoding step) reads its weights a row at a time: the
  // matrix in its order, one stream the prefetchers follow. Reading eight
  // rows side by side, 768 bytes apart, the reads waited on the memory
  // instead of overlapping the arithmetic (a third longer on one thread
  // over weights no cache holds, a fifth longer over a whole step). With
  // more input rows each weight row serves them all: eight outputs a pass
  // where the input rows divide the lanes; the rest a weight row at a time.
  if constexpr (Rows == 1) {
    fusedAvx2RoundedOneRow<BlocksPerGroup>(in, rowBlock, r0, r1);
  } else if constexpr (8 % Rows == 0) {
    constexpr int ways = 8 / Rows;
    const std::int64_t whole = r0 + (r1 - r0) / ways * ways;
    fusedAvx2RoundedLanes<Rows, BlocksPerGroup>(in, rowBlock, r0, whole);
    fusedAvx2RoundedRows<Rows, BlocksPerGroup>(in, rowBlock, whole, r1);
  } else {
    fusedAvx2RoundedRows<Rows, BlocksPerGroup>(in, rowBlock, r0, r1);
  }
}


// The AVX2 panel GEMM for many input rows: a tile of 16 weight rows is
// unpacked into a panel laid out column by column ([cols][16], one input
// column's weights in two vectors), eight rows at a time through gathers of
// one word of each row, then every block of up to six input rows runs over
// it with twelve accumulators (of the 16 registers). The panel of a tile
// (96 KB at 1536 inputs) stays in the second-level cache.
constexpr int avx2PanelWidth = 16;

template <int Bits>
__attribute__((target("avx2,fma"))) void dequantizeAvx2Panel(const QuantizedMatrix& w, std::int64_t r0,
                                                            std::int64_t count, float* panel) {
  constexpr int perWord = 32 / Bits;
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t wordsPerGroup = w.groupSize / perWord;
  const __m256i mask = _mm256_set1_epi32((1 << Bits) - 1);
  const std::uint32_t* words = w.packed.data() + r0 * wordsPerRow;
  thread_local WidenedGroups tileGroups;
  tileGroups.widen(w, r0, count);
  const float* scales = tileGroups.scales.data();
  const float* biases = tileGroups.biases.data();
  for (int half = 0; half < 2; ++half) {
    // Lanes past the last row repeat it; their columns are never stored.
    alignas(32) std::int32_t rows[8];
    for (int lane = 0; lane < 8; ++lane) {
      rows[lane] = static_cast<std::int32_t>(std::min<std::int64_t>(half * 8 + lane, count - 1));
    }
    const __m256i rowIndex = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows));
    const __m256i wordOffsets = _mm256_mullo_epi32(rowIndex, _mm256_set1_epi32(static_cast<std::int32_t>(wordsPerRow)));
    const __m256i groupOffsets = _mm256_mullo_epi32(rowIndex, _mm256_set1_epi32(static_cast<std::int32_t>(groups)));
    for (std::int64_t g = 0; g < groups; ++g) {
      const __m256 scale = _mm256_i32gather_ps(scales + g, groupOffsets, 4);
      const __m256 bias = _mm256_i32gather_ps(biases + g, groupOffsets, 4);
      for (std::int64_t word = g * wordsPerGroup; word < (g + 1) * wordsPerGroup; ++word) {
        __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(words + word), wordOffsets, 4);
        float* target = panel + word * perWord * avx2PanelWidth + half * 8;
        for (int k = 0; k < perWord; ++k) {
          const __m256 q = _mm256_cvtepi32_ps(_mm256_and_si256(v, mask));
          _mm256_store_ps(target + k * avx2PanelWidth, _mm256_fmadd_ps(q, scale, bias));
          v = _mm256_srli_epi32(v, Bits);
        }
      }
    }
  }
}

template <int Rows>
__attribute__((target("avx2,fma"))) void avx2PanelProduct(const float* panel, std::int64_t cols, const float* x,
                                                          float* y, std::int64_t yStride, __m256i low, __m256i high) {
  __m256 acc0[Rows];
  __m256 acc1[Rows];
  // Unrolled before GCC turns the loop into a memset, which would keep the
  // accumulators in memory and store them on every step.
#pragma GCC unroll 8
  for (int i = 0; i < Rows; ++i) acc0[i] = acc1[i] = _mm256_setzero_ps();
  for (std::int64_t k = 0; k < cols; ++k) {
    const __m256 b0 = _mm256_load_ps(panel + k * avx2PanelWidth);
    const __m256 b1 = _mm256_load_ps(panel + k * avx2PanelWidth + 8);
    for (int i = 0; i < Rows; ++i) {
      const __m256 a = _mm256_broadcast_ss(x + i * cols + k);
      acc0[i] = _mm256_fmadd_ps(a, b0, acc0[i]);
      acc1[i] = _mm256_fmadd_ps(a, b1, acc1[i]);
    }
  }
  for (int i = 0; i < Rows; ++i) {
    _mm256_maskstore_ps(y + i * yStride, low, acc0[i]);
    _mm256_maskstore_ps(y + i * yStride + 8, high, acc1[i]);
  }
}

// The rounding panel GEMM for many input rows: a tile of eight weight rows
// becomes a panel of, per word of a row, the eight rows' low nibbles and
// their high ones ([words][low, high][8 rows × 4 bytes]: the even and the
// odd columns of the word), with the rows' scales and biases per group; the
// input rows are rounded as for the fused kernel. Each 32-bit lane of a
// byte dot product is one weight row: its four bytes against four inputs
// broadcast to every lane. Up to four words' products add up in 16 bits
// (at most 4 · 2 · 2 · 15 · 127 = 30480) before they widen.
struct RoundedPanel {
  AlignedVector<std::uint8_t> nibbles;  // words × 2 × 32
  AlignedVector<float> scales;          // groups × 8
  AlignedVector<float> biases;          // groups × 8
};

constexpr int roundedPanelWidth = 8;

__attribute__((target("avx2,fma,f16c"))) void fillRoundedPanel(const QuantizedMatrix& w, std::int64_t r0,
                                                               std::int64_t count, RoundedPanel& panel) {
  const std::int64_t wordsPerRow = w.wordsPerRow();
  const std::int64_t groups = w.groupsPerRow();
  panel.nibbles.resize(static_cast<std::size_t>(wordsPerRow * 64));
  panel.scales.resize(static_cast<std::size_t>(groups * roundedPanelWidth));
  panel.biases.resize(panel.scales.size());
  thread_local WidenedGroups tileGroups;
  tileGroups.widen(w, r0, count);
  alignas(32) std::int32_t rows[roundedPanelWidth];
  for (int lane = 0; lane < roundedPanelWidth; ++lane) {
    // Lanes past the last row repeat it; their outputs are never stored.
    rows[lane] = static_cast<std::int32_t>(std::min<std::int64_t>(lane, count - 1));
    for (std::int64_t g = 0; g < groups; ++g) {
      const auto from = static_cast<std::size_t>(rows[lane] * groups + g);
      panel.scales[static_cast<std::size_t>(g * roundedPanelWidth + lane)] = tileGroups.scales[from];
      panel.biases[static_cast<std::size_t>(g * roundedPanelWidth + lane)] = tileGroups.biases[from];
    }
  }
  const __m256i offsets = _mm256_mullo_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(rows)),
                                             _mm256_set1_epi32(static_cast<std::int32_t>(wordsPerRow)));
  const std::uint32_t* words = w.packed.data() + r0 * wordsPerRow;
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  for (std::int64_t k = 0; k < wordsPerRow; ++k) {
    const __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(words + k), offsets, 4);
    auto* out = reinterpret_cast<__m256i*>(panel.nibbles.data() + k * 64);
    _mm256_store_si256(out, _mm256_and_si256(v, nibble));
    _mm256_store_si256(out + 1, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  }
}

// Inputs of the panel product: rows × cols / 2 bytes in each stream, and
// per row and group the input step and the sum of the rounded inputs.
struct RoundedRowsAvx2 {
  AlignedVector<std::int8_t> even, odd;
  AlignedVector<float> steps, sums;
};

// The shared combination with a weight row in each lane: eight sets of
// lanes a row, one for each group lane j (groups j, j + 8, …).
struct LaneSums {
  __m256 products[8];
  __m256 biases[8];
};

__attribute__((target("avx2"))) inline void clearLaneSums(LaneSums& sums) {
  for (int j = 0; j < 8; ++j) sums.products[j] = sums.biases[j] = _mm256_setzero_ps();
}

template <int Rows>
__attribute__((target("avx2,fma"))) void roundedPanelProduct(const RoundedPanel& panel, const QuantizedMatrix& w,
                                                             const RoundedRowsAvx2& in, std::int64_t i0, float* y,
                                                             std::int64_t yStride, __m256i lanes) {
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t wordsPerGroup = w.groupSize / 8;
  const std::int64_t streamBytes = w.cols / 2;
  const __m256i ones = _mm256_set1_epi16(1);
  LaneSums sums[Rows];
  for (auto& s : sums) clearLaneSums(s);
  for (std::int64_t g = 0; g < groups; ++g) {
    __m256i acc[Rows];
#pragma GCC unroll 4
    for (int i = 0; i < Rows; ++i) acc[i] = _mm256_setzero_si256();
    for (std::int64_t k0 = g * wordsPerGroup; k0 < (g + 1) * wordsPerGroup; k0 += 4) {
      __m256i pairs[Rows];
#pragma GCC unroll 4
      for (int i = 0; i < Rows; ++i) pairs[i] = _mm256_setzero_si256();
      for (std::int64_t k = k0; k < k0 + 4; ++k) {
        const auto* nibbles = reinterpret_cast<const __m256i*>(panel.nibbles.data() + k * 64);
        const __m256i low = _mm256_load_si256(nibbles);
        const __m256i high = _mm256_load_si256(nibbles + 1);
#pragma GCC unroll 4
        for (int i = 0; i < Rows; ++i) {
          std::int32_t evenBytes;
          std::int32_t oddBytes;
          std::memcpy(&evenBytes, in.even.data() + (i0 + i) * streamBytes + k * 4, 4);
          std::memcpy(&oddBytes, in.odd.data() + (i0 + i) * streamBytes + k * 4, 4);
          const __m256i products = _mm256_add_epi16(_mm256_maddubs_epi16(low, _mm256_set1_epi32(evenBytes)),
                                                    _mm256_maddubs_epi16(high, _mm256_set1_epi32(oddBytes)));
          pairs[i] = _mm256_add_epi16(pairs[i], products);
        }
      }
#pragma GCC unroll 4
      for (int i = 0; i < Rows; ++i) acc[i] = _mm256_add_epi32(acc[i], _mm256_madd_epi16(pairs[i], ones));
    }
    const __m256 scale = _mm256_load_ps(panel.scales.data() + g * roundedPanelWidth);
    const __m256 bias = _mm256_load_ps(panel.biases.data() + g * roundedPanelWidth);
    const auto lane = static_cast<std::size_t>(g % 8);
#pragma GCC unroll 4
    for (int i = 0; i < Rows; ++i) {
      const auto at = static_cast<std::size_t>((i0 + i) * groups + g);
      sums[i].products[lane] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(acc[i]),
                                               _mm256_mul_ps(scale, _mm256_set1_ps(in.steps[at])),
                                               sums[i].products[lane]);
      sums[i].biases[lane] = _mm256_fmadd_ps(bias, _mm256_set1_ps(in.sums[at]), sums[i].biases[lane]);
    }
  }
#pragma GCC unroll 4
  for (int i = 0; i < Rows; ++i) {
    const __m256 out = _mm256_add_ps(sumLanesInOrder(sums[i].products), sumLanesInOrder(sums[i].biases));
    _mm256_maskstore_ps(y + i * yStride, lanes, out);
  }
}

}  // namespace

void roundInputRowAvx2(const float* row, std::int64_t cols, int groupSize, float* groupSteps, float* sums,
                       std::int8_t* even, std::int8_t* odd) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256i byteOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  for (std::int64_t start = 0; start < cols; start += groupSize) {
    __m256 peaks = _mm256_setzero_ps();
    for (int j = 0; j < groupSize; j += 8) {
      // Operands in this order ignore a NaN, as std::max does.
      peaks = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(row + start + j), magnitude), peaks);
    }
    __m128 half = _mm_max_ps(_mm256_castps256_ps128(peaks), _mm256_extractf128_ps(peaks, 1));
    half = _mm_max_ps(half, _mm_movehl_ps(half, half));
    half = _mm_max_ss(half, _mm_movehdup_ps(half));
    const float step = _mm_cvtss_f32(half) / 127.0f;
    groupSteps[start / groupSize] = step;
    __m256i total = _mm256_setzero_si256();
    const __m256 divisor = _mm256_set1_ps(step);
    for (int block = 0; block < groupSize; block += 64) {
      const float* values = row + start + block;
      // Word k of the block holds columns 8k … 8k+7: its even columns go to
      // `even`, its odd ones to `odd`, four bytes a word.
      __m256i evens[4];
      __m256i odds[4];
      for (int pair = 0; pair < 4; ++pair) {
        __m256i levels[2];
        for (int h = 0; h < 2; ++h) {
          // Division and rounding to nearest even, as nearbyint(x / step).
          levels[h] = step > 0.0f ? _mm256_cvtps_epi32(_mm256_div_ps(_mm256_loadu_ps(values + pair * 16 + h * 8), divisor))
                                  : _mm256_setzero_si256();
          total = _mm256_add_epi32(total, levels[h]);
        }
        const __m256 a = _mm256_castsi256_ps(levels[0]);
        const __m256 b = _mm256_castsi256_ps(levels[1]);
        evens[pair] = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88)), 0xd8);
        odds[pair] = _mm256_permute4x64_epi64(_mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xdd)), 0xd8);
      }
      auto bytes = [&](const __m256i* four) {
        const __m256i packed = _mm256_packs_epi16(_mm256_packs_epi32(four[0], four[1]), _mm256_packs_epi32(four[2], four[3]));
        return _mm256_permutevar8x32_epi32(packed, byteOrder);
      };
      const std::int64_t at = (start + block) / 2;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(even + at), bytes(evens));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(odd + at), bytes(odds));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
    sums[start / groupSize] = static_cast<float>(_mm_cvtsi128_si32(sum)) * step;
  }
}

void widenHalvesAvx2(const std::uint16_t* bits, ScaleFormat format, std::int64_t n, float* out) {
  std::int64_t i = 0;
  if (format == ScaleFormat::float16) {
    for (; i + 8 <= n; i += 8) {
      _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i))));
    }
  } else {
    for (; i + 8 <= n; i += 8) {
      const __m256i wide = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i)));
      _mm256_storeu_ps(out + i, _mm256_castsi256_ps(_mm256_slli_epi32(wide, 16)));
    }
  }
  widenHalves(bits + i, format, n - i, out + i);
}

bool avx2PanelSuits(const QuantizedMatrix& w) {
  return (w.bits == 4 || w.bits == 8) && w.groupSize % (32 / w.bits) == 0 &&
         w.rows * w.wordsPerRow() < (std::int64_t{1} << 31);
}

void avx2PanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool) {
  const std::int64_t tiles = (w.rows + avx2PanelWidth - 1) / avx2PanelWidth;
  runOn(pool, tiles, 1, [&](std::int64_t t0, std::int64_t t1) {
    thread_local PanelBuffer panel;
    panel.resize(static_cast<std::size_t>(w.cols * avx2PanelWidth));
    for (std::int64_t t = t0; t < t1; ++t) {
      const std::int64_t r0 = t * avx2PanelWidth;
      const std::int64_t count = std::min<std::int64_t>(avx2PanelWidth, w.rows - r0);
      w.bits == 4 ? dequantizeAvx2Panel<4>(w, r0, count, panel.data())
                  : dequantizeAvx2Panel<8>(w, r0, count, panel.data());
      const __m256i low = firstLanes(count);
      const __m256i high = firstLanes(count - 8);
      forRowBlocks<6>(m, [&](std::int64_t i, auto rows) {
        avx2PanelProduct<decltype(rows)::value>(panel.data(), w.cols, x + i * w.cols, y + i * w.rows + r0, w.rows,
                                                low, high);
      });
    }
  }, ComputePool::Split::guided);
}

void avx2RoundedPanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool) {
  const std::int64_t groups = w.groupsPerRow();
  const std::int64_t streamBytes = w.cols / 2;
  // Held by the calling thread from product to product, as the VNNI
  // panels' rounded rows are; the pool's threads read it through `in`.
  thread_local RoundedRowsAvx2 held;
  RoundedRowsAvx2& in = held;
  in.even.resize(static_cast<std::size_t>(m * streamBytes));
  in.odd.resize(in.even.size());
  in.steps.resize(static_cast<std::size_t>(m * groups));
  in.sums.resize(in.steps.size());
  runOn(pool, m, 8, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      roundInputRowAvx2(x + i * w.cols, w.cols, w.groupSize, in.steps.data() + i * groups, in.sums.data() + i * groups,
                        in.even.data() + i * streamBytes, in.odd.data() + i * streamBytes);
    }
  });
  const std::int64_t tiles = (w.rows + roundedPanelWidth - 1) / roundedPanelWidth;
  runOn(pool, tiles, 1, [&](std::int64_t t0, std::int64_t t1) {
    thread_local RoundedPanel panel;
    for (std::int64_t t = t0; t < t1; ++t) {
      const std::int64_t r0 = t * roundedPanelWidth;
      const std::int64_t count = std::min<std::int64_t>(roundedPanelWidth, w.rows - r0);
      fillRoundedPanel(w, r0, count, panel);
      const __m256i lanes = firstLanes(count);
      forRowBlocks<4>(m, [&](std::int64_t i, auto rows) {
        roundedPanelProduct<decltype(rows)::value>(panel, w, in, i, y + i * w.rows + r0, w.rows, lanes);
      });
    }
  }, ComputePool::Split::guided);
}

void fusedAvx2Rounded(const RoundingInputs& in, std::int64_t r0, std::int64_t r1) {
  forRowBlocks<4>(in.m, [&](std::int64_t i, auto rows) {
    constexpr int count = decltype(rows)::value;
    in.weight->groupSize == 64 ? fusedAvx2RoundedInputRows<count, 1>(in, i, r0, r1)
                               : fusedAvx2RoundedInputRows<count, 0>(in, i, r0, r1);
  });
}

void fusedAvx2(const FusedInputs& in, std::int64_t r0, std::int64_t r1) {
  in.weight->bits == 4 ? fusedAvx2Bits<4>(in, r0, r1) : fusedAvx2Bits<8>(in, r0, r1);
}

}  // namespace brevanto::llm::kernels

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
