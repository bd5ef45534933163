/*
 * Multiplies input rows by quantised or dense weight matrices, picking a kernel from the
 * processor's features, the matrix's layout and the number of input rows. A requested KernelChoice
 * is first resolved to one the processor can run. Products of few rows then prepare a FusedInput,
 * shared between matrices of like layout, and split the output rows over the pool; larger ones go
 * to panel kernels or, tile by tile, to OpenBLAS. Target log-probabilities walk the weight rows in
 * blocks, so the full logits are never stored. fetchNextProduct repeats the row order and guided
 * split of the few-row product to predict what each thread will read first.
 */
#include "llm/runtime/Kernels.h"

#include <cpuid.h>
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "llm/runtime/AlignedVector.h"
#include "llm/runtime/KernelPaths.h"

namespace brevanto::llm {

using namespace kernels;

// FMA is asked for as well because the AVX2 rounding arithmetic is defined in fused multiply-adds.
// The static is set once, by the first caller.
bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

bool cpuHasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f");
  return has;
}

// Asked of cpuid itself: clang's __builtin_cpu_supports knows no "f16c".
static bool cpuHasF16c() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid returns 0 when the processor lacks the leaf, and the && then ignores the register.
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}

// All three features are required; a processor with AVX-512F alone still gets the exact AVX-512
// kernels, but its rounding choice falls to AVX2.
bool cpuHasAvx512Vnni() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vnni");
  return has;
}

namespace kernels {

// The outputs start at index 0 whatever `row` is: row 5 and count 2 with 4 groups a row read eight
// values from element 20 and store them at 0–7.
void WidenedGroups::widen(const QuantizedMatrix& w, std::int64_t row, std::int64_t count) {
  // One function pointer serves both 16-bit formats, so the vector form needs F16C for IEEE half
  // and AVX2 for bfloat16 together.
  static const bool vector = cpuHasAvx2() && cpuHasF16c();
  const std::int64_t n = count * w.groupsPerRow();
  const std::size_t first = static_cast<std::size_t>(row * w.groupsPerRow());
  scales.resize(static_cast<std::size_t>(n));
  biases.resize(static_cast<std::size_t>(n));
  auto widenOne = vector ? widenHalvesAvx2 : widenHalves;
  widenOne(w.scaleBits.data() + first, w.scaleFormat, n, scales.data());
  widenOne(w.biasBits.data() + first, w.scaleFormat, n, biases.data());
}

}  // namespace kernels

// The result can run on this processor and resolves to itself, so resolving twice is harmless. The
// recursion ends because each step moves to a less demanding kernel.
KernelChoice resolvedKernel(KernelChoice choice) {
  switch (choice) {
    case KernelChoice::automatic:
    case KernelChoice::fastest:
      if (cpuHasAvx512Vnni()) return KernelChoice::avx512Vnni;
      // Without AVX2 this is the exact scalar kernel, not scalarRounded, so the output need not
      // have the rounding kernels' bits. scalarRounded comes only from a request for it or as the
      // fallback of another rounding kernel.
      return cpuHasAvx2() ? KernelChoice::avx2Rounded : KernelChoice::scalar;
    case KernelChoice::exact:
      if (cpuHasAvx512()) return KernelChoice::avx512;
      return cpuHasAvx2() ? KernelChoice::avx2 : KernelChoice::scalar;
    // A rounding kernel the processor lacks falls back to one that gives
    // the same bits.
    case KernelChoice::avx512Vnni:
      return cpuHasAvx512Vnni() ? choice : resolvedKernel(KernelChoice::avx2Rounded);
    case KernelChoice::avx2Rounded:
      return cpuHasAvx2() ? choice : KernelChoice::scalarRounded;
    case KernelChoice::avx512:
      // AVX-512 is known to be absent when this recurses, so `exact` can only give AVX2 or scalar.
      return cpuHasAvx512() ? choice : resolvedKernel(KernelChoice::exact);
    case KernelChoice::avx2:
      return cpuHasAvx2() ? choice : KernelChoice::scalar;
    case KernelChoice::scalar:
    case KernelChoice::scalarRounded:
      return choice;
  }
  return KernelChoice::scalar;
}

