/*
 * Compares fast numeric kernels with plain reference calculations. The SiLU test is run once for
 * an instruction set and measured against the scalar function, with and without a second factor.
 * The gated delta step runs beside a double-precision loop; the two keep separate states over
 * several steps, so an error in one step is carried into the next and shows.
 */
#include "llm/runtime/Ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brevanto::llm {
namespace {

class SiluTest : public testing::TestWithParam<KernelChoice> {};

// Each vectorised SiLU agrees with the scalar one over the whole float range
// (both tails, zero, the clamp of e^x) and passes NaN on; a tail shorter
// than a vector takes the scalar path.
TEST_P(SiluTest, MatchesTheScalarOne) {
  const KernelChoice kernel = GetParam();
  // If another kernel would run in place of the requested one, a pass would say nothing about the
  // requested one, so the test is skipped.
  if (resolvedKernel(kernel) != kernel) {
    GTEST_SKIP() << "this processor has no " << (kernel == KernelChoice::avx2 ? "AVX2" : "AVX-512");
  }
  std::vector<float> x;
  // This gives 649 values; with the 11 added below there are 660, which leaves 4 after the last
  // full vector of either 8 or 16 floats.
  for (float v = -120.0f; v <= 120.0f; v += 0.37f) x.push_back(v);
  // The largest finite float is about e^88.7, so 88 and 89 lie on either side of the overflow of
  // e^x.
  for (float v : {0.0f, -0.0f, 1e-30f, -1e-30f, 88.0f, 89.0f, -88.0f, -89.0f, 1e30f, -1e30f}) x.push_back(v);
  x.push_back(std::numeric_limits<float>::quiet_NaN());
  std::vector<float> up(x.size());
  // The factors repeat after 7, which does not divide a vector width, so a factor taken from the
  // wrong lane shows.
  for (std::size_t i = 0; i < up.size(); ++i) up[i] = 0.5f + static_cast<float>(i % 7);
  for (const bool withUp : {false, true}) {
    // The kernel overwrites its input, so both passes start from a new copy.
    std::vector<float> gate = x;
    siluMultiply(gate.data(), withUp ? up.data() : nullptr, static_cast<std::int64_t>(gate.size()), kernel);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double expected = static_cast<double>(silu(x[i])) * (withUp ? static_cast<double>(up[i]) : 1.0);
      // NaN is never near anything, itself included, so it needs its own check.
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(gate[i])) << x[i];
        continue;
      }
      // The bound is relative; the small constant covers expected values of zero, where the
      // relative part vanishes.
      EXPECT_NEAR(gate[i], expected, 1e-6 * std::fabs(expected) + 1e-30) << "silu(" << x[i] << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachInstructionSet, SiluTest, testing::Values(KernelChoice::avx2, KernelChoice::avx512),
                         [](const testing::TestParamInfo<KernelChoice>& parameter) {
                           return parameter.param == KernelChoice::avx2 ? "avx2" : "avx512";
                         });

// One delta-rule step in double precision, straight from its definition.
std::vector<double> deltaStepReference(std::vector<double>& state, std::int64_t dv, std::int64_t dk,
                                       const std::vector<float>& q, const std::vector<float>& k,
                                       const std::vector<float>& v, double decay, double beta) {
  std::vector<double> y(static_cast<std::size_t>(dv));
  for (std::int64_t e = 0; e < dv; ++e) {
    double remembered = 0.0;
    for (std::int64_t j = 0; j < dk; ++j) {
      auto& s = state[static_cast<std::size_t>(e * dk + j)];
      // Decay comes before the read, so the remembered value is that of the decayed state.
      s *= decay;
      remembered += s * static_cast<double>(k[static_cast<std::size_t>(j)]);
    }
    const double delta = (static_cast<double>(v[static_cast<std::size_t>(e)]) - remembered) * beta;
    // A second pass is needed because delta depends on the whole sum. With one key, s = 2, decay
    // 0.5, k = 1, v = 3, beta 0.5 and q = 2: s decays to 1, delta is (3 - 1) * 0.5 = 1, s becomes
    // 2 and y is 4.
    for (std::int64_t j = 0; j < dk; ++j) {
      auto& s = state[static_cast<std::size_t>(e * dk + j)];
      s += delta * static_cast<double>(k[static_cast<std::size_t>(j)]);
      y[static_cast<std::size_t>(e)] += s * static_cast<double>(q[static_cast<std::size_t>(j)]);
    }
  }
  return y;
}

// Every form of the step (heads of 128 keys in registers, multiples of 8,
// anything else) over a few steps: the state and the read-out follow the
// definition.
TEST(OpsTest, GatedDeltaStepFollowsItsDefinition) {
  std::uint32_t seed = 1;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The upper 24 bits fit a float exactly, so the result lies in [-0.5, 0.5).
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
  };
  for (const std::int64_t dk : {128, 16, 12}) {
    const std::int64_t dv = 24;
    std::vector<float> state(static_cast<std::size_t>(dv * dk), 0.0f);
    // Lives outside the step loop, like state: the first step starts from zeros, where decay has
    // no effect, so only later steps test it.
    std::vector<double> expectedState(state.size(), 0.0);
    for (int step = 0; step < 4; ++step) {
      std::vector<float> q(static_cast<std::size_t>(dk)), k(q.size()), v(static_cast<std::size_t>(dv));
      for (auto* values : {&q, &k, &v}) {
        for (float& x : *values) x = next();
      }
      const float decay = 0.9f - 0.1f * static_cast<float>(step);
      const float beta = 0.3f + 0.2f * static_cast<float>(step);
      std::vector<float> y(static_cast<std::size_t>(dv));
      gatedDeltaStep(state.data(), dv, dk, q.data(), k.data(), v.data(), decay, beta, y.data());
      const auto expected = deltaStepReference(expectedState, dv, dk, q, k, v, decay, beta);
      for (std::size_t e = 0; e < y.size(); ++e) EXPECT_NEAR(y[e], expected[e], 1e-5) << "dk " << dk << " step " << step;
      // Stops at the first difference, since a wrong state would spoil the steps after it.
      for (std::size_t i = 0; i < state.size(); ++i) ASSERT_NEAR(state[i], expectedState[i], 1e-5) << "dk " << dk;
    }
  }
}

}  // namespace
}  // namespace brevanto::llm
