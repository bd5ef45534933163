/*
 * Turns log-mel features into embeddings of the text model's width. encode() cuts each input into
 * chunks and assigns every chunk its own rows in one hidden matrix; convolveBatch() fills those
 * rows on several threads, a batch at a time; runLayer() then updates the whole matrix in place,
 * once per layer, before the last norm and projection. The kept length of each chunk ties the
 * stages together: it fixes the row offsets, and the attention windows are sums of it. Weights are
 * set in the constructor and only read afterwards; working data lives in locals and one per-thread
 * buffer.
 */
#include "llm/asr/model/AudioEncoder.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "llm/runtime/EncoderOps.h"
#include "llm/runtime/Kernels.h"

namespace brevanto::llm {

namespace {

constexpr float normEps = 1e-5f;

std::int64_t halved(std::int64_t x) { return conv3x3Stride2Extent(x); }

// Adds a block's output onto its input, the residual step of runLayer(). `values` must be at least
// as long as `target`, whose size alone bounds the loop.
void addInto(std::vector<float>& target, const std::vector<float>& values) {
  for (std::size_t i = 0; i < target.size(); ++i) target[i] += values[i];
}

}  // namespace

// Full hundreds are counted apart because each chunk is convolved on its own and rounds up on its
// own. 250 frames give 2 · 13 = 26, and the remaining 50 shrink to 25, 13 and 7, so 33 in all.
std::int64_t getFeatExtractOutputLength(std::int64_t frames) {
  if (frames <= 0) return 0;
  return 13 * (frames / 100) + halved(halved(halved(frames % 100)));
}

std::vector<std::int64_t> getFeatExtractOutputLengths(std::span<const std::int64_t> frames) {
  std::vector<std::int64_t> lengths;
  lengths.reserve(frames.size());
  for (std::int64_t f : frames) lengths.push_back(getFeatExtractOutputLength(f));
  return lengths;
}

// Walks the flat list of chunk lengths with one cursor, while the counts say where each input
// ends, so no window spans two inputs. With 8 chunks a window, counts of 10 and 3 and 13
// embeddings a chunk, the windows hold 8, 2 and 3 chunks: 104, 26 and 39 embeddings.
std::vector<std::int64_t> computeChunkedEncoderWindowLengths(std::span<const std::int64_t> chunkFeatureLengthsAfterCnn,
                                                             std::span<const std::int64_t> chunkCountsPerInput,
                                                             std::int64_t chunksPerWindow) {
  // At least one chunk a window; with 0 the loop over `remaining` would never count down.
  const std::int64_t per = std::max<std::int64_t>(chunksPerWindow, 1);
  const auto chunks = static_cast<std::int64_t>(chunkFeatureLengthsAfterCnn.size());
  std::vector<std::int64_t> windows;
  std::int64_t cursor = 0;
  auto sum = [&](std::int64_t begin, std::int64_t end) {
    std::int64_t total = 0;
    for (std::int64_t i = begin; i < end; ++i) total += chunkFeatureLengthsAfterCnn[static_cast<std::size_t>(i)];
    return total;
  };
  for (std::int64_t count : chunkCountsPerInput) {
    if (count <= 0) continue;
    for (std::int64_t remaining = count; remaining > 0; remaining -= per) {
      const std::int64_t take = std::min(per, remaining);
      const std::int64_t end = std::min(cursor + take, chunks);
      // The counts promise more chunks than there are lengths, so there is nothing left to put in
      // a window.
      if (cursor >= end) break;
      const std::int64_t length = sum(cursor, end);
      // The cursor moves on even when the window turns out empty and is dropped, so later inputs
      // still start at their own chunks.
      cursor = end;
      if (length > 0) windows.push_back(length);
    }
  }
  // Chunks that no count accounts for go together into one last window, however many they are.
  if (cursor < chunks) windows.push_back(sum(cursor, chunks));
  return windows;
}

FloatArray sinusoidalPositions(std::int64_t length, std::int64_t channels, float maxTimescale) {
  // The increment divides by half − 1, which is zero for a width of 2, so 4 is the smallest usable
  // width. An odd width could not be split into equal sine and cosine halves.
  if (channels < 4 || channels % 2 != 0) throw std::invalid_argument("sinusoidal positions need an even width of 4 or more");
  const std::int64_t half = channels / 2;
  const float increment = std::log(maxTimescale) / static_cast<float>(half - 1);
  FloatArray table({length, channels});
  for (std::int64_t p = 0; p < length; ++p) {
    // With 4 channels and a timescale of 10000 the two rates are 1 and 1/10000. Row 0 is then 0,
    // 0, 1, 1, and row 1 is sin 1, sin 0.0001, cos 1, cos 0.0001.
    for (std::int64_t i = 0; i < half; ++i) {
      const float angle = static_cast<float>(p) * std::exp(-increment * static_cast<float>(i));
      table.data()[p * channels + i] = std::sin(angle);
      table.data()[p * channels + half + i] = std::cos(angle);
    }
  }
  return table;
}

std::int64_t Qwen3ASRAudioEncoder::reducedMelBins(std::int64_t melBins) { return halved(halved(halved(melBins))); }

// Names and shapes here must stay in step with what the constructor takes from the store, or a
// folder could pass verification and then fail to load. Linear weights are listed as [outputs,
// inputs], and conv_out is the one projection without a bias.
std::vector<std::pair<std::string, Shape>> Qwen3ASRAudioEncoder::parameterShapes(const Qwen3AudioEncoderConfig& c) {
  const std::string p = prefix;
  const std::int64_t d = c.dModel;
  const std::int64_t k = c.downsampleHiddenSize;
  std::vector<std::pair<std::string, Shape>> shapes = {
      {p + "conv2d1.weight", {k, 3, 3, 1}}, {p + "conv2d1.bias", {k}},
      {p + "conv2d2.weight", {k, 3, 3, k}}, {p + "conv2d2.bias", {k}},
      {p + "conv2d3.weight", {k, 3, 3, k}}, {p + "conv2d3.bias", {k}},
      {p + "conv_out.weight", {d, k * reducedMelBins(c.numMelBins)}},
  };
  for (std::int64_t i = 0; i < c.encoderLayers; ++i) {
    const std::string l = p + "layers." + std::to_string(i) + ".";
    for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
      shapes.push_back({l + "self_attn." + projection + ".weight", {d, d}});
      shapes.push_back({l + "self_attn." + projection + ".bias", {d}});
    }
    for (const char* norm : {"self_attn_layer_norm", "final_layer_norm"}) {
      shapes.push_back({l + norm + ".weight", {d}});
      shapes.push_back({l + norm + ".bias", {d}});
    }
    shapes.push_back({l + "fc1.weight", {c.encoderFfnDim, d}});
    shapes.push_back({l + "fc1.bias", {c.encoderFfnDim}});
    shapes.push_back({l + "fc2.weight", {d, c.encoderFfnDim}});
    shapes.push_back({l + "fc2.bias", {d}});
  }
  shapes.push_back({p + "ln_post.weight", {d}});
  shapes.push_back({p + "ln_post.bias", {d}});
  shapes.push_back({p + "proj1.weight", {d, d}});
  shapes.push_back({p + "proj1.bias", {d}});
  shapes.push_back({p + "proj2.weight", {c.outputDim, d}});
  shapes.push_back({p + "proj2.bias", {c.outputDim}});
  return shapes;
}

