#include "llm/runtime/Ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace brevanto::llm {
namespace {

// The vectorised SiLU agrees with the scalar one over the whole float range
// (both tails, zero, the clamp of e^x) and passes NaN on; a tail shorter
// than a vector takes the scalar path.
TEST(OpsTest, VectorisedSiluMatchesTheScalarOne) {
  std::vector<float> x;
  for (float v = -120.0f; v <= 120.0f; v += 0.37f) x.push_back(v);
  for (float v : {0.0f, -0.0f, 1e-30f, -1e-30f, 88.0f, 89.0f, -88.0f, -89.0f, 1e30f, -1e30f}) x.push_back(v);
  x.push_back(std::numeric_limits<float>::quiet_NaN());
  std::vector<float> up(x.size());
  for (std::size_t i = 0; i < up.size(); ++i) up[i] = 0.5f + static_cast<float>(i % 7);
  for (const bool withUp : {false, true}) {
    std::vector<float> gate = x;
    siluMultiply(gate.data(), withUp ? up.data() : nullptr, static_cast<std::int64_t>(gate.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double expected = static_cast<double>(silu(x[i])) * (withUp ? static_cast<double>(up[i]) : 1.0);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(gate[i])) << x[i];
        continue;
      }
      EXPECT_NEAR(gate[i], expected, 1e-6 * std::fabs(expected) + 1e-30) << "silu(" << x[i] << ")";
    }
  }
}

}  // namespace
}  // namespace brevanto::llm
