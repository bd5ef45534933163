#pragma once

// The kernels of each instruction set behind Kernels.h, one file a set
// (KernelsScalar, KernelsAvx2, KernelsAvx512, KernelsVnni), each compiled
// for its set and called only where resolvedKernel chose it, so what a
// machine runs and tests is what its processor has.

#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

#include "llm/runtime/AlignedVector.h"
#include "llm/runtime/ComputePool.h"
#include "llm/runtime/QuantizedMatrix.h"

namespace brevanto::llm::kernels {

// Calls body(i, rows) for input rows i, i + 1, …, i + rows − 1 in blocks of
// `Block` and then the remainder, with `rows` a compile-time constant (the
// kernels keep one accumulator per row in registers).
template <int Rows, typename Body>
void remainderBlock(std::int64_t i, std::int64_t left, Body& body) {
  if constexpr (Rows > 0) {
    if (left == Rows) {
      body(i, std::integral_constant<int, Rows>{});
    } else {
      remainderBlock<Rows - 1>(i, left, body);
    }
  }
}

template <int Block, typename Body>
void forRowBlocks(std::int64_t m, Body&& body) {
  std::int64_t i = 0;
  for (; i + Block <= m; i += Block) body(i, std::integral_constant<int, Block>{});
  remainderBlock<Block - 1>(i, m - i, body);
}

// fn(begin, end) over [0, count): on the pool when there is one.
inline void runOn(ComputePool* pool, std::int64_t count, std::int64_t grain,
                  const std::function<void(std::int64_t, std::int64_t)>& fn,
                  ComputePool::Split split = ComputePool::Split::even) {
  if (pool) {
    pool->parallelFor(count, grain, fn, split);
  } else {
    fn(0, count);
  }
}

// Weight rows' group scales and biases widened to floats (`count` rows from
// `row`, row-major as in the matrix), for kernels that read them group by
// group: the matrix holds them in 16 bits. Each kernel keeps one per thread.
struct WidenedGroups {
  AlignedVector<float> scales;
  AlignedVector<float> biases;
  void widen(const QuantizedMatrix& w, std::int64_t row, std::int64_t count);
};
// widenHalves with F16C (IEEE half) or AVX2 shifts (bfloat16).
void widenHalvesAvx2(const std::uint16_t* bits, ScaleFormat format, std::int64_t n, float* out);

// The decoding kernels prefetch the weight row this many rows ahead (for
// a kernel that reads several rows a pass, the pass as far ahead) at the
// place they read: a row of 1536 4-bit inputs is 768 bytes, too short a
// stream for the hardware prefetcher to learn, and without it a core read
// less than half of its share of the memory bandwidth.
inline constexpr std::int64_t prefetchRowsAhead = 8;

__attribute__((always_inline)) inline void prefetchWeights(const std::uint32_t* words) {
  __builtin_prefetch(words, 0, 3);
}

struct FusedInputs {
  const QuantizedMatrix* weight;
  const float* x;       // m × cols, as given
  const float* xp;      // m × cols, permuted to the word layout (AVX2 only)
  const float* xsum;    // m × groups: sum of each group's inputs
  std::int64_t m;
  float* y;
};

// Few input rows, the exact float kernels: output rows [r0, r1).
void fusedScalar(const FusedInputs& in, std::int64_t r0, std::int64_t r1);
void fusedAvx2(const FusedInputs& in, std::int64_t r0, std::int64_t r1);
void fusedAvx512(const FusedInputs& in, std::int64_t r0, std::int64_t r1);

// Many input rows: a tile of up to `panelWidth` weight rows is unpacked into
// a panel that all input rows pass over.
constexpr int panelWidth = 32;

// tile(r0, count) for every tile of up to 32 weight rows, on the pool.
template <typename Tile>
void overPanelTiles(std::int64_t rows, ComputePool* pool, Tile tile) {
  runOn(
      pool, (rows + panelWidth - 1) / panelWidth, 1,
      [&](std::int64_t t0, std::int64_t t1) {
        for (std::int64_t t = t0; t < t1; ++t) tile(t * panelWidth, std::min<std::int64_t>(panelWidth, rows - t * panelWidth));
      },
      ComputePool::Split::guided);
}

using PanelBuffer = std::vector<float, AlignedAllocator<float>>;

bool panelSuits(const QuantizedMatrix& w);
// y[m × count] (row stride yStride) = x · W[r0 .. r0 + count)ᵀ, count ≤ 32.
void panelTile(const QuantizedMatrix& w, std::int64_t r0, std::int64_t count, const float* x, std::int64_t m,
               float* y, std::int64_t yStride, PanelBuffer& panel);
void panelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool);
// The AVX2 form, over tiles of 16 weight rows.
bool avx2PanelSuits(const QuantizedMatrix& w);
void avx2PanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool);

