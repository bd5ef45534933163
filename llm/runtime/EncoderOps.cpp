/*
 * Normalises, activates, convolves and attends over row-major float matrices, handing index ranges
 * to a ComputePool or running them inline when there is none. layerNorm and gelu overwrite their
 * input, while the convolution and the attention write to a separate output. Those two arrange
 * their data as small matrices and leave the products to OpenBLAS, which they first limit to one
 * thread so that it adds no threads of its own. Scratch buffers are thread-local and keep their
 * capacity from one call to the next.
 */
#include "llm/runtime/EncoderOps.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "llm/runtime/Kernels.h"

namespace brevanto::llm {

namespace {

// Without a pool the whole range arrives in one call, with one in several from different threads,
// so `fn` must give the same result for any split.
void forRanges(ComputePool* pool, std::int64_t count, std::int64_t grain,
               const std::function<void(std::int64_t, std::int64_t)>& fn) {
  if (pool) {
    pool->parallelFor(count, grain, fn);
  } else if (count > 0) {
    fn(0, count);
  }
}

}  // namespace

void layerNorm(float* x, std::int64_t rows, std::int64_t width, const float* scale, const float* bias, float eps,
               ComputePool* pool) {
  forRanges(pool, rows, 8, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t r = begin; r < end; ++r) {
      float* row = x + r * width;
      // The sums run in double so that wide rows don't lose low bits. Row {1, 3} with eps 0 has
      // mean 2, squares 2 and variance 2 / 2 = 1, and becomes {−1, 1} before scale and bias.
      double sum = 0.0;
      for (std::int64_t i = 0; i < width; ++i) sum += static_cast<double>(row[i]);
      const double mean = sum / static_cast<double>(width);
      double squares = 0.0;
      for (std::int64_t i = 0; i < width; ++i) {
        const double centred = static_cast<double>(row[i]) - mean;
        squares += centred * centred;
      }
      // With a positive eps inside the root, a constant row has a finite inverse and comes out as
      // about its bias instead of dividing by zero.
      const auto inverse =
          static_cast<float>(1.0 / std::sqrt(squares / static_cast<double>(width) + static_cast<double>(eps)));
      const auto m = static_cast<float>(mean);
      for (std::int64_t i = 0; i < width; ++i) {
        row[i] = (row[i] - m) * inverse * (scale ? scale[i] : 1.0f) + (bias ? bias[i] : 0.0f);
      }
    }
  });
}

void gelu(float* x, std::int64_t count, ComputePool* pool) {
  const float inverseRoot2 = 1.0f / std::sqrt(2.0f);
  forRanges(pool, count, 4096, [&](std::int64_t begin, std::int64_t end) {
    // For x = 1, erf(0.7071) is about 0.6827, so the result is 0.5 · 1.6827 = 0.8413.
    for (std::int64_t i = begin; i < end; ++i) x[i] = x[i] * 0.5f * (1.0f + std::erf(x[i] * inverseRoot2));
  });
}

void conv2d3x3Stride2(const float* image, std::int64_t height, std::int64_t width, std::int64_t inChannels,
                      const float* weight, const float* bias, std::int64_t outChannels, float* out) {
  conv2d3x3Stride2Positions(image, height, width, inChannels, weight, bias, outChannels, 0,
                            conv3x3Stride2Extent(height) * conv3x3Stride2Extent(width), out);
}