Qwen3ASRAudioEncoder::Qwen3ASRAudioEncoder(const Qwen3AudioEncoderConfig& config, WeightStore& store)
    : config_(config) {
  const std::string p = prefix;
  const std::int64_t d = config.dModel;
  const std::int64_t k = config.downsampleHiddenSize;
  // All three convolutions have k output channels and differ only in their input: the first sees
  // the single-channel mel image, the others the k channels of the stage before.
  auto conv = [&](const std::string& name, std::int64_t in) {
    Conv c;
    c.in = in;
    c.weight = store.floats(p + name + ".weight", {k, 3, 3, in});
    c.bias = store.floats(p + name + ".bias", {k});
    return c;
  };
  conv1_ = conv("conv2d1", 1);
  conv2_ = conv("conv2d2", k);
  conv3_ = conv("conv2d3", k);
  convOut_ = store.floats(p + "conv_out.weight", {d, k * reducedMelBins(config.numMelBins)});
  // The bias is read as floats, while the weight is handed over as a view so that it can stay in
  // its stored type. A weight that StoredLinear refuses with invalid_argument is reported as a
  // ModelLoadError carrying the layer's name.
  auto linear = [&](const std::string& name, std::int64_t rows, std::int64_t cols) {
    auto bias = store.floats(p + name + ".bias", {rows});
    try {
      return StoredLinear(store.view(p + name + ".weight"), rows, cols, std::move(bias));
    } catch (const std::invalid_argument& error) {
      throw ModelLoadError(ModelLoadError::Kind::badTensor, p + name + ": " + error.what());
    }
  };
  for (std::int64_t i = 0; i < config.encoderLayers; ++i) {
    const std::string l = "layers." + std::to_string(i) + ".";
    Layer layer;
    layer.q = linear(l + "self_attn.q_proj", d, d);
    layer.k = linear(l + "self_attn.k_proj", d, d);
    layer.v = linear(l + "self_attn.v_proj", d, d);
    layer.out = linear(l + "self_attn.out_proj", d, d);
    layer.attentionNormScale = store.floats(p + l + "self_attn_layer_norm.weight", {d});
    layer.attentionNormBias = store.floats(p + l + "self_attn_layer_norm.bias", {d});
    layer.fc1 = linear(l + "fc1", config.encoderFfnDim, d);
    layer.fc2 = linear(l + "fc2", d, config.encoderFfnDim);
    layer.finalNormScale = store.floats(p + l + "final_layer_norm.weight", {d});
    layer.finalNormBias = store.floats(p + l + "final_layer_norm.bias", {d});
    layers_.push_back(std::move(layer));
  }
  postNormScale_ = store.floats(p + "ln_post.weight", {d});
  postNormBias_ = store.floats(p + "ln_post.bias", {d});
  proj1_ = linear("proj1", d, d);
  proj2_ = linear("proj2", config.outputDim, d);
  // Positions restart in every chunk: only a chunk's worth of rows is ever read.
  const std::int64_t chunkPositions = halved(halved(halved(2 * config.nWindow)));
  // Chunks of 100 frames need 13 rows. Where maxSourcePositions is the smaller bound, encode()
  // rejects chunks that would need more rows than the table has.
  positions_ = sinusoidalPositions(std::min(config.maxSourcePositions, chunkPositions), d, 10000.0f);
}