// Takes a resolved choice: `automatic` and `fastest` give false here even where they would resolve
// to a rounding kernel.
bool roundsInputs(KernelChoice resolved) {
  return resolved == KernelChoice::avx512Vnni || resolved == KernelChoice::avx2Rounded ||
         resolved == KernelChoice::scalarRounded;
}

// OpenBLAS keeps its thread count for the whole process, so setting it once is enough. This must
// run before a product: pool threads would otherwise each call a BLAS that starts more threads.
void pinBlasToOneThread() {
  static std::once_flag once;
  std::call_once(once, [] { openblas_set_num_threads(1); });
}

namespace {

// The VNNI choice counts too, so that a layout its rounding arithmetic can't serve still gets the
// exact AVX-512 kernels. usesAvx2 does the same for avx2Rounded.
bool usesAvx512(KernelChoice resolved) {
  return resolved == KernelChoice::avx512 || resolved == KernelChoice::avx512Vnni;
}

bool usesAvx2(KernelChoice resolved) {
  return resolved == KernelChoice::avx2 || resolved == KernelChoice::avx2Rounded;
}

// Words per block of a vector kernel, or 0 when the layout does not suit it.
int vectorBlockWords(const QuantizedMatrix& w, KernelChoice kernel) {
  if (w.bits != 4 && w.bits != 8) return 0;
  const int perWord = 32 / w.bits;
  if (usesAvx512(kernel)) {
    const int perBlock = 16 * perWord;
    // For 4-bit weights a word holds 8 inputs and a block 128: the columns must fill whole blocks,
    // and a group must span whole blocks or exactly half of one, 64 inputs.
    if (w.cols % perBlock == 0 && (w.groupSize % perBlock == 0 || w.groupSize * 2 == perBlock)) return 16;
    // A layout that fails this may still suit AVX2: 4-bit weights with 192 columns in groups of 64
    // don't fill 128-input blocks, but each group fills one 64-input block.
    kernel = KernelChoice::avx2;
  }
  if (usesAvx2(kernel) && w.groupSize % (8 * perWord) == 0) return 8;
  return 0;
}

// Computes y = x · Wᵀ in tiles of weight rows. Callers pass either `quantized` or `dense`: dense
// tiles are read in place, quantised ones are expanded into a per-thread buffer, so the matrix is
// never held whole as floats.
void gemmTiles(std::int64_t rows, std::int64_t cols, const float* x, std::int64_t m, float* y, ComputePool* pool,
               const QuantizedMatrix* quantized, const float* dense) {
  pinBlasToOneThread();
  constexpr std::int64_t tileRows = 64;
  const std::int64_t tiles = (rows + tileRows - 1) / tileRows;
  auto run = [&](std::int64_t t0, std::int64_t t1) {
    thread_local std::vector<float> tile;
    for (std::int64_t t = t0; t < t1; ++t) {
      const std::int64_t r0 = t * tileRows;
      // The last tile may be short: 150 rows make three tiles of 64, 64 and 22.
      const std::int64_t count = std::min(tileRows, rows - r0);
      const float* weights = dense ? dense + r0 * cols : nullptr;
      if (quantized) {
        tile.resize(static_cast<std::size_t>(tileRows * cols));
        for (std::int64_t r = 0; r < count; ++r) quantized->dequantizeRow(r0 + r, tile.data() + r * cols);
        weights = tile.data();
      }
      // Each tile fills its own columns of y, from r0 on with a stride of `rows`, so tiles can run
      // at once. Beta is 0, so y needs no initial values.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(count),
                  static_cast<int>(cols), 1.0f, x, static_cast<int>(cols), weights, static_cast<int>(cols), 0.0f,
                  y + r0, static_cast<int>(rows));
    }
  };
  runOn(pool, tiles, 1, run, ComputePool::Split::guided);
}

}  // namespace