void conv2d3x3Stride2Positions(const float* image, std::int64_t height, std::int64_t width, std::int64_t inChannels,
                               const float* weight, const float* bias, std::int64_t outChannels, std::int64_t first,
                               std::int64_t count, float* out) {
  const std::int64_t outWidth = conv3x3Stride2Extent(width);
  const std::int64_t patch = 9 * inChannels;
  // Row blocks bound the patch matrix (a few megabytes) whatever the image.
  const std::int64_t blockRows = std::max<std::int64_t>(1, (1 << 20) / patch);
  thread_local std::vector<float> patches;
  pinBlasToOneThread();
  for (std::int64_t done = 0; done < count; done += blockRows) {
    const std::int64_t rows = std::min(blockRows, count - done);
    // Zeroing the block each time is what makes the padding: kernel cells outside the image are
    // skipped below and would otherwise keep values of the previous block.
    patches.assign(static_cast<std::size_t>(rows * patch), 0.0f);
    for (std::int64_t p = 0; p < rows; ++p) {
      // Positions number the whole output, not this call's share. With outWidth 3, position 7 is
      // row 2, column 1, and its kernel covers image rows 3–5 and columns 1–3.
      const std::int64_t oy = (first + done + p) / outWidth;
      const std::int64_t ox = (first + done + p) % outWidth;
      float* row = patches.data() + p * patch;
      for (std::int64_t ky = 0; ky < 3; ++ky) {
        const std::int64_t y = oy * 2 + ky - 1;
        if (y < 0 || y >= height) continue;
        for (std::int64_t kx = 0; kx < 3; ++kx) {
          const std::int64_t xx = ox * 2 + kx - 1;
          if (xx < 0 || xx >= width) continue;
          const float* source = image + (y * width + xx) * inChannels;
          std::copy(source, source + inChannels, row + (ky * 3 + kx) * inChannels);
        }
      }
    }
    float* target = out + done * outChannels;
    for (std::int64_t p = 0; p < rows; ++p) {
      // The product below adds to its target (beta is 1), so the target must hold the bias, or
      // zeros, beforehand.
      if (bias) {
        std::copy(bias, bias + outChannels, target + p * outChannels);
      } else {
        std::fill(target + p * outChannels, target + (p + 1) * outChannels, 0.0f);
      }
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(outChannels),
                static_cast<int>(patch), 1.0f, patches.data(), static_cast<int>(patch), weight, static_cast<int>(patch),
                1.0f, target, static_cast<int>(outChannels));
  }
}

void windowedAttention(const float* q, const float* k, const float* v, std::int64_t heads, std::int64_t headDim,
                       std::span<const std::int64_t> windows, float scale, float* out, ComputePool* pool) {
  std::vector<std::int64_t> starts(windows.size());
  std::int64_t rows = 0;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    if (windows[w] < 0) throw std::invalid_argument("windowedAttention: a negative window");
    // Windows {3, 0, 2} start at rows 0, 3 and 3.
    starts[w] = rows;
    rows += windows[w];
  }
  const std::int64_t width = heads * headDim;
  pinBlasToOneThread();
  // One task is one head of one window: with 4 heads, task 6 is head 2 of window 1. Tasks write
  // disjoint parts of `out`, so they need no lock.
  forRanges(pool, static_cast<std::int64_t>(windows.size()) * heads, 1, [&](std::int64_t begin, std::int64_t end) {
    thread_local std::vector<float> scores;
    for (std::int64_t task = begin; task < end; ++task) {
      const auto w = static_cast<std::size_t>(task / heads);
      const std::int64_t head = task % heads;
      const std::int64_t length = windows[w];
      // An empty window has no largest score to read and no row to write.
      if (length == 0) continue;
      // The head's slice is used in place: a leading dimension of `width` steps over the other
      // heads' columns.
      const std::int64_t offset = starts[w] * width + head * headDim;
      scores.resize(static_cast<std::size_t>(length * length));
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(length), static_cast<int>(length),
                  static_cast<int>(headDim), scale, q + offset, static_cast<int>(width), k + offset,
                  static_cast<int>(width), 0.0f, scores.data(), static_cast<int>(length));
      for (std::int64_t t = 0; t < length; ++t) {
        float* row = scores.data() + t * length;
        // Subtracting the peak makes the largest exponent 0, so exp can't overflow and the sum is
        // at least 1 for finite scores: {1000, 999} gives {1, 0.368}, then {0.731, 0.269}.
        const float peak = *std::max_element(row, row + length);
        float sum = 0.0f;
        for (std::int64_t s = 0; s < length; ++s) {
          row[s] = std::exp(row[s] - peak);
          sum += row[s];
        }
        for (std::int64_t s = 0; s < length; ++s) row[s] /= sum;
      }
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(length), static_cast<int>(headDim),
                  static_cast<int>(length), 1.0f, scores.data(), static_cast<int>(length), v + offset,
                  static_cast<int>(width), 0.0f, out + offset, static_cast<int>(width));
    }
  });
}

}  // namespace brevanto::llm