// Shrinks every chunk image through the three convolutions, then projects each remaining time step
// to one row of `hidden`. For 128 mel bins and 100 frames the image goes from 128 × 100 to 64 ×
// 50, 32 × 25 and 16 × 13, with k channels after the first stage.
void Qwen3ASRAudioEncoder::convolveBatch(std::vector<ChunkImage>& batch, float* hidden, ComputePool& pool) const {
  const std::int64_t k = config_.downsampleHiddenSize;
  const std::int64_t d = config_.dModel;
  // Each convolution over all chunks of the batch at once, split into
  // blocks of output positions: a short clip has few chunks, but each holds
  // hundreds of positions for the threads to share.
  constexpr std::int64_t positionsPerTask = 64;
  std::int64_t height = config_.numMelBins;
  for (const Conv* conv : {&conv1_, &conv2_, &conv3_}) {
    const std::int64_t h = halved(height);
    std::vector<std::pair<std::size_t, std::int64_t>> tasks;  // (chunk, first position)
    for (std::size_t i = 0; i < batch.size(); ++i) {
      ChunkImage& chunk = batch[i];
      // Sized before the threads start, because the tasks of one chunk write to different parts of
      // this buffer and a resize among them could move it. A first-stage output of 64 × 50 has
      // 3200 positions, which makes 50 tasks.
      chunk.next.resize(static_cast<std::size_t>(h * halved(chunk.width) * k));
      for (std::int64_t first = 0; first < h * halved(chunk.width); first += positionsPerTask) tasks.emplace_back(i, first);
    }
    pool.parallelFor(static_cast<std::int64_t>(tasks.size()), 1, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t t = begin; t < end; ++t) {
        const auto [index, first] = tasks[static_cast<std::size_t>(t)];
        ChunkImage& chunk = batch[index];
        const std::int64_t count = std::min(positionsPerTask, h * halved(chunk.width) - first);
        float* out = chunk.next.data() + first * k;
        conv2d3x3Stride2Positions(chunk.image.data(), height, chunk.width, conv->in, conv->weight.data(),
                                  conv->bias.data(), k, first, count, out);
        // No pool is passed, since this block is already one task of the pool.
        gelu(out, count * k, nullptr);
      }
    });
    // Widths and height change only after all tasks of the stage are done, as the tasks derive
    // their output extent from the input's. The swap makes the output the next stage's input and
    // leaves the old buffer for reuse.
    for (ChunkImage& chunk : batch) {
      std::swap(chunk.image, chunk.next);
      chunk.width = halved(chunk.width);
    }
    height = h;
  }
  const std::int64_t mel = height;
  pool.parallelFor(static_cast<std::int64_t>(batch.size()), 1, [&](std::int64_t begin, std::int64_t end) {
    // One scratch buffer per thread, kept between calls. Old contents do no harm, because the
    // loops below write every element of the resized range.
    thread_local std::vector<float> flat;
    for (std::int64_t index = begin; index < end; ++index) {
      const ChunkImage& chunk = batch[static_cast<std::size_t>(index)];
      const std::int64_t width = chunk.width;
      // [mel', time', K] → [time', K · mel'] (index channel · mel' + mel position).
      flat.resize(static_cast<std::size_t>(width * k * mel));
      for (std::int64_t m = 0; m < mel; ++m) {
        for (std::int64_t t = 0; t < width; ++t) {
          for (std::int64_t c = 0; c < k; ++c) {
            flat[static_cast<std::size_t>((t * k + c) * mel + m)] = chunk.image[static_cast<std::size_t>((m * width + t) * k + c)];
          }
        }
      }
      // Steps past `keep` come from padding and are not projected. Each chunk writes only from its
      // own `row` onwards, so the threads need no lock on `hidden`.
      const std::int64_t rows = std::min(chunk.keep, width);
      float* out = hidden + chunk.row * d;
      pinBlasToOneThread();
      // Computes flat · convOutᵀ: [rows, k · mel] times the transpose of the stored [d, k · mel]
      // gives [rows, d]. The 0.0f makes the result replace what was in `out`.
      cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(rows), static_cast<int>(d),
                  static_cast<int>(k * mel), 1.0f, flat.data(), static_cast<int>(k * mel), convOut_.data(),
                  static_cast<int>(k * mel), 0.0f, out, static_cast<int>(d));
      for (std::int64_t r = 0; r < rows; ++r) {
        for (std::int64_t i = 0; i < d; ++i) out[r * d + i] += positions_.data()[r * d + i];
      }
    }
  });
}