namespace {

// An input of few rows in the form a fused kernel reads it: the sums of its
// groups, and the rows permuted to the word layout of the vector kernels or
// rounded for the rounding kernels. Matrices with the same input and layout share
// one.
struct FusedInput {
  // Unlike a KernelChoice, a path also reflects the matrix's layout, so two matrices under one
  // choice may take different paths.
  enum class Path { scalar, avx2, avx512, vnni, avx2Rounded, scalarRounded };
  Path path = Path::scalar;
  int bits = 0;
  int groupSize = 0;
  // Lets a kernel apply a group's bias with one multiplication. Empty on the rounding paths, whose
  // sums are of rounded inputs and live in `rounded`.
  AlignedVector<float> xsum;      // m × groups
  AlignedVector<float> permuted;  // m × cols (vector kernels), whole lines for the loads
  QuantizedInputs rounded;        // rounding kernels
};

// Decides both the form prepareFusedInput builds and the kernel that reads it, so the two can't
// disagree.
FusedInput::Path fusedPath(const QuantizedMatrix& w, KernelChoice choice) {
  const KernelChoice kernel = resolvedKernel(choice);
  if (roundsInputs(kernel) && roundingSuits(w)) {
    // A matrix VNNI can't take, such as one of 192 columns, drops to the AVX2 rounding kernel,
    // which gives the same bits.
    if (kernel == KernelChoice::avx512Vnni && vnniSuits(w)) return FusedInput::Path::vnni;
    return kernel == KernelChoice::scalarRounded ? FusedInput::Path::scalarRounded : FusedInput::Path::avx2Rounded;
  }
  // Layouts unsuited to rounding land here even when a rounding kernel was chosen, and take an
  // exact one.
  switch (vectorBlockWords(w, kernel)) {
    case 16: return FusedInput::Path::avx512;
    case 8: return FusedInput::Path::avx2;
    default: return FusedInput::Path::scalar;
  }
}

// Also tells which fields of a FusedInput are filled: `rounded` alone when true, otherwise `xsum`
// and, for the vector kernels, `permuted`.
bool roundedPath(FusedInput::Path path) {
  return path == FusedInput::Path::vnni || path == FusedInput::Path::avx2Rounded ||
         path == FusedInput::Path::scalarRounded;
}

// Compares neither the width nor the input itself; the caller must offer only forms made from the
// same x and from matrices of equal width.
bool fits(const FusedInput& in, const QuantizedMatrix& w, KernelChoice choice) {
  return in.bits == w.bits && in.groupSize == w.groupSize && in.path == fusedPath(w, choice);
}

FusedInput prepareFusedInput(const QuantizedMatrix& w, const float* x, std::int64_t m, KernelChoice choice) {
  FusedInput in;
  in.path = fusedPath(w, choice);
  in.bits = w.bits;
  in.groupSize = w.groupSize;
  if (roundedPath(in.path)) {
    in.rounded = quantizeInputs(w, x, m);
    return in;
  }
  const std::int64_t groups = w.groupsPerRow();
  in.xsum.resize(static_cast<std::size_t>(m * groups));
  for (std::int64_t i = 0; i < m; ++i) {
    for (std::int64_t g = 0; g < groups; ++g) {
      float sum = 0.0f;
      const float* xs = x + i * w.cols + g * w.groupSize;
      for (int j = 0; j < w.groupSize; ++j) sum += xs[j];
      in.xsum[static_cast<std::size_t>(i * groups + g)] = sum;
    }
  }
  // The scalar kernel reads x as given, so `permuted` stays empty.
  if (in.path == FusedInput::Path::scalar) return in;
  const int blockWords = in.path == FusedInput::Path::avx512 ? 16 : 8;
  const int perWord = 32 / w.bits;
  const int perBlock = blockWords * perWord;
  in.permuted.resize(static_cast<std::size_t>(m * w.cols));
  for (std::int64_t i = 0; i < m; ++i) {
    const float* row = x + i * w.cols;
    float* out = in.permuted.data() + i * w.cols;
    for (std::int64_t block = 0; block < w.cols / perBlock; ++block) {
      for (int word = 0; word < blockWords; ++word) {
        for (int k = 0; k < perWord; ++k) {
          // Puts input k of every word side by side, so that one vector load matches the k-th
          // weight of each 32-bit lane. With 4-bit weights and 8-word blocks, column 10 is word 1,
          // k = 2, and moves to 2 · 8 + 1 = 17.
          out[block * perBlock + k * blockWords + word] = row[block * perBlock + word * perWord + k];
        }
      }
    }
  }
  return in;
}

// The rounding kernel of a path over output rows [r0, r1), output r of
// input row i at y[i · yStride + r − firstRow].
void runRounded(FusedInput::Path path, const QuantizedMatrix& w, const QuantizedInputs& q, std::int64_t m, float* y,
                std::int64_t yStride, std::int64_t firstRow, std::int64_t r0, std::int64_t r1) {
  // Holds only pointers into `q`, which must therefore outlive the kernel's run.
  const RoundingInputs in{&w, q.even.data(), q.odd.data(), q.groupSteps.data(), q.sums.data(), m, y, yStride, firstRow};
  switch (path) {
    case FusedInput::Path::vnni:
      fusedVnni(in, r0, r1);
      break;
    case FusedInput::Path::avx2Rounded:
      fusedAvx2Rounded(in, r0, r1);
      break;
    // Only rounding paths may come here: for an exact path `q` would be empty.
    default:
      fusedScalarRounded(in, r0, r1);
  }
}

// Output rows [r0, r1) of y = x · Wᵀ.
void runFused(const QuantizedMatrix& w, const FusedInput& prepared, const float* x, std::int64_t m, float* y,
              std::int64_t r0, std::int64_t r1) {
  // `prepared` is only read, so threads may share it while each works on its own output rows.
  if (roundedPath(prepared.path)) {
    runRounded(prepared.path, w, prepared.rounded, m, y, w.rows, 0, r0, r1);
    return;
  }
  const FusedInputs in{&w, x, prepared.permuted.data(), prepared.xsum.data(), m, y};
  switch (prepared.path) {
    case FusedInput::Path::avx512:
      fusedAvx512(in, r0, r1);
      break;
    case FusedInput::Path::avx2:
      fusedAvx2(in, r0, r1);
      break;
    default:
      fusedScalar(in, r0, r1);
  }
}

// Tries the kernels from the most specialised to the most general; gemmTiles at the end takes the
// layouts the others refuse.
void manyRowsMatmul(const QuantizedMatrix& weight, const float* x, std::int64_t m, float* y, ComputePool* pool,
                    KernelChoice choice) {
  const KernelChoice kernel = resolvedKernel(choice);
  if (roundsInputs(kernel) && roundingSuits(weight)) {
    if (kernel == KernelChoice::avx512Vnni) {
      vnniPanelGemm(weight, x, m, y, pool);
    } else if (kernel == KernelChoice::avx2Rounded) {
      avx2RoundedPanelGemm(weight, x, m, y, pool);
    } else {
      // The inputs are rounded once, before the split, and all chunks read the same copy.
      const QuantizedInputs q = quantizeInputs(weight, x, m);
      runOn(pool, weight.rows, 16, [&](std::int64_t r0, std::int64_t r1) {
        runRounded(FusedInput::Path::scalarRounded, weight, q, m, y, weight.rows, 0, r0, r1);
      });
    }
  } else if (usesAvx512(kernel) && panelSuits(weight)) {
    panelGemm(weight, x, m, y, pool);
  } else if (usesAvx2(kernel) && avx2PanelSuits(weight)) {
    avx2PanelGemm(weight, x, m, y, pool);
  } else {
    gemmTiles(weight.rows, weight.cols, x, m, y, pool, &weight, nullptr);
  }
}

}  // namespace

