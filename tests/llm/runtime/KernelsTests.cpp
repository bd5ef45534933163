#include "llm/runtime/Kernels.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "llm/runtime/ComputePool.h"
#include "llm/runtime/Linear.h"

namespace brevanto::llm {
namespace {

std::vector<float> randomValues(std::size_t count, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> values(count);
  for (float& v : values) v = normal(engine);
  return values;
}

// y = x · Wᵀ in double precision over the dequantised weight.
std::vector<double> reference(const QuantizedMatrix& w, const std::vector<float>& x, std::int64_t m) {
  std::vector<float> row(static_cast<std::size_t>(w.cols));
  std::vector<double> y(static_cast<std::size_t>(m * w.rows));
  for (std::int64_t r = 0; r < w.rows; ++r) {
    w.dequantizeRow(r, row.data());
    for (std::int64_t i = 0; i < m; ++i) {
      double sum = 0.0;
      for (std::int64_t c = 0; c < w.cols; ++c) {
        sum += static_cast<double>(row[static_cast<std::size_t>(c)]) *
               static_cast<double>(x[static_cast<std::size_t>(i * w.cols + c)]);
      }
      y[static_cast<std::size_t>(i * w.rows + r)] = sum;
    }
  }
  return y;
}

// Scales and biases are rounded outwards to their 16 bits, so a group's
// levels still span it.
TEST(QuantizedMatrixTest, QuantisationErrorIsBoundedByHalfAStep) {
  const auto weights = randomValues(4 * 128, 1);
  for (const auto& [bits, format] : {std::pair{4, ScaleFormat::bfloat16}, std::pair{8, ScaleFormat::bfloat16},
                                     std::pair{4, ScaleFormat::float16}, std::pair{8, ScaleFormat::float16}}) {
    const auto q = QuantizedMatrix::quantize(weights.data(), 4, 128, bits, 64, format);
    std::vector<float> row(128);
    for (std::int64_t r = 0; r < 4; ++r) {
      q.dequantizeRow(r, row.data());
      for (int c = 0; c < 128; ++c) {
        const float step = q.scale(r, c / 64);
        EXPECT_LE(std::fabs(row[static_cast<std::size_t>(c)] - weights[static_cast<std::size_t>(r * 128 + c)]),
                  step * 0.5f + 1e-6f);
      }
    }
  }
}

const char* kernelName(KernelChoice kernel) {
  switch (kernel) {
    case KernelChoice::scalar: return "scalar";
    case KernelChoice::avx2: return "avx2";
    case KernelChoice::avx512: return "avx512";
    case KernelChoice::avx512Vnni: return "avx512Vnni";
    case KernelChoice::avx2Rounded: return "avx2Rounded";
    case KernelChoice::scalarRounded: return "scalarRounded";
    case KernelChoice::exact: return "exact";
    default: return "other";
  }
}

std::string paramName(const testing::TestParamInfo<KernelChoice>& info) { return kernelName(info.param); }

// A kernel that the processor lacks resolves to another one; its test would
// pass on that other kernel, so it skips and says so.
#define SKIP_UNLESS_THE_PROCESSOR_HAS(kernel)                                                         \
  if (resolvedKernel(kernel) != (kernel))                                                            \
  GTEST_SKIP() << "this processor has no " << kernelName(kernel) << " (the request resolves to " \
               << kernelName(resolvedKernel(kernel)) << ")"

class ExactKernelTest : public testing::TestWithParam<KernelChoice> {};

// Each exact path (the fused kernel for few rows, the panel or tiles through GEMM for more), both widths, a few
// batch sizes and a pool: all agree with the double-precision product.
TEST_P(ExactKernelTest, MatchesTheReference) {
  const KernelChoice kernel = GetParam();
  SKIP_UNLESS_THE_PROCESSOR_HAS(kernel);
  ComputePool pool(4);
  struct Shape {
    std::int64_t rows, cols;
    int bits, group;
    ScaleFormat format = ScaleFormat::bfloat16;
  };
  constexpr auto half = ScaleFormat::float16;
  for (const Shape shape : {Shape{70, 256, 4, 64}, Shape{33, 128, 8, 64}, Shape{17, 256, 4, 128},
                            Shape{9, 96, 8, 32}, Shape{12, 64, 4, 32}, Shape{5, 384, 4, 64, half},
                            Shape{6, 192, 8, 64}, Shape{40, 1024, 4, 64, half},
                            // Wider than the first-level cache holds as floats.
                            Shape{7, 4608, 4, 64, half}, Shape{5, 4352, 8, 64}}) {
    const auto weights = randomValues(static_cast<std::size_t>(shape.rows * shape.cols), 2);
    const auto q =
        QuantizedMatrix::quantize(weights.data(), shape.rows, shape.cols, shape.bits, shape.group, shape.format);
    for (std::int64_t m : {1, 3, 5, 8, 9, 40}) {
      const auto x = randomValues(static_cast<std::size_t>(m * shape.cols), 3);
      const auto expected = reference(q, x, m);
      for (ComputePool* p : {static_cast<ComputePool*>(nullptr), &pool}) {
        std::vector<float> y(static_cast<std::size_t>(m * shape.rows), NAN);
        quantizedMatmul(q, x.data(), m, y.data(), p, kernel);
        for (std::size_t i = 0; i < y.size(); ++i) {
          ASSERT_NEAR(y[i], expected[i], 1e-4 * (1.0 + std::fabs(expected[i])))
              << "rows " << shape.rows << " bits " << shape.bits << " m " << m << " at " << i;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, ExactKernelTest,
                         testing::Values(KernelChoice::scalar, KernelChoice::avx2, KernelChoice::avx512), paramName);

// Whether the rounding kernels round this product (4-bit weights in groups
// of a multiple of 64); otherwise they run an exact path.
bool rounds(const QuantizedMatrix& w) { return w.bits == 4 && w.groupSize % 64 == 0; }

class RoundingKernelTest : public testing::TestWithParam<KernelChoice> {};

// The rounding kernels (the scalar reference, AVX2 and VNNI; fused for few
// rows, panels for more) round each input to a step of its group's
// max|x| / 127 and compute the exact product with the rounded inputs, so
// each output is off by at most Σ |w| · step / 2: the bound checked here,
// output by output, and about 0.6 % RMS of the outputs' RMS on normal
// inputs and weights. Shapes a kernel does not suit take the exact kernels.
TEST_P(RoundingKernelTest, StaysWithinHalfAnInputStep) {
  const KernelChoice kernel = GetParam();
  SKIP_UNLESS_THE_PROCESSOR_HAS(kernel);
  ComputePool pool(3);
  struct Shape {
    std::int64_t rows, cols;
    int bits, group;
    ScaleFormat format = ScaleFormat::bfloat16;
  };
  for (const Shape shape : {Shape{70, 256, 4, 64}, Shape{17, 256, 4, 128}, Shape{33, 128, 8, 64},
                            Shape{9, 128, 8, 32}, Shape{5, 384, 4, 64}, Shape{6, 192, 4, 64}, Shape{4, 96, 8, 32},
                            // Ten groups: a whole and a partial vector of scales.
                            Shape{11, 640, 4, 64, ScaleFormat::float16}, Shape{3, 4608, 4, 64}}) {
    const auto weights = randomValues(static_cast<std::size_t>(shape.rows * shape.cols), 6);
    const auto q =
        QuantizedMatrix::quantize(weights.data(), shape.rows, shape.cols, shape.bits, shape.group, shape.format);
    for (std::int64_t m : {1, 2, 3, 8, 9, 20}) {
      const auto x = randomValues(static_cast<std::size_t>(m * shape.cols), 7);
      const bool rounded = rounds(q);
      const auto expected = reference(q, x, m);
      for (ComputePool* p : {static_cast<ComputePool*>(nullptr), &pool}) {
        std::vector<float> y(static_cast<std::size_t>(m * shape.rows), NAN);
        quantizedMatmul(q, x.data(), m, y.data(), p, kernel);
        double worst = 0.0;
        double squaredError = 0.0;
        double squaredOutput = 0.0;
        std::vector<float> row(static_cast<std::size_t>(shape.cols));
        for (std::int64_t i = 0; i < m; ++i) {
          for (std::int64_t r = 0; r < shape.rows; ++r) {
            q.dequantizeRow(r, row.data());
            const auto at = static_cast<std::size_t>(i * shape.rows + r);
            double bound = 1e-4 * (1.0 + std::fabs(expected[at]));
            if (rounded) {
              for (std::int64_t g = 0; g < q.groupsPerRow(); ++g) {
                double peak = 0.0;
                double magnitude = 0.0;
                for (int j = 0; j < shape.group; ++j) {
                  const std::int64_t c = g * shape.group + j;
                  peak = std::max(peak, std::fabs(static_cast<double>(x[static_cast<std::size_t>(i * shape.cols + c)])));
                  magnitude += std::fabs(static_cast<double>(row[static_cast<std::size_t>(c)]));
                }
                bound += peak / 127.0 / 2.0 * magnitude;
              }
            }
            const double error = std::fabs(static_cast<double>(y[at]) - expected[at]);
            worst = std::max(worst, error);
            squaredError += error * error;
            squaredOutput += expected[at] * expected[at];
            ASSERT_LE(error, bound) << "cols " << shape.cols << " bits " << shape.bits << " group " << shape.group
                                    << " m " << m;
          }
        }
        EXPECT_LT(std::sqrt(squaredError / squaredOutput), 0.012) << "cols " << shape.cols << " m " << m;
        if (!rounded) continue;
        // It is the exact product with the rounded inputs.
        std::vector<float> roundedX(x.size());
        for (std::int64_t i = 0; i < m; ++i) {
          for (std::int64_t g = 0; g < q.groupsPerRow(); ++g) {
            const auto* values = x.data() + i * shape.cols + g * shape.group;
            float peak = 0.0f;
            for (int j = 0; j < shape.group; ++j) peak = std::max(peak, std::fabs(values[j]));
            const float step = peak / 127.0f;
            for (int j = 0; j < shape.group; ++j) {
              roundedX[static_cast<std::size_t>(i * shape.cols + g * shape.group + j)] =
                  step > 0.0f ? std::nearbyint(values[j] / step) * step : 0.0f;
            }
          }
        }
        const auto exact = reference(q, roundedX, m);
        for (std::size_t at = 0; at < exact.size(); ++at) {
          ASSERT_NEAR(y[at], exact[at], 1e-4 * (1.0 + std::fabs(exact[at]))) << "m " << m << " at " << at;
        }
        // The rounded path did run: the exact kernels agree to ~1e-6.
        EXPECT_GT(worst, 1e-3) << shape.cols << " " << shape.group << " m " << m;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, RoundingKernelTest,
                         testing::Values(KernelChoice::avx512Vnni, KernelChoice::avx2Rounded,
                                         KernelChoice::scalarRounded),
                         paramName);

// Every rounding path gives the same bits as the scalar reference: fused
// and panel kernels, AVX2 and VNNI, a row alone and in a batch of any size,
// with or without the pool. The model's cached decoding steps and its
// batches rely on it, since rounding turns a last-bit difference in an
// input into a whole step.
class RoundingBitsTest : public testing::TestWithParam<KernelChoice> {};

TEST_P(RoundingBitsTest, EveryPathGivesTheReferenceBits) {
  const KernelChoice kernel = GetParam();
  SKIP_UNLESS_THE_PROCESSOR_HAS(kernel);
  ComputePool pool(3);
  struct Shape {
    std::int64_t rows, cols;
    int group;
    ScaleFormat format = ScaleFormat::bfloat16;
  };
  // 192 columns: three groups, which the VNNI blocks of 128 do not cover
  // (its few-row form falls back to the AVX2 one); 1280: twenty groups, a
  // partial vector of them.
  for (const Shape shape : {Shape{70, 256, 64}, Shape{9, 192, 64}, Shape{17, 512, 128},
                            Shape{33, 1280, 64, ScaleFormat::float16}, Shape{5, 1536, 64}}) {
    const auto q = QuantizedMatrix::quantize(randomValues(static_cast<std::size_t>(shape.rows * shape.cols), 21).data(),
                                             shape.rows, shape.cols, 4, shape.group, shape.format);
    const std::int64_t m = 20;
    auto x = randomValues(static_cast<std::size_t>(m * shape.cols), 22);
    // Exact zeros and a group of them, as padding and masked inputs give.
    std::fill(x.begin(), x.begin() + shape.group, 0.0f);
    x[static_cast<std::size_t>(shape.cols + 3)] = 0.0f;
    // Each row alone through the reference.
    std::vector<float> alone(static_cast<std::size_t>(m * shape.rows));
    for (std::int64_t i = 0; i < m; ++i) {
      quantizedMatmul(q, x.data() + i * shape.cols, 1, alone.data() + i * shape.rows, nullptr,
                      KernelChoice::scalarRounded);
    }
    for (std::int64_t rows : {1, 2, 3, 5, 8, 9, 20}) {
      for (ComputePool* p : {static_cast<ComputePool*>(nullptr), &pool}) {
        std::vector<float> y(static_cast<std::size_t>(rows * shape.rows), NAN);
        quantizedMatmul(q, x.data(), rows, y.data(), p, kernel);
        for (std::size_t at = 0; at < y.size(); ++at) {
          ASSERT_EQ(y[at], alone[at]) << "cols " << shape.cols << " group " << shape.group << " batch " << rows
                                      << " output " << at;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, RoundingBitsTest,
                         testing::Values(KernelChoice::scalarRounded, KernelChoice::avx2Rounded,
                                         KernelChoice::avx512Vnni),
                         paramName);

// What a request runs on this processor: the widest it has, never a set it lacks.
TEST(KernelsTest, RequestsResolveToWhatTheProcessorHas) {
  const KernelChoice widestExact =
      cpuHasAvx512() ? KernelChoice::avx512 : cpuHasAvx2() ? KernelChoice::avx2 : KernelChoice::scalar;
  const KernelChoice widestRounding = cpuHasAvx512Vnni() ? KernelChoice::avx512Vnni
                                      : cpuHasAvx2()     ? KernelChoice::avx2Rounded
                                                         : KernelChoice::scalar;
  EXPECT_EQ(resolvedKernel(KernelChoice::exact), widestExact);
  EXPECT_EQ(resolvedKernel(KernelChoice::automatic), widestRounding);
  EXPECT_EQ(resolvedKernel(KernelChoice::fastest), widestRounding);
  for (KernelChoice kernel : {KernelChoice::scalar, KernelChoice::avx2, KernelChoice::avx512}) {
    const KernelChoice resolved = resolvedKernel(kernel);
    EXPECT_TRUE(resolved == kernel || resolved == widestExact || resolved == KernelChoice::scalar) << kernelName(kernel);
    EXPECT_FALSE(roundsInputs(resolved)) << kernelName(kernel);
  }
  // A rounding request stays a rounding kernel: they all give the same bits.
  for (KernelChoice kernel : {KernelChoice::avx512Vnni, KernelChoice::avx2Rounded, KernelChoice::scalarRounded}) {
    EXPECT_TRUE(roundsInputs(resolvedKernel(kernel))) << kernelName(kernel);
  }
  for (KernelChoice kernel : {KernelChoice::scalar, KernelChoice::avx2, KernelChoice::avx512, KernelChoice::avx512Vnni,
                              KernelChoice::avx2Rounded}) {
    const KernelChoice resolved = resolvedKernel(kernel);
    if (!cpuHasAvx512()) {
      EXPECT_NE(resolved, KernelChoice::avx512);
    }
    if (!cpuHasAvx512Vnni()) {
      EXPECT_NE(resolved, KernelChoice::avx512Vnni);
    }
    if (!cpuHasAvx2()) {
      EXPECT_TRUE(resolved == KernelChoice::scalar || resolved == KernelChoice::scalarRounded) << kernelName(kernel);
    }
  }
}

// The streamed head equals the log-softmax of the whole product by the same
// kernel, across vocabulary blocks (300 rows: two blocks and a partial
// panel), for the exact and the rounded (VNNI) paths.
// Projections that share an input run as one job over all their rows; each
// output must equal the matrix's own product, whatever the kernel, however
// the pool's chunks fall across the matrices' boundaries, and with layouts
// that differ between the matrices (bits, group size).
TEST(KernelsTest, SharedInputProductsEqualTheSeparateOnes) {
  ComputePool pool(3);
  const std::int64_t cols = 256;
  struct Part {
    std::int64_t rows;
    int bits, group;
  };
  const std::vector<Part> parts = {{70, 4, 64}, {1, 4, 64}, {0, 4, 64}, {33, 8, 64}, {17, 4, 128}};
  std::vector<QuantizedMatrix> matrices;
  for (std::size_t j = 0; j < parts.size(); ++j) {
    const auto weights = randomValues(static_cast<std::size_t>(std::max<std::int64_t>(parts[j].rows, 1) * cols),
                                      static_cast<std::uint32_t>(10 + j));
    matrices.push_back(QuantizedMatrix::quantize(weights.data(), parts[j].rows, cols, parts[j].bits, parts[j].group));
  }
  std::vector<const QuantizedMatrix*> pointers;
  for (const auto& q : matrices) pointers.push_back(&q);
  for (std::int64_t m : {1, 2, 5, 8, 9}) {
    const auto x = randomValues(static_cast<std::size_t>(m * cols), 4);
    for (KernelChoice kernel : {KernelChoice::scalar, KernelChoice::avx2, KernelChoice::avx512, KernelChoice::fastest,
                                KernelChoice::avx2Rounded, KernelChoice::scalarRounded}) {
      for (ComputePool* p : {static_cast<ComputePool*>(nullptr), &pool}) {
        std::vector<std::vector<float>> shared(matrices.size());
        std::vector<float*> outputs;
        for (std::size_t j = 0; j < matrices.size(); ++j) {
          shared[j].assign(static_cast<std::size_t>(m * matrices[j].rows), NAN);
          outputs.push_back(shared[j].data());
        }
        quantizedMatmulSharedInput(pointers, x.data(), m, outputs, p, kernel);
        for (std::size_t j = 0; j < matrices.size(); ++j) {
          std::vector<float> alone(shared[j].size(), NAN);
          quantizedMatmul(matrices[j], x.data(), m, alone.data(), p, kernel);
          // The same kernel over the same rows sums in the same order.
          EXPECT_EQ(shared[j], alone) << "matrix " << j << " m " << m;
        }
      }
    }
  }
  const auto narrow = QuantizedMatrix::quantize(randomValues(128, 5).data(), 1, 128, 4, 64);
  const std::vector<const QuantizedMatrix*> mixed = {&matrices[0], &narrow};
  std::vector<float> a(70), b(1);
  const std::vector<float*> outputs = {a.data(), b.data()};
  const auto x = randomValues(static_cast<std::size_t>(cols), 6);
  EXPECT_THROW(quantizedMatmulSharedInput(mixed, x.data(), 1, outputs, &pool), std::invalid_argument);
  const std::vector<float*> tooFew = {a.data()};
  EXPECT_THROW(quantizedMatmulSharedInput(pointers, x.data(), 1, tooFew, &pool), std::invalid_argument);
}

TEST(KernelsTest, StreamedTargetLogProbabilitiesMatchTheFullSoftmax) {
  ComputePool pool(3);
  const std::int64_t rows = 300;
  const std::int64_t cols = 128;
  const auto weights = randomValues(static_cast<std::size_t>(rows * cols), 4);
  const auto q = QuantizedMatrix::quantize(weights.data(), rows, cols, 4, 64);
  for (std::int64_t m : {1, 9, 20}) {
    const auto x = randomValues(static_cast<std::size_t>(m * cols), 5);
    std::vector<std::int32_t> targets;
    for (std::int64_t i = 0; i < m; ++i) targets.push_back(static_cast<std::int32_t>((i * 37 + 255) % rows));
    for (KernelChoice kernel : {KernelChoice::scalar, KernelChoice::avx512, KernelChoice::fastest,
                                KernelChoice::avx2Rounded, KernelChoice::scalarRounded}) {
      std::vector<float> logits(static_cast<std::size_t>(m * rows));
      quantizedMatmul(q, x.data(), m, logits.data(), nullptr, kernel);
      for (ComputePool* p : {static_cast<ComputePool*>(nullptr), &pool}) {
        const auto scores = quantizedTargetLogProbabilities(q, x.data(), m, targets, p, kernel);
        ASSERT_EQ(scores.size(), static_cast<std::size_t>(m));
        for (std::int64_t i = 0; i < m; ++i) {
          double total = 0.0;
          for (std::int64_t r = 0; r < rows; ++r) {
            total += std::exp(static_cast<double>(logits[static_cast<std::size_t>(i * rows + r)]));
          }
          const double expected =
              static_cast<double>(logits[static_cast<std::size_t>(i * rows + targets[static_cast<std::size_t>(i)])]) -
              std::log(total);
          EXPECT_NEAR(scores[static_cast<std::size_t>(i)], expected, 1e-4 * (1.0 + std::fabs(expected)))
              << static_cast<int>(kernel) << " m " << m << " row " << i;
        }
      }
    }
  }
  const std::vector<std::int32_t> outside = {static_cast<std::int32_t>(rows)};
  std::vector<float> x(static_cast<std::size_t>(cols), 0.0f);
  EXPECT_THROW(quantizedTargetLogProbabilities(q, x.data(), 1, outside, &pool), std::out_of_range);
}

TEST(KernelsTest, DenseLinearAddsBias) {
  ComputePool pool(2);
  const std::vector<float> weight = {1, 0, 0, 1, 2, 3};  // 3 × 2
  const auto layer = Linear::fromDense(weight, 3, 2, {10, 20, 30});
  const std::vector<float> x = {1, 2, 3, 4};
  std::vector<float> y(6);
  layer.apply(x.data(), 2, y.data(), &pool);
  EXPECT_EQ(y, (std::vector<float>{11, 22, 38, 13, 24, 48}));
  std::vector<float> row(2);
  layer.row(2, row.data());
  EXPECT_EQ(row, (std::vector<float>{2, 3}));
  EXPECT_THROW(layer.row(3, row.data()), std::out_of_range);
}

TEST(ComputePoolTest, CoversEveryIndexOnceAcrossCalls) {
  ComputePool pool(4);
  for (const auto split : {ComputePool::Split::even, ComputePool::Split::guided}) {
    for (int round = 0; round < 50; ++round) {
      std::vector<int> hits(1000, 0);
      std::atomic<bool> unaligned{false};
      pool.parallelFor(
          1000, 5,
          [&](std::int64_t begin, std::int64_t end) {
            // Chunks start on a grain, so kernels that take passes of rows
            // keep them whole.
            if (begin % 5 != 0) unaligned = true;
            for (std::int64_t i = begin; i < end; ++i) ++hits[static_cast<std::size_t>(i)];
          },
          split);
      ASSERT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; })) << round;
      ASSERT_FALSE(unaligned) << round;
    }
  }
}

// Idle threads fetching memory for a later job (ComputePool::fetchWhileIdle)
// leave every job whole, whatever they were asked to fetch: a list longer
// than the pool keeps, memory unmapped since it was asked for (a fetch is a
// hint that never faults), or nothing.
TEST(ComputePoolTest, JobsRunWhileIdleThreadsFetch) {
  ComputePool pool(4);
  std::vector<char> large(std::size_t{32} << 20, 1);
  constexpr std::size_t unmappedBytes = std::size_t{1} << 20;
  void* unmapped = mmap(nullptr, unmappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(unmapped, MAP_FAILED);
  ASSERT_EQ(munmap(unmapped, unmappedBytes), 0);
  std::vector<ComputePool::Span> spans(ComputePool::maxFetchSpans + 4, ComputePool::Span{large.data(), 1 << 16});
  spans.front() = {unmapped, static_cast<std::int64_t>(unmappedBytes)};
  spans.back() = {large.data(), static_cast<std::int64_t>(large.size())};
  for (int round = 0; round < 30; ++round) {
    if (round % 10 == 9) {
      pool.fetchWhileIdle({});
    } else {
      pool.fetchWhileIdle(std::span(spans).subspan(static_cast<std::size_t>(round % 3)));
    }
    std::vector<int> hits(1000, 0);
    pool.parallelFor(1000, 5, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) ++hits[static_cast<std::size_t>(i)];
    });
    ASSERT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; })) << round;
  }
}

// A chunk's hint names the chunk running and the one the thread took to run
// next; that is the chunk it runs next. Outside a chunk the hint is empty.
TEST(ComputePoolTest, ChunkHintsNameTheNextChunkAThreadRuns) {
  ComputePool pool(4);
  std::mutex mutex;
  std::map<std::thread::id, std::vector<std::pair<ComputePool::ChunkHint, std::int64_t>>> runs;
  int hinted = 0;
  for (int round = 0; round < 20; ++round) {
    runs.clear();
    pool.parallelFor(4000, 16, [&](std::int64_t begin, std::int64_t end) {
      const ComputePool::ChunkHint hint = ComputePool::chunkHint();
      EXPECT_EQ(hint.begin, begin);
      EXPECT_EQ(hint.end, end);
      const std::lock_guard lock(mutex);
      runs[std::this_thread::get_id()].emplace_back(hint, begin);
    });
    for (const auto& [thread, chunks] : runs) {
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const ComputePool::ChunkHint& hint = chunks[i].first;
        if (hint.nextEnd <= hint.nextBegin) continue;
        ++hinted;
        ASSERT_LT(i + 1, chunks.size());
        EXPECT_EQ(chunks[i + 1].second, hint.nextBegin);
      }
    }
  }
  EXPECT_GT(hinted, 0);
  const ComputePool::ChunkHint outside = ComputePool::chunkHint();
  EXPECT_EQ(outside.end, 0);
  EXPECT_EQ(outside.nextEnd, 0);
}

// Threads that slept past their spin budget are woken for the next job, and
// a caller that slept waiting for a slow worker is woken when it finishes:
// a lost wake-up hangs the test (ctest's time limit), a missed one leaves
// the whole job to the caller.
TEST(ComputePoolTest, SleepersAreWokenForJobsAndForTheirEnd) {
  ComputePool pool(4);
  std::atomic<int> calls{0};
  bool workersJoined = false;
  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<std::thread::id> ran(8);
    pool.parallelFor(8, 1, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) {
        ran[static_cast<std::size_t>(i)] = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++calls;
      }
    });
    workersJoined = workersJoined || std::any_of(ran.begin(), ran.end(), [](std::thread::id id) {
                      return id != std::this_thread::get_id();
                    });
  }
  EXPECT_EQ(calls, 160);
  EXPECT_TRUE(workersJoined);
}

}  // namespace
}  // namespace brevanto::llm
