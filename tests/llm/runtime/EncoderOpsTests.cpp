/*
 * Checks the encoder operations and the linear layer over 16-bit weights on small inputs with
 * known answers. Layer normalisation and GELU are compared with values worked out by hand, while
 * the convolution and the linear layer are compared with plain loops that sum in double precision.
 * Attention is checked by two properties instead: isolation between windows, and identity for a
 * window of one row. The larger inputs come from seeded random values, and the tests share no
 * state, so they can run in any order.
 */
#include "llm/runtime/EncoderOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "llm/runtime/Half.h"
#include "llm/runtime/StoredLinear.h"

namespace brevanto::llm {
namespace {

// The generator is rebuilt from the seed on each call, so equal arguments repeat the same values.
// Callers pass a different seed for each tensor, since equal seeds would make the shorter tensor a
// prefix of the longer.
std::vector<float> randomValues(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = normal(random);
  return v;
}

TEST(EncoderOps, LayerNormAndExactGelu) {
  std::vector<float> x = {1.0f, 2.0f, 3.0f, 4.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  const float scale[] = {1.0f, 1.0f, 2.0f, 1.0f};
  const float bias[] = {0.0f, 0.5f, 0.0f, 0.0f};
  ComputePool pool(2);
  layerNorm(x.data(), 2, 4, scale, bias, 1e-5f, &pool);
  // The first row has mean 2.5 and deviations -1.5, -0.5, 0.5 and 1.5, so its variance is 5 / 4 =
  // 1.25, dividing by n and not n - 1. Epsilon is added inside the root, which also keeps the
  // constant second row from dividing by zero.
  const float inverse = 1.0f / std::sqrt(1.25f + 1e-5f);
  EXPECT_NEAR(x[0], -1.5f * inverse, 1e-6f);
  EXPECT_NEAR(x[1], -0.5f * inverse + 0.5f, 1e-6f);
  // Column 2 is the one with a scale other than 1, so this catches a scale that is skipped or
  // applied to the wrong column.
  EXPECT_NEAR(x[2], 2.0f * 0.5f * inverse, 1e-6f);
  EXPECT_NEAR(x[5], 0.5f, 1e-6f);  // a constant row normalises to its bias

  std::vector<float> g = {-3.0f, -1.0f, 0.0f, 1.0f, 3.0f};
  gelu(g.data(), 5, nullptr);
  EXPECT_NEAR(g[1], -0.15865525f, 1e-7f);  // −Φ(−1), the exact form, not the tanh one
  EXPECT_EQ(g[2], 0.0f);
  EXPECT_NEAR(g[3], 0.84134475f, 1e-7f);
  EXPECT_NEAR(g[4], 2.9959502f, 1e-6f);
}

TEST(EncoderOps, ConvolutionMatchesTheDirectSum) {
  const std::int64_t h = 7, w = 5, in = 3, out = 4;
  const auto image = randomValues(static_cast<std::size_t>(h * w * in), 1);
  const auto weight = randomValues(static_cast<std::size_t>(out * 9 * in), 2);
  const auto bias = randomValues(static_cast<std::size_t>(out), 3);
  const std::int64_t oh = conv3x3Stride2Extent(h), ow = conv3x3Stride2Extent(w);
  // One cell of padding on each side and a stride of 2 give (7 + 2 - 3) / 2 + 1 = 4 rows and,
  // likewise, 3 columns.
  ASSERT_EQ(oh, 4);
  ASSERT_EQ(ow, 3);
  std::vector<float> result(static_cast<std::size_t>(oh * ow * out));
  conv2d3x3Stride2(image.data(), h, w, in, weight.data(), bias.data(), out, result.data());
  for (std::int64_t y = 0; y < oh; ++y) {
    for (std::int64_t x = 0; x < ow; ++x) {
      for (std::int64_t o = 0; o < out; ++o) {
        double sum = bias[static_cast<std::size_t>(o)];
        for (std::int64_t ky = 0; ky < 3; ++ky) {
          for (std::int64_t kx = 0; kx < 3; ++kx) {
            const std::int64_t iy = 2 * y + ky - 1, ix = 2 * x + kx - 1;
            // Padding cells count as zero, so they are skipped. For y = 3 the kernel covers input
            // rows 5, 6 and 7, and row 7 lies outside the image.
            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
            for (std::int64_t c = 0; c < in; ++c) {
              // The image is stored by row, column, then channel; the weight by output channel,
              // kernel row, kernel column, then input channel.
              sum += static_cast<double>(image[static_cast<std::size_t>((iy * w + ix) * in + c)]) *
                     static_cast<double>(weight[static_cast<std::size_t>(((o * 3 + ky) * 3 + kx) * in + c)]);
            }
          }
        }
        EXPECT_NEAR(result[static_cast<std::size_t>((y * ow + x) * out + o)], sum, 1e-4);
      }
    }
  }
}

TEST(EncoderOps, AttentionStaysInsideItsWindow) {
  const std::int64_t heads = 2, headDim = 4, rows = 5;
  const auto q = randomValues(static_cast<std::size_t>(rows * heads * headDim), 4);
  const auto k = randomValues(q.size(), 5);
  auto v = randomValues(q.size(), 6);
  // The windows split the five rows in order: rows 0 to 2, then rows 3 and 4.
  const std::int64_t windows[] = {3, 2};
  std::vector<float> out(q.size());
  ComputePool pool(2);
  windowedAttention(q.data(), k.data(), v.data(), heads, headDim, windows, 0.5f, out.data(), &pool);
  // Changing a value of the second window leaves the first untouched.
  v[static_cast<std::size_t>(4 * heads * headDim)] += 10.0f;
  std::vector<float> again(q.size());
  windowedAttention(q.data(), k.data(), v.data(), heads, headDim, windows, 0.5f, again.data(), &pool);
  // The first window holds 3 * 2 * 4 = 24 floats, and the changed value is at index 32, in row 4.
  // Equality is exact because no input of these rows changed.
  for (std::size_t i = 0; i < static_cast<std::size_t>(3 * heads * headDim); ++i) EXPECT_EQ(out[i], again[i]);
  // One row alone attends only to itself: its output is its value.
  const std::int64_t single[] = {1, 1, 1, 1, 1};
  windowedAttention(q.data(), k.data(), v.data(), heads, headDim, single, 0.5f, out.data(), &pool);
  // The softmax over a single score is 1 whatever the score, so queries, keys and scale drop out.
  // The comparison uses v with the 10 already added.
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], v[i]);
}

TEST(StoredLinear, HalfWidthWeightsMultiplyAsTheirFloats) {
  const std::int64_t rows = 70, cols = 12, m = 3;  // two tiles, the second partial
  const auto floats = randomValues(static_cast<std::size_t>(rows * cols), 7);
  std::vector<std::uint16_t> halves(floats.size());
  std::vector<float> widened(floats.size());
  for (std::size_t i = 0; i < floats.size(); ++i) {
    halves[i] = floatToBfloat16(floats[i]);
    // The expected sums use these widened values, since bfloat16 drops low fraction bits and the
    // original floats would differ by more than the tolerance.
    widened[i] = bfloat16ToFloat(halves[i]);
  }
  TensorView view{DType::bfloat16, {rows, cols},
                  std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(halves.data()), halves.size() * 2),
                  nullptr};
  const auto bias = randomValues(static_cast<std::size_t>(rows), 8);
  const StoredLinear linear(view, rows, cols, bias);
  // 70 * 12 weights at two bytes each make 1680 bytes, so the layer must report the half-width
  // size and not that of widened floats.
  EXPECT_EQ(linear.weightBytes(), rows * cols * 2);
  const auto x = randomValues(static_cast<std::size_t>(m * cols), 9);
  std::vector<float> y(static_cast<std::size_t>(m * rows));
  ComputePool pool(2);
  linear.apply(x.data(), m, y.data(), &pool);
  for (std::int64_t r = 0; r < m; ++r) {
    for (std::int64_t j = 0; j < rows; ++j) {
      double sum = bias[static_cast<std::size_t>(j)];
      for (std::int64_t c = 0; c < cols; ++c) {
        sum += static_cast<double>(x[static_cast<std::size_t>(r * cols + c)]) *
               static_cast<double>(widened[static_cast<std::size_t>(j * cols + c)]);
      }
      EXPECT_NEAR(y[static_cast<std::size_t>(r * rows + j)], sum, 1e-4);
    }
  }
  // The view now claims 13 columns while 12 are requested, and the constructor must reject the
  // mismatch.
  view.shape = {rows, cols + 1};
  EXPECT_THROW(StoredLinear(view, rows, cols), std::invalid_argument);
}

}  // namespace
}  // namespace brevanto::llm