// A single product is a shared-input product with a list of one, so both take the same kernels and
// give the same bits.
void quantizedMatmul(const QuantizedMatrix& weight, const float* x, std::int64_t m, float* y, ComputePool* pool,
                     KernelChoice choice) {
  if (weight.rows == 0) return;
  const QuantizedMatrix* weights[] = {&weight};
  float* const ys[] = {y};
  quantizedMatmulSharedInput(weights, x, m, ys, pool, choice);
}

// The grain of a decoding product's rows, which fetchNextProduct follows to
// know the threads' first chunks.
constexpr std::int64_t decodingRowGrain = 16;

void quantizedMatmulSharedInput(std::span<const QuantizedMatrix* const> weights, const float* x, std::int64_t m,
                                std::span<float* const> ys, ComputePool* pool, KernelChoice choice) {
  // The lists are checked before the early return for m ≤ 0, so a mismatch throws even when there
  // is nothing to compute.
  if (weights.size() != ys.size()) throw std::invalid_argument("one output per matrix");
  for (const QuantizedMatrix* w : weights) {
    if (w->cols != weights.front()->cols) throw std::invalid_argument("matrices of a shared input differ in width");
  }
  if (m <= 0 || weights.empty()) return;
  // Above this count each matrix is multiplied in turn and prepares its own input; only the fused
  // kernels share one.
  if (m > fusedKernelMaxRows) {
    for (std::size_t j = 0; j < weights.size(); ++j) manyRowsMatmul(*weights[j], x, m, ys[j], pool, choice);
    return;
  }
  // Each matrix's input form (shared where the layouts agree) and its first
  // row in the concatenation of all their rows, which the pool splits.
  std::vector<FusedInput> inputs;
  std::vector<std::size_t> inputOf(weights.size());
  std::vector<std::int64_t> firstRow(weights.size() + 1, 0);
  for (std::size_t j = 0; j < weights.size(); ++j) {
    const QuantizedMatrix& w = *weights[j];
    auto same = std::find_if(inputs.begin(), inputs.end(), [&](const FusedInput& in) { return fits(in, w, choice); });
    if (same == inputs.end()) {
      inputs.push_back(prepareFusedInput(w, x, m, choice));
      same = inputs.end() - 1;
    }
    // An index, not a pointer: a later push_back may move the elements of `inputs`.
    inputOf[j] = static_cast<std::size_t>(same - inputs.begin());
    // Matrices of 100 and 50 rows give {0, 100, 150}; the last entry is the total that the pool
    // splits.
    firstRow[j + 1] = firstRow[j] + w.rows;
  }
  // Guided: the last chunks of rows are short, so the threads finish a
  // product together (at every product of a step, a thread's last chunk
  // of a quarter of its share kept the others waiting).
  runOn(pool, firstRow.back(), decodingRowGrain, [&](std::int64_t begin, std::int64_t end) {
    // Finds the last matrix that starts at or before `begin`, which also passes over empty ones:
    // with {0, 100, 100, 150} and begin 100 it gives matrix 2, not the empty matrix 1.
    auto j = static_cast<std::size_t>(std::upper_bound(firstRow.begin(), firstRow.end(), begin) - firstRow.begin() - 1);
    for (; begin < end; ++j) {
      // A chunk may cross matrices and is cut at each border: rows [96, 112) over {0, 100, 150}
      // become rows 96–99 of the first matrix and 0–11 of the second.
      const std::int64_t stop = std::min(end, firstRow[j + 1]);
      runFused(*weights[j], inputs[inputOf[j]], x, m, ys[j], begin - firstRow[j], stop - firstRow[j]);
      begin = stop;
    }
  }, ComputePool::Split::guided);
}