// The rounding kernels (scalar, AVX2, VNNI; fused for few input rows,
// panels for more) share one arithmetic, so that each output has the same
// bits whichever of them made it: a row decoded alone, in a batch or in a
// prefill. It serves 4-bit weights in groups of 64 or a multiple
// (`roundingSuits`); other layouts take the exact kernels on every path.
//
// Each group of an input row rounds to 8-bit levels of step max|x| / 127;
// the weights' levels multiply them in integer dot products, exact in any
// order. An output then combines its groups in a fixed order: lane j of
// eight accumulates groups j, j + 8, … as fused multiply-adds, once of
// dot · (scale · step) and once of bias · (sum of the rounded inputs), and
// each set of lanes sums as ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)).
bool roundingSuits(const QuantizedMatrix& w);

// The rounded inputs (`quantizeInputs`) as the fused kernels read them. A
// 4-bit word splits into its even and its odd nibbles, so the levels are
// stored in that order: word k's even columns at even[4k …], odd ones at
// odd[4k …].
struct RoundingInputs {
  const QuantizedMatrix* weight;
  const std::int8_t* even;    // m × cols/2
  const std::int8_t* odd;     // m × cols/2
  const float* steps;         // m × groups: each group's input step
  const float* xsum;          // m × groups: sums of the rounded inputs
  std::int64_t m;
  // Output row r of input row i goes to y[i · yStride + r − firstRow]
  // (w.rows and 0 for a whole product).
  float* y;
  std::int64_t yStride;
  std::int64_t firstRow;
};

// The scalar reference of the combination (RoundedOutput.h has the vector
// one): whole dots, one a group.
float roundedOutputScalar(const QuantizedMatrix& w, std::int64_t row, const std::int32_t* dots, const float* steps,
                          const float* sums);

// Output rows [r0, r1): the scalar reference, the AVX2 and the VNNI kernels.
void fusedScalarRounded(const RoundingInputs& in, std::int64_t r0, std::int64_t r1);
void fusedAvx2Rounded(const RoundingInputs& in, std::int64_t r0, std::int64_t r1);
// A block is sixteen words (128 inputs); each 32-bit lane multiplies its
// word's four bytes with four 8-bit inputs and sums them (vpdpbusd:
// unsigned weights, signed inputs). Needs cols a multiple of 128.
bool vnniSuits(const QuantizedMatrix& w);
void fusedVnni(const RoundingInputs& in, std::int64_t r0, std::int64_t r1);
// The AVX2 form for many input rows: tiles of eight weight rows (see
// KernelsAvx2.cpp).
void avx2RoundedPanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool);

// Rounds each group of each input row to 8-bit steps of max|x| / 127, in the
// byte order of the fused rounding kernels (a word's even nibbles, then its
// odd ones).
struct QuantizedInputs {
  AlignedVector<std::int8_t> even, odd;  // whole lines for the kernel's loads
  AlignedVector<float> groupSteps;  // m × groups
  AlignedVector<float> sums;  // m × groups: sums of the rounded inputs
};

QuantizedInputs quantizeInputs(const QuantizedMatrix& w, const float* x, std::int64_t m);
// One row of it, eight inputs at a time with the same results: each group's
// step and the sum of its rounded inputs, and the even and odd byte streams
// (cols / 2 each).
void roundInputRowAvx2(const float* row, std::int64_t cols, int groupSize, float* groupSteps, float* sums,
                       std::int8_t* even, std::int8_t* odd);

// The VNNI form of the panel GEMM: a tile of 32 weight rows becomes a panel
// of their levels, four columns of a row in one 32-bit lane, and the input
// rows are rounded as for the fused kernels (see KernelsVnni.cpp).
bool vnniPanelSuits(const QuantizedMatrix& w);
void vnniPanelGemm(const QuantizedMatrix& w, const float* x, std::int64_t m, float* y, ComputePool* pool);

// The fixed sum of eight lanes, ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)),
// as horizontalSum computes it on a vector.
inline float sumLanesInOrder(const float* lanes) {
  return ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
}

}  // namespace brevanto::llm::kernels