std::int64_t Qwen3ASRAudioEncoder::weightBytes() const noexcept {
  std::int64_t total = 0;
  for (const Conv* conv : {&conv1_, &conv2_, &conv3_}) {
    total += static_cast<std::int64_t>((conv->weight.size() + conv->bias.size()) * sizeof(float));
  }
  total += static_cast<std::int64_t>(convOut_.size() * sizeof(float));
  for (const Layer& l : layers_) {
    for (const StoredLinear* linear : {&l.q, &l.k, &l.v, &l.out, &l.fc1, &l.fc2}) total += linear->weightBytes();
  }
  return total + proj1_.weightBytes() + proj2_.weightBytes();
}

// Applies attention and then the feed-forward block, each to a normalised copy of `hidden` and
// each added back to it. The window lengths must add up to `rows`; encode() sees to that before
// the first layer.
void Qwen3ASRAudioEncoder::runLayer(const Layer& layer, std::vector<float>& hidden, std::int64_t rows,
                                    std::span<const std::int64_t> windows, ComputePool& pool) const {
  const std::int64_t d = config_.dModel;
  const std::int64_t heads = config_.encoderAttentionHeads;
  const std::int64_t headDim = d / heads;
  // layerNorm() works in place, so it gets a copy; the unnormalised values are still needed for
  // the addition after the block.
  std::vector<float> normed = hidden;
  layerNorm(normed.data(), rows, d, layer.attentionNormScale.data(), layer.attentionNormBias.data(), normEps, &pool);
  std::vector<float> q(hidden.size()), k(hidden.size()), v(hidden.size()), attended(hidden.size()), block(hidden.size());
  layer.q.apply(normed.data(), rows, q.data(), &pool);
  layer.k.apply(normed.data(), rows, k.data(), &pool);
  layer.v.apply(normed.data(), rows, v.data(), &pool);
  // Rows attend only to rows of their own window. The scale is one over the root of the head
  // width, so 64 values a head give 1/8.
  windowedAttention(q.data(), k.data(), v.data(), heads, headDim, windows,
                    1.0f / std::sqrt(static_cast<float>(headDim)), attended.data(), &pool);
  layer.out.apply(attended.data(), rows, block.data(), &pool);
  addInto(hidden, block);

  // Copied again because the second block starts from the sum that includes the attention output.
  normed = hidden;
  layerNorm(normed.data(), rows, d, layer.finalNormScale.data(), layer.finalNormBias.data(), normEps, &pool);
  std::vector<float> wide(static_cast<std::size_t>(rows * config_.encoderFfnDim));
  layer.fc1.apply(normed.data(), rows, wide.data(), &pool);
  gelu(wide.data(), static_cast<std::int64_t>(wide.size()), &pool);
  layer.fc2.apply(wide.data(), rows, block.data(), &pool);
  addInto(hidden, block);
}