// The matrices must come in the order the next product will list them, or the predicted chunks
// fall on the wrong rows. With no pool, or with the caller as its only thread, no worker is idle
// to fetch.
void fetchNextProduct(ComputePool* pool, std::span<const QuantizedMatrix* const> weights) {
  if (!pool || pool->threadCount() == 1) return;
  // About what the threads' idle time between two products reads.
  constexpr std::int64_t budget = std::int64_t{2} << 20;
  std::vector<ComputePool::Span> spans;
  auto add = [&](const QuantizedMatrix& w, std::int64_t r0, std::int64_t r1) {
    const std::int64_t groups = w.groupsPerRow();
    // Three spans a range: the packed weights in 4-byte words, then the group scales and biases in
    // 2 bytes each.
    spans.push_back({w.packed.data() + r0 * w.wordsPerRow(), (r1 - r0) * w.wordsPerRow() * 4});
    spans.push_back({w.scaleBits.data() + r0 * groups, (r1 - r0) * groups * 2});
    spans.push_back({w.biasBits.data() + r0 * groups, (r1 - r0) * groups * 2});
  };
  std::int64_t rows = 0, bytes = 0;
  for (const QuantizedMatrix* w : weights) {
    rows += w->rows;
    bytes += w->packedBytes() + w->groupBytes();
  }
  // Also guards the division by `rows` below. The pool's earlier request stays in place.
  if (rows == 0) return;
  if (bytes <= budget) {
    for (const QuantizedMatrix* w : weights) add(*w, 0, w->rows);
  } else {
    // The first rows of each thread's first chunk.
    const std::int64_t threads = pool->threadCount();
    // Rows whose average size fills a thread's share of the budget: with 8 threads and rows of
    // 1024 bytes, 262144 / 1024 = 256. The inner floor prevents a division by zero, the outer one
    // asks for at least one row.
    const std::int64_t lead = std::max<std::int64_t>(1, budget / threads / std::max<std::int64_t>(1, bytes / rows));
    std::int64_t start = 0;
    for (std::int64_t c = 0; c < threads && start < rows; ++c) {
      // Replays the guided split: each chunk is sized from what the earlier ones left, with the
      // same grain as the product.
      const std::int64_t chunk = pool->guidedChunk(rows - start, decodingRowGrain);
      std::int64_t first = start;
      // Turns a row of the concatenation into a matrix and a row in it: start 120 over matrices of
      // 100 and 50 rows is row 20 of the second. A range stops at the end of that matrix, even if
      // the chunk goes on into the next.
      for (const QuantizedMatrix* w : weights) {
        if (first < w->rows) {
          add(*w, first, std::min(w->rows, first + std::min(lead, chunk)));
          break;
        }
        first -= w->rows;
      }
      start += chunk;
    }
  }
  pool->fetchWhileIdle(spans);
}

// Computes each target's logit minus the log of the summed exponentials of its row. Every block of
// 256 weight rows reduces to a peak and a sum relative to that peak, so a thread holds at most m ·
// 256 logits at a time.
std::vector<float> quantizedTargetLogProbabilities(const QuantizedMatrix& weight, const float* x, std::int64_t m,
                                                   std::span<const std::int32_t> targets, ComputePool* pool,
                                                   KernelChoice choice) {
  if (static_cast<std::int64_t>(targets.size()) != m) throw std::invalid_argument("one target per input row");
  for (const std::int32_t target : targets) {
    // Checked before any work, because an id outside the rows would match no block and silently
    // keep a logit of 0.
    if (target < 0 || target >= weight.rows) throw std::out_of_range("target id " + std::to_string(target));
  }
  if (m <= 0) return {};
  pinBlasToOneThread();
  constexpr std::int64_t blockRows = 256;
  // The rounding kernels give the same bits for any number of rows, so
  // the fused ones serve here: a block of the head stays in the cache
  // while they pass over it four input rows at a time.
  const FusedInput::Path path = fusedPath(weight, choice);
  const bool rounded = roundedPath(path);
  const bool panel = !rounded && usesAvx512(resolvedKernel(choice)) && panelSuits(weight);
  const QuantizedInputs roundedInputs = rounded ? quantizeInputs(weight, x, m) : QuantizedInputs{};
  const std::int64_t blocks = (weight.rows + blockRows - 1) / blockRows;
  const auto rowCount = static_cast<std::size_t>(m);
  // A peak of −∞ with a sum of 0 stands for no logits yet; the first finite peak replaces it and
  // the scaled old sum stays 0.
  std::vector<double> peaks(rowCount, -std::numeric_limits<double>::infinity());
  std::vector<double> sums(rowCount, 0.0);
  std::vector<float> targetLogits(rowCount, 0.0f);
  std::mutex merge;
  auto run = [&](std::int64_t b0, std::int64_t b1) {
    thread_local PanelBuffer panelBuffer;
    thread_local std::vector<float> logits;
    thread_local std::vector<float> tile;
    // Running values stay local to the chunk until the merge, so the lock is taken once a chunk
    // and not once a block.
    std::vector<double> localPeaks(rowCount, -std::numeric_limits<double>::infinity());
    std::vector<double> localSums(rowCount, 0.0);
    logits.resize(static_cast<std::size_t>(m * blockRows));
    for (std::int64_t b = b0; b < b1; ++b) {
      const std::int64_t r0 = b * blockRows;
      const std::int64_t count = std::min(blockRows, weight.rows - r0);
      // All three branches leave the same layout, m rows of `count` logits with weight row r0 in
      // column 0, which the reduction below relies on.
      if (rounded) {
        runRounded(path, weight, roundedInputs, m, logits.data(), count, r0, r0, r0 + count);
      } else if (panel) {
        for (std::int64_t t = 0; t < count; t += panelWidth) {
          panelTile(weight, r0 + t, std::min<std::int64_t>(panelWidth, count - t), x, m, logits.data() + t, count,
                    panelBuffer);
        }
      } else {
        tile.resize(static_cast<std::size_t>(count * weight.cols));
        for (std::int64_t r = 0; r < count; ++r) weight.dequantizeRow(r0 + r, tile.data() + r * weight.cols);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(m), static_cast<int>(count),
                    static_cast<int>(weight.cols), 1.0f, x, static_cast<int>(weight.cols), tile.data(),
                    static_cast<int>(weight.cols), 0.0f, logits.data(), static_cast<int>(count));
      }
      for (std::size_t i = 0; i < rowCount; ++i) {
        const float* row = logits.data() + static_cast<std::int64_t>(i) * count;
        const auto peak = static_cast<double>(*std::max_element(row, row + count));
        if (peak > localPeaks[i]) {
          // The old sum was relative to a lower peak and must be rescaled before the peak moves: a
          // sum of 1.5 at peak 2 becomes 1.5 · e⁻¹ = 0.552 at peak 3.
          localSums[i] *= std::exp(localPeaks[i] - peak);
          localPeaks[i] = peak;
        }
        const auto shift = static_cast<float>(localPeaks[i]);
        double sum = 0.0;
        // No exponent exceeds 0, so exp can't overflow in float; the total is kept in double
        // because a vocabulary adds many tiny terms.
        for (std::int64_t r = 0; r < count; ++r) sum += static_cast<double>(std::exp(row[r] - shift));
        localSums[i] += sum;
        const std::int64_t target = targets[i];
        // Needs no lock: a target lies in exactly one block, so one thread writes this element.
        if (target >= r0 && target < r0 + count) targetLogits[i] = row[target - r0];
      }
    }
    std::lock_guard lock(merge);
    for (std::size_t i = 0; i < rowCount; ++i) {
      // With nothing added, both peaks could be −∞, and their difference below would be NaN.
      if (localSums[i] == 0.0) continue;
      const double peak = std::max(peaks[i], localPeaks[i]);
      // Brings both sums to the higher peak: 1.2 at peak 3 and 1.5 at peak 2 make 1.2 + 1.5 ·
      // 0.368 = 1.752 at peak 3. Chunks merge in the order they finish, so the last bits may vary
      // between runs.
      sums[i] = sums[i] * std::exp(peaks[i] - peak) + localSums[i] * std::exp(localPeaks[i] - peak);
      peaks[i] = peak;
    }
  };
  runOn(pool, blocks, 1, run);
  std::vector<float> result(rowCount);
  for (std::size_t i = 0; i < rowCount; ++i) {
    // Logits {2, 1, 0} with target 1 have peak 2 and sum 1.503, so the result is 1 − (2 + 0.408) =
    // −1.408.
    result[i] = static_cast<float>(static_cast<double>(targetLogits[i]) - (peaks[i] + std::log(sums[i])));
  }
  return result;
}

// Both weight and output are row-major, [rows, cols] and [m, rows]. When there is nothing to
// multiply, y is left untouched.
void denseMatmul(const float* weight, std::int64_t rows, std::int64_t cols, const float* x, std::int64_t m,
                 float* y, ComputePool* pool) {
  if (m <= 0 || rows == 0) return;
  gemmTiles(rows, cols, x, m, y, pool, nullptr, weight);
}

}  // namespace brevanto::llm