FloatArray Qwen3ASRAudioEncoder::encode(const FloatArray& features, std::span<const std::int64_t> validFrames,
                                        ComputePool& pool) const {
  const auto& c = config_;
  if (features.shape().size() != 3 || features.dim(1) != c.numMelBins ||
      features.dim(0) != static_cast<std::int64_t>(validFrames.size())) {
    throw std::invalid_argument("encode: features must be [inputs, " + std::to_string(c.numMelBins) +
                                ", frames] with one valid length per input");
  }
  const std::int64_t totalFrames = features.dim(2);
  const std::int64_t chunkLength = 2 * c.nWindow;
  struct Chunk {
    std::int64_t input, first, length, keep, row;
  };
  std::vector<Chunk> chunks;
  std::vector<std::int64_t> chunkCounts;
  std::int64_t rows = 0;
  for (std::size_t b = 0; b < validFrames.size(); ++b) {
    // A valid length outside the tensor is pulled into 0 to totalFrames, so no chunk reads past
    // its input. An input with 0 valid frames gets a count of 0 and adds no rows, but keeps its
    // place in chunkCounts.
    const std::int64_t valid = std::clamp<std::int64_t>(validFrames[b], 0, totalFrames);
    const std::int64_t count = (valid + chunkLength - 1) / chunkLength;
    chunkCounts.push_back(count);
    for (std::int64_t j = 0; j < count; ++j) {
      // Only the last chunk can be short, and the test for a zero remainder keeps it full when the
      // length divides evenly. With 100-frame chunks, 250 valid frames give lengths 100, 100 and
      // 50, keeps 13, 13 and 7, and first rows 0, 13 and 26.
      const std::int64_t length = j + 1 < count || valid % chunkLength == 0 ? chunkLength : valid % chunkLength;
      const std::int64_t keep = getFeatExtractOutputLength(length);
      chunks.push_back({static_cast<std::int64_t>(b), j * chunkLength, length, keep, rows});
      rows += keep;
    }
  }
  const std::int64_t d = c.dModel;
  // No input has a valid frame, so the result is an empty matrix that still has the right width.
  if (rows == 0) return FloatArray({0, c.outputDim});
  std::int64_t maxLength = 0;
  for (const Chunk& chunk : chunks) maxLength = std::max(maxLength, chunk.length);
  if (halved(halved(halved(maxLength))) > c.maxSourcePositions) {
    throw std::invalid_argument("encode: a chunk has more positions than the position table");
  }

  std::vector<float> hidden(static_cast<std::size_t>(rows * d));
  const std::int64_t mel = c.numMelBins;
  // Chunks in batches, so the convolutions' intermediate images stay a few
  // hundred megabytes (8 chunks) whatever the clip's length.
  constexpr std::size_t chunksPerBatch = 8;
  for (std::size_t first = 0; first < chunks.size(); first += chunksPerBatch) {
    std::vector<ChunkImage> batch(std::min(chunksPerBatch, chunks.size() - first));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Chunk& chunk = chunks[first + i];
      // Every chunk is as wide as the longest, a short one zero-padded; but
      // the kept rows see at most 8 · keep frames through the three
      // convolutions, so a narrower image computes the same rows.
      ChunkImage& image = batch[i];
      // Beside a full 100-frame chunk, a 50-frame one keeps 7 rows and gets an image 56 wide: its
      // 50 frames and 6 columns of zeros. The full chunk's bound of 8 · 13 = 104 is held to 100.
      image.width = std::min(maxLength, 8 * chunk.keep);
      image.keep = chunk.keep;
      image.row = chunk.row;
      image.image.assign(static_cast<std::size_t>(mel * image.width), 0.0f);
      // Features are stored input by input and, within an input, one mel bin after another over
      // all frames. Bins therefore lie totalFrames apart here, but only image.width apart in the
      // copy.
      const float* source = features.data() + chunk.input * mel * totalFrames + chunk.first;
      const std::int64_t copied = std::min(chunk.length, image.width);
      for (std::int64_t m = 0; m < mel; ++m) {
        std::copy(source + m * totalFrames, source + m * totalFrames + copied, image.image.data() + m * image.width);
      }
    }
    convolveBatch(batch, hidden.data(), pool);
  }

  std::vector<std::int64_t> keeps;
  for (const Chunk& chunk : chunks) keeps.push_back(chunk.keep);
  // Turns the window length from frames into whole chunks, at least one. An nWindowInfer of 800
  // with 100-frame chunks gives 8, so a 1000-frame input is split into windows of 104 and 26 rows.
  auto windows = computeChunkedEncoderWindowLengths(keeps, chunkCounts, std::max<std::int64_t>(c.nWindowInfer / chunkLength, 1));
  // Lengths past the rows are cut, and rows past the lengths form one more window.
  std::int64_t covered = 0;
  std::vector<std::int64_t> cut;
  for (std::int64_t w : windows) {
    // Once the rows are used up this is 0 or less, and the window is dropped.
    const std::int64_t length = std::min(w, rows - covered);
    if (length > 0) cut.push_back(length);
    covered += std::max<std::int64_t>(length, 0);
  }
  if (covered < rows) cut.push_back(rows - covered);

  for (const Layer& layer : layers_) runLayer(layer, hidden, rows, cut, pool);
  layerNorm(hidden.data(), rows, d, postNormScale_.data(), postNormBias_.data(), normEps, &pool);
  // proj1 keeps the width, so its output is as large as `hidden`; proj2 then changes the width to
  // outputDim.
  std::vector<float> projected(hidden.size());
  proj1_.apply(hidden.data(), rows, projected.data(), &pool);
  gelu(projected.data(), static_cast<std::int64_t>(projected.size()), &pool);
  FloatArray out({rows, c.outputDim});
  proj2_.apply(projected.data(), rows, out.data(), &pool);
  return out;
}

// Transposes the recording into a batch of one and has encode() treat all its frames as valid. The
// value of frame t and bin m moves from t · mel + m to m · frames + t. A recording without frames
// gives an empty result.
FloatArray Qwen3ASRAudioEncoder::encodeRecording(const FloatArray& timeFirstFeatures, ComputePool& pool) const {
  if (timeFirstFeatures.shape().size() != 2 || timeFirstFeatures.dim(1) != config_.numMelBins) {
    throw std::invalid_argument("encodeRecording: features must be [frames, " + std::to_string(config_.numMelBins) + "]");
  }
  const std::int64_t frames = timeFirstFeatures.dim(0);
  const std::int64_t mel = config_.numMelBins;
  FloatArray melFirst({1, mel, frames});
  for (std::int64_t t = 0; t < frames; ++t) {
    for (std::int64_t m = 0; m < mel; ++m) melFirst.data()[m * frames + t] = timeFirstFeatures.data()[t * mel + m];
  }
  const std::int64_t valid[] = {frames};
  return encode(melFirst, valid, pool);
}

}  // namespace brevanto::llm
