/*
 * Runs a layered language model on the CPU: weights are loaded into layers, token ids become
 * embedding rows, the layers transform those rows, and the normalized result is mapped to
 * vocabulary logits or to log probabilities of given targets. In each layer an attention or
 * delta-net block and then an MLP read a normalized copy of the hidden rows, and their output is
 * added back. The blocks read and extend the caller's ModelCache, whose offset moves after the
 * last layer so that the layers of a pass agree on the starting position. Temporaries come from
 * numbered per-thread slots, so two in use together need different slots.
 */
#include "llm/model/TextModel.h"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "llm/runtime/AlignedVector.h"
#include "llm/runtime/Ops.h"
#include "llm/runtime/WeightStore.h"

namespace brevanto::llm {

namespace {

// Few rows (a decoding step): the pool's idle threads fetch the first rows
// of the next product (`layers`, one product over them) while the current
// one ends and the serial work between them runs.
void fetchNext(ComputePool* pool, std::int64_t n, std::span<const Linear* const> layers) {
  if (n > fusedKernelMaxRows) return;
  std::vector<const QuantizedMatrix*> weights;
  for (const Linear* layer : layers) {
    // One unquantized layer drops the whole fetch, because the list stands for a single product
    // over its matrices together.
    if (!layer->quantized()) return;
    weights.push_back(layer->quantized());
  }
  fetchNextProduct(pool, weights);
}

void addInto(float* target, const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) target[i] += values[i];
}

// A reusable temporary of the calling thread. A forward pass over many
// positions needs tens of megabytes of temporaries per layer; fresh ones
// would cost a zeroing and a page fault per page every time. A slot only
// grows (a 512-position pass of the 0.8B model leaves about 60 MB with the
// calling thread), and its contents are unspecified: every user writes
// before it reads.
class Scratch {
 public:
  // Points at the calling thread's buffer for the slot and grows it when it is shorter than count.
  // Taking the same slot again on the same thread hands out the same memory and may reallocate it,
  // so an earlier Scratch of that slot must be finished with by then. The object is a plain view:
  // copying it copies no floats.
  Scratch(int slot, std::int64_t count) {
    thread_local std::vector<AlignedVector<float>> slots;
    // Growing the list must leave the buffers of earlier slots where they are, since a Scratch
    // taken before may still point into one.
    if (slots.size() <= static_cast<std::size_t>(slot)) slots.resize(static_cast<std::size_t>(slot) + 1);
    auto& buffer = slots[static_cast<std::size_t>(slot)];
    if (buffer.size() < static_cast<std::size_t>(count)) buffer.resize(static_cast<std::size_t>(count));
    data_ = buffer.data();
    // The size is what was asked for, not what the buffer holds, so end() stops at this use's data
    // even when an earlier use was larger.
    size_ = static_cast<std::size_t>(count);
  }
  float* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  float& operator[](std::size_t i) const noexcept { return data_[i]; }
  float* begin() const noexcept { return data_; }
  float* end() const noexcept { return data_ + size_; }

 private:
  float* data_ = nullptr;
  std::size_t size_ = 0;
};

// Slots of the blocks' temporaries; one block runs at a time.
enum ScratchSlot : int { normedSlot, blockSlot, firstBlockSlot, taskSlot = firstBlockSlot + 16 };

// The sum of a[i] · b[i]: sixteen running sums, which each clone keeps in
// its widest registers (the same sums in the same order in every clone;
// the AVX-512 one fuses each multiply with its add).
__attribute__((target_clones("avx512f", "avx2", "default"))) float dotProduct(const float* a, const float* b,
                                                                              std::int64_t n) {
  float lanes[16] = {};
  std::int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (int k = 0; k < 16; ++k) lanes[k] += a[i + k] * b[i + k];
  }
  float sum = 0.0f;
  for (float lane : lanes) sum += lane;
  // The remainder goes straight into the sum: with n = 35, two rounds of sixteen fill the lanes
  // and the last three products are added here.
  for (; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

// y += a · x.
__attribute__((target_clones("avx512f", "avx2", "default"))) void addScaled(float* y, const float* x, float a,
                                                                            std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) y[i] += a * x[i];
}

// Attention of a decoding step: one query position a row, which sees every
// cached position. A task is one key-value head of one row over a block of
// the cached positions, for all the query heads that share the head, so a
// step reads each cached key and value from memory once rather than once
// a query head (the cache has left the caches by the time the weights of a
// layer have streamed past). Each task keeps its block's softmax peak, sum
// and weighted values per query head; they are merged after.
void decodeAttention(ComputePool& pool, const float* queries, const LayerState& state, std::int64_t rows,
                     std::int64_t heads, std::int64_t kvHeads, std::int64_t hd, std::int64_t total, float scale,
                     float* attended) {
  constexpr std::int64_t keyBlock = 32;
  // Query heads that share one key-value head. With 8 heads and 2 key-value heads the group is 4,
  // and query heads 4 to 7 read key-value head 1.
  const std::int64_t group = heads / kvHeads;
  const std::int64_t queryWidth = heads * hd;
  const std::int64_t keyWidth = kvHeads * hd;
  // Rounded up, so a shorter last block covers the rest: 70 cached positions give 3 blocks of 32,
  // 32 and 6.
  const std::int64_t blocks = (total + keyBlock - 1) / keyBlock;
  const std::int64_t stride = hd + 2;  // peak, sum, then the weighted values
  // Taken on the calling thread and filled by the pool's tasks through its pointer, each task in
  // its own range. The slot follows the six that attentionBlock may still hold while this runs.
  const Scratch partial(firstBlockSlot + 6, rows * kvHeads * blocks * group * stride);
  pool.parallelFor(rows * kvHeads * blocks, 1, [&](std::int64_t begin, std::int64_t end) {
    float scores[keyBlock];
    for (std::int64_t index = begin; index < end; ++index) {
      // The task number unfolds as row, key-value head, block. With 2 key-value heads and 3
      // blocks, task 10 is row 1, head 1, block 1, which starts at cached position 32.
      const std::int64_t b = index / (kvHeads * blocks);
      const std::int64_t kvHead = index / blocks % kvHeads;
      const std::int64_t s0 = index % blocks * keyBlock;
      const std::int64_t count = std::min(keyBlock, total - s0);
      const float* k = state.keys[static_cast<std::size_t>(b)].data() + s0 * keyWidth + kvHead * hd;
      const float* v = state.values[static_cast<std::size_t>(b)].data() + s0 * keyWidth + kvHead * hd;
      // The block's keys and values have left the caches since the last
      // step (a step streams every weight): fetched at once rather than
      // one miss after another, position by position.
      for (std::int64_t s = 0; s < count; ++s) {
        for (std::int64_t at = 0; at < hd; at += 16) {
          __builtin_prefetch(k + s * keyWidth + at, 0, 3);
          __builtin_prefetch(v + s * keyWidth + at, 0, 3);
        }
      }
      for (std::int64_t g = 0; g < group; ++g) {
        const float* q = queries + b * queryWidth + (kvHead * group + g) * hd;
        float* part = partial.data() + (index * group + g) * stride;
        float peak = -std::numeric_limits<float>::infinity();
        for (std::int64_t s = 0; s < count; ++s) {
          // Scores are kept until the block's peak is known, because the exponentials below are
          // taken relative to it.
          scores[s] = scale * dotProduct(q, k + s * keyWidth, hd);
          peak = std::max(peak, scores[s]);
        }
        float sum = 0.0f;
        float* o = part + 2;
        std::fill(o, o + hd, 0.0f);
        for (std::int64_t s = 0; s < count; ++s) {
          // The exponent is at most 0, so the weight stays within 1 and cannot overflow. The
          // result is relative to this block's peak, which is why the peak is stored for the
          // merge.
          const float weight = std::exp(scores[s] - peak);
          sum += weight;
          addScaled(o, v + s * keyWidth, weight, hd);
        }
        part[0] = peak;
        part[1] = sum;
      }
    }
  });
  // Starts after the first loop has filled the partial results. Here a task is one query head of
  // one row, which joins that head's blocks into one softmax.
  pool.parallelFor(rows * heads, 16, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t index = begin; index < end; ++index) {
      const std::int64_t b = index / heads;
      const std::int64_t head = index % heads;
      const std::int64_t kvHead = head / group;
      auto partOf = [&](std::int64_t block) {
        // The same layout the first loop wrote: row, key-value head, block, then the query head
        // within its group.
        return partial.data() + (((b * kvHeads + kvHead) * blocks + block) * group + head % group) * stride;
      };
      float peak = -std::numeric_limits<float>::infinity();
      for (std::int64_t block = 0; block < blocks; ++block) peak = std::max(peak, partOf(block)[0]);
      float* o = attended + b * queryWidth + head * hd;
      std::fill(o, o + hd, 0.0f);
      float sum = 0.0f;
      for (std::int64_t block = 0; block < blocks; ++block) {
        const float* part = partOf(block);
        // Brings a block from its own peak to the common one. With block peaks 2 and 5 the first
        // block is scaled by exp(-3) and the second by 1, as if one softmax had run over both.
        const float weight = std::exp(part[0] - peak);
        sum += weight * part[1];
        addScaled(o, part + 2, weight, hd);
      }
      // With finite scores the sum is at least 1, because the block holding the common peak has
      // scale 1 and contains a weight of 1.
      for (std::int64_t d = 0; d < hd; ++d) o[d] /= sum;
    }
  });
}

}  // namespace

TokenBatch TokenBatch::single(std::vector<std::int32_t> ids) {
  TokenBatch batch;
  batch.rows = 1;
  // Counted before the ids are moved away on the next line.
  batch.positions = static_cast<std::int64_t>(ids.size());
  batch.ids = std::move(ids);
  return batch;
}

std::unique_ptr<TextModel> TextModel::load(const std::filesystem::path& folder, const LoadOptions& options) {
  ModelConfig config = ModelConfig::load(folder / "config.json");
  WeightStore store = WeightStore::open(folder);
  return fromWeights(std::move(config), store, options);
}

// Takes the tensors the configuration calls for by name and shape, then treats what is left in the
// store as an error. The norm weights are adjusted at the end, because the sign that they need it
// comes from the stored shape of a convolution kernel, which may sit in a later layer than the
// norms it concerns.
std::unique_ptr<TextModel> TextModel::fromWeights(ModelConfig config, WeightStore& store, const LoadOptions& options) {
  std::unique_ptr<TextModel> model(new TextModel());
  model->config_ = std::move(config);
  model->kernel_ = options.kernel;
  model->pool_ = std::make_unique<ComputePool>(options.threads);
  // Refers to the model's own configuration; the parameter has just been moved from.
  const ModelConfig& c = model->config_;
  store.setProgress(options.progress);

  const std::int64_t d = c.hiddenSize;
  // Quantization is looked up per path, so matrices of one model may differ in it.
  auto linear = [&](const std::string& path, std::int64_t rows, std::int64_t cols, bool bias = false) {
    return store.linear(path, rows, cols, c.quantizationFor(path), bias);
  };
  model->embedding_ = linear("model.embed_tokens", c.vocabularySize, d);
  bool checkpointNorms = false;  // unconverted checkpoints store RMS norm weights as w − 1
  for (std::int64_t i = 0; i < c.layerCount; ++i) {
    const std::string prefix = "model.layers." + std::to_string(i) + ".";
    Layer layer;
    layer.kind = c.layerKinds[static_cast<std::size_t>(i)];
    layer.inputNorm = store.floats(prefix + "input_layernorm.weight", {d});
    layer.postNorm = store.floats(prefix + "post_attention_layernorm.weight", {d});
    if (layer.kind == LayerKind::fullAttention) {
      const std::string a = prefix + "self_attn.";
      // A gated model projects queries and gates together, which doubles the width: 8 heads of 64
      // give 512 without a gate and 1024 with one. The output projection below keeps the single
      // width, because the gate has been multiplied in by then.
      const std::int64_t queryWidth = c.headCount * c.headDim * (c.gatedAttentionOutput ? 2 : 1);
      const std::int64_t keyWidth = c.keyValueHeadCount * c.headDim;
      layer.attention.q = linear(a + "q_proj", queryWidth, d, c.attentionBias);
      layer.attention.k = linear(a + "k_proj", keyWidth, d, c.attentionBias);
      layer.attention.v = linear(a + "v_proj", keyWidth, d, c.attentionBias);
      layer.attention.o = linear(a + "o_proj", d, c.headCount * c.headDim);
      // Without these norms both vectors stay empty, which is what attentionBlock tests before
      // normalizing.
      if (c.queryKeyNorm) {
        layer.attention.qNorm = store.floats(a + "q_norm.weight", {c.headDim});
        layer.attention.kNorm = store.floats(a + "k_norm.weight", {c.headDim});
      }
    } else {
      const std::string a = prefix + "linear_attn.";
      const std::int64_t keyDim = c.linearKeyHeadCount * c.linearKeyHeadDim;
      const std::int64_t valueDim = c.linearValueHeadCount * c.linearValueHeadDim;
      // One projection yields queries, keys and values side by side, in that order. Queries and
      // keys have the same width, hence the factor 2.
      const std::int64_t convDim = 2 * keyDim + valueDim;
      layer.delta.qkv = linear(a + "in_proj_qkv", convDim, d);
      layer.delta.z = linear(a + "in_proj_z", valueDim, d);
      layer.delta.b = linear(a + "in_proj_b", c.linearValueHeadCount, d);
      layer.delta.a = linear(a + "in_proj_a", c.linearValueHeadCount, d);
      layer.delta.out = linear(a + "out_proj", d, valueDim);
      // MLX stores the depthwise kernel as [channels, kernel, 1], the
      // original checkpoints as [channels, 1, kernel]: the same bytes.
      const Shape stored = store.view(a + "conv1d.weight").shape;
      const Shape mlxShape{convDim, c.linearConvKernel, 1};
      const Shape originalShape{convDim, 1, c.linearConvKernel};
      // With a kernel of 1 the two shapes are equal and say nothing about where the weights come
      // from, so the flag stays as it was.
      if (stored == originalShape && c.linearConvKernel != 1) checkpointNorms = true;
      const auto byChannel = store.floats(a + "conv1d.weight", stored == originalShape ? originalShape : mlxShape);
      layer.delta.conv.resize(byChannel.size());
      // Turns the kernel from channel-major to step-major, so that deltaNetBlock can multiply a
      // run of neighbouring channels by one kernel step. With kernel 4 and 2048 channels, step 1
      // of channel 5 moves from index 21 to index 2053.
      for (std::int64_t ch = 0; ch < convDim; ++ch) {
        for (std::int64_t k = 0; k < c.linearConvKernel; ++k) {
          layer.delta.conv[static_cast<std::size_t>(k * convDim + ch)] =
              byChannel[static_cast<std::size_t>(ch * c.linearConvKernel + k)];
        }
      }
      layer.delta.aLog = store.floats(a + "A_log", {c.linearValueHeadCount});
      layer.delta.dtBias = store.floats(a + "dt_bias", {c.linearValueHeadCount});
      layer.delta.norm = store.floats(a + "norm.weight", {c.linearValueHeadDim});
    }
    layer.gate = linear(prefix + "mlp.gate_proj", c.intermediateSize, d);
    layer.up = linear(prefix + "mlp.up_proj", c.intermediateSize, d);
    layer.down = linear(prefix + "mlp.down_proj", d, c.intermediateSize);
    model->layers_.push_back(std::move(layer));
  }
  model->finalNorm_ = store.floats("model.norm.weight", {d});
  if (!c.tiedEmbeddings) model->lmHead_ = linear("lm_head", c.vocabularySize, d);

  std::vector<std::string> extra;
  // A leftover tensor means that configuration and weights describe different models, and ignoring
  // it would run the wrong computation. With three leftovers the message names the first and adds
  // "and 2 more".
  for (const auto& name : store.untakenNames()) {
    if (c.tiedEmbeddings && name.rfind("lm_head.", 0) == 0) continue;  // a tied head needs no copy
    extra.push_back(name);
  }
  if (!extra.empty()) {
    throw ModelLoadError(ModelLoadError::Kind::unexpectedTensor,
                         "the model has no place for tensor " + extra.front() +
                             (extra.size() > 1 ? " and " + std::to_string(extra.size() - 1) + " more" : ""));
  }
  if (checkpointNorms && c.architecture == ModelArchitecture::qwen3_5) {
    // The (1 + w) norms of the original checkpoint; MLX folds the 1 in.
    auto shift = [](std::vector<float>& weights) {
      for (float& w : weights) w += 1.0f;
    };
    // Vectors of absent norms are empty and pass through unchanged. The delta net's own output
    // norm is not in the list and keeps its stored values.
    for (auto& layer : model->layers_) {
      shift(layer.inputNorm);
      shift(layer.postNorm);
      shift(layer.attention.qNorm);
      shift(layer.attention.kNorm);
    }
    shift(model->finalNorm_);
  }
  if (options.progress) options.progress(1.0);
  return model;
}

// Counts the matrices multiplied for one token: the head, the MLP and the projections of the
// layer's own kind. Norms, convolution kernels and the embedding lookup are left out.
std::int64_t TextModel::weightBytesPerToken() const noexcept {
  std::int64_t total = head().weightBytes();
  for (const auto& layer : layers_) {
    total += layer.gate.weightBytes() + layer.up.weightBytes() + layer.down.weightBytes();
    if (layer.kind == LayerKind::fullAttention) {
      total += layer.attention.q.weightBytes() + layer.attention.k.weightBytes() + layer.attention.v.weightBytes() +
               layer.attention.o.weightBytes();
    } else {
      total += layer.delta.qkv.weightBytes() + layer.delta.z.weightBytes() + layer.delta.b.weightBytes() +
               layer.delta.a.weightBytes() + layer.delta.out.weightBytes();
    }
  }
  return total;
}

// Gives logits for every position, not just the last. The flat rows are relabelled without a copy:
// 2 rows of 10 positions come back from logits() as 20 rows and leave as [2, 10, vocabulary].
FloatArray TextModel::forward(const TokenBatch& tokens, ModelCache& cache) {
  FloatArray hidden = forwardHidden(tokens, cache);
  FloatArray out = logits(hidden.data(), tokens.rows * tokens.positions);
  return FloatArray({tokens.rows, tokens.positions, config_.vocabularySize}, std::move(out.values()));
}

// A layer with state must hold as many rows as the batch, and an empty one is accepted just at
// offset 0. A layer emptied by replaceState after 40 positions is therefore refused, as it would
// lack the history its neighbours have.
void TextModel::checkCache(std::int64_t rows, const ModelCache& cache) const {
  if (cache.layerCount() != layers_.size()) throw std::invalid_argument("forward: a cache of another model");
  for (std::size_t l = 0; l < cache.layerCount(); ++l) {
    const LayerState& state = cache.state(l);
    if ((!state.empty() && state.batch() != rows) || (state.empty() && cache.offset() != 0)) {
      throw std::invalid_argument("forward: " + std::to_string(rows) + " rows over a cache whose layer " +
                                  std::to_string(l) + " holds " + std::to_string(state.batch()));
    }
  }
}

std::vector<float> TextModel::embed(std::span<const std::int32_t> ids) const {
  const std::int64_t d = config_.hiddenSize;
  std::vector<float> rows(ids.size() * static_cast<std::size_t>(d));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Tested before the row is read, since the id serves directly as a row number of the embedding
    // matrix.
    if (ids[i] < 0 || ids[i] >= config_.vocabularySize) throw std::out_of_range("token id " + std::to_string(ids[i]));
    embedding_.row(ids[i], rows.data() + static_cast<std::int64_t>(i) * d);
  }
  return rows;
}

// The checks come before any layer runs, so a refused batch leaves the cache unchanged. Ids lie
// row after row: in a batch of 2 rows and 3 positions, ids[4] is row 1, position 1.
FloatArray TextModel::forwardHidden(const TokenBatch& tokens, ModelCache& cache) {
  if (tokens.rows < 1 || tokens.positions < 1 ||
      static_cast<std::int64_t>(tokens.ids.size()) != tokens.rows * tokens.positions) {
    throw std::invalid_argument("forward: the token batch is empty or does not fill rows × positions");
  }
  checkCache(tokens.rows, cache);
  for (std::int32_t id : tokens.ids) {
    if (id < 0 || id >= config_.vocabularySize) throw std::out_of_range("forward: token id " + std::to_string(id));
  }
  return runLayers(embed(tokens.ids), tokens.rows, tokens.positions, cache);
}

// The entry for callers that bring their own input rows in place of token ids. The vector is moved
// along and becomes the running hidden state, so passing it with std::move avoids a copy.
FloatArray TextModel::forwardHiddenFromEmbeddings(std::vector<float> embeddings, std::int64_t rows,
                                                  std::int64_t positions, ModelCache& cache) {
  if (rows < 1 || positions < 1 ||
      static_cast<std::int64_t>(embeddings.size()) != rows * positions * config_.hiddenSize) {
    throw std::invalid_argument("forward: the embeddings are empty or do not fill rows × positions × hidden");
  }
  checkCache(rows, cache);
  return runLayers(std::move(embeddings), rows, positions, cache);
}

// Takes h by value and updates it in place; the same buffer is returned as the result. State is
// appended to the cache layer by layer, so the caller must have checked the cache first.
FloatArray TextModel::runLayers(std::vector<float> h, std::int64_t rows, std::int64_t positions, ModelCache& cache) {
  const ModelConfig& c = config_;
  const std::int64_t n = rows * positions;
  const std::int64_t d = c.hiddenSize;
  const auto eps = static_cast<float>(c.rmsNormEps);
  // These two stay in use while the blocks run, so their slots lie below firstBlockSlot, where the
  // blocks' own temporaries begin.
  const Scratch normed(normedSlot, n * d);
  const Scratch block(blockSlot, n * d);
  auto addBlock = [&] {
    pool_->parallelFor(n, 16, [&](std::int64_t begin, std::int64_t end) {
      addInto(h.data() + begin * d, block.data() + begin * d, static_cast<std::size_t>((end - begin) * d));
    });
  };
  // Writes the normalized rows to a separate buffer, because h itself must stay as it is for the
  // addition after the block.
  auto normRows = [&](const std::vector<float>& weight) {
    pool_->parallelFor(n, 16, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) rmsNorm(h.data() + i * d, d, weight.data(), eps, normed.data() + i * d);
    });
  };
  // Worked out once a pass, not once a layer: the angles cost a few
  // microseconds a position.
  std::vector<RotaryTurn> turns;
  const bool attends =
      std::any_of(layers_.begin(), layers_.end(), [](const Layer& l) { return l.kind == LayerKind::fullAttention; });
  if (attends) {
    turns.reserve(static_cast<std::size_t>(positions));
    // One turn per position serves the whole batch, since its rows share the offset. At offset 40
    // with 3 positions the turns are for 40, 41 and 42.
    for (std::int64_t t = 0; t < positions; ++t) {
      turns.emplace_back(c.rotaryDims, static_cast<double>(cache.offset() + t), c.ropeTheta);
    }
  }
  for (std::size_t l = 0; l < layers_.size(); ++l) {
    const Layer& layer = layers_[l];
    normRows(layer.inputNorm);
    if (layer.kind == LayerKind::fullAttention) {
      attentionBlock(layer, cache.mutableState(l), normed.data(), rows, positions, cache.offset(), turns, block.data());
    } else {
      deltaNetBlock(layer, cache.mutableState(l), normed.data(), rows, positions, block.data());
    }
    // Must come before the next normalization: the MLP works on hidden rows that already include
    // this block's output.
    addBlock();
    normRows(layer.postNorm);
    // What runs after this layer's last product.
    std::array<const Linear*, 4> then{};
    // Counts the filled entries, which are 1 for the head, 3 for an attention layer and 4 for a
    // delta net. The span below is cut to that count, so the null pointers behind it are not
    // passed on.
    std::size_t thenCount = 0;
    if (l + 1 == layers_.size()) {
      then[thenCount++] = &head();
    } else if (const Layer& next = layers_[l + 1]; next.kind == LayerKind::fullAttention) {
      for (const Linear* linear : {&next.attention.q, &next.attention.k, &next.attention.v}) then[thenCount++] = linear;
    } else {
      for (const Linear* linear : {&next.delta.qkv, &next.delta.z, &next.delta.b, &next.delta.a}) then[thenCount++] = linear;
    }
    mlpBlock(layer, normed.data(), n, block.data(), std::span(then.data(), thenCount));
    addBlock();
  }
  // Moved once, after the loop: attention layers read the offset during the pass, and an earlier
  // move would shift their positions and visible ranges.
  cache.advance(positions);
  // The final norm is applied in place, so the returned rows are ready for logits() and
  // targetLogProbabilities().
  for (std::int64_t i = 0; i < n; ++i) rmsNorm(h.data() + i * d, d, finalNorm_.data(), eps);
  return FloatArray({rows, positions, d}, std::move(h));
}

// Projects x to queries, keys and values, normalizes and rotates queries and keys, appends the new
// keys and values to the cache, and then lets the queries attend to the whole cache. A decoding
// step goes to decodeAttention; longer inputs go through BLAS in blocks of queries. Both fill
// attended, which is gated if the model asks for it and projected to out.
void TextModel::attentionBlock(const Layer& layer, LayerState& state, const float* x, std::int64_t rows,
                               std::int64_t positions, std::int64_t offset, std::span<const RotaryTurn> turns,
                               float* out) {
  const ModelConfig& c = config_;
  const std::int64_t n = rows * positions;
  const std::int64_t heads = c.headCount;
  const std::int64_t kvHeads = c.keyValueHeadCount;
  const std::int64_t hd = c.headDim;
  const std::int64_t queryWidth = heads * hd;
  const std::int64_t keyWidth = kvHeads * hd;
  const auto eps = static_cast<float>(c.rmsNormEps);
  const Attention& at = layer.attention;

  const Scratch projected(firstBlockSlot, n * at.q.outFeatures());
  const Scratch keys(firstBlockSlot + 3, n * keyWidth);
  const Scratch values(firstBlockSlot + 4, n * keyWidth);
  fetchNext(pool_.get(), n, std::array{&at.o});
  Linear::applyShared(std::array{&at.q, &at.k, &at.v}, x, n, std::array{projected.data(), keys.data(), values.data()},
                      pool_.get(), kernel_);
  const Scratch split(firstBlockSlot + 1, c.gatedAttentionOutput ? n * queryWidth : 0);
  const Scratch gate(firstBlockSlot + 2, c.gatedAttentionOutput ? n * queryWidth : 0);
  // Without a gate the projection already has the layout of the queries and is used in place;
  // otherwise the loop below fills split from it.
  const Scratch& queries = c.gatedAttentionOutput ? split : projected;
  if (c.gatedAttentionOutput) {
    // Each head's projection holds its queries, then its gate.
    for (std::int64_t i = 0; i < n; ++i) {
      for (std::int64_t head = 0; head < heads; ++head) {
        // With 8 heads of 64, head 3 starts at 384 within its position: 384 to 447 are queries and
        // 448 to 511 the gate.
        const float* source = projected.data() + i * 2 * queryWidth + head * 2 * hd;
        std::copy(source, source + hd, queries.data() + i * queryWidth + head * hd);
        std::copy(source + hd, source + 2 * hd, gate.data() + i * queryWidth + head * hd);
      }
    }
  }

  // The norm comes before the rotation. Keys are rotated by their absolute position before they
  // enter the cache, so later passes can use the cached ones as they are. Values are not rotated.
  pool_->parallelFor(n, 4, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      const RotaryTurn& turn = turns[static_cast<std::size_t>(i % positions)];
      for (std::int64_t head = 0; head < heads; ++head) {
        float* q = queries.data() + i * queryWidth + head * hd;
        if (!at.qNorm.empty()) rmsNorm(q, hd, at.qNorm.data(), eps);
        turn.apply(q);
      }
      for (std::int64_t head = 0; head < kvHeads; ++head) {
        float* k = keys.data() + i * keyWidth + head * hd;
        if (!at.kNorm.empty()) rmsNorm(k, hd, at.kNorm.data(), eps);
        turn.apply(k);
      }
    }
  });

  // The first pass gives each row its own growing buffers. Past position 0 an empty cache would
  // mean lost history, and the offsets below would point beyond the stored keys.
  if (state.keys.empty()) {
    if (offset != 0) throw std::logic_error("attention: a cache without keys past position 0");
    state.keys.assign(static_cast<std::size_t>(rows), {});
    state.values.assign(static_cast<std::size_t>(rows), {});
  }
  // Appended before any score is computed, because a query also attends to its own position. The
  // projections hold the batch row after row, so each row's new positions form one contiguous run.
  for (std::int64_t b = 0; b < rows; ++b) {
    const auto begin = keys.begin() + b * positions * keyWidth;
    state.keys[static_cast<std::size_t>(b)].insert(state.keys[static_cast<std::size_t>(b)].end(), begin,
                                                   begin + positions * keyWidth);
    const auto vbegin = values.begin() + b * positions * keyWidth;
    state.values[static_cast<std::size_t>(b)].insert(state.values[static_cast<std::size_t>(b)].end(), vbegin,
                                                     vbegin + positions * keyWidth);
  }

  const Scratch attended(firstBlockSlot + 5, n * queryWidth);
  const float scale = 1.0f / std::sqrt(static_cast<float>(hd));
  const std::int64_t group = heads / kvHeads;
  // Cached positions including the ones just appended.
  const std::int64_t total = offset + positions;
  // The pool's tasks call BLAS themselves, so BLAS must not start threads of its own beneath them.
  pinBlasToOneThread();
  // A task is one head of one row over a block of its query positions, so
  // that a long prefill splits finer than its heads; a block sees only the
  // cached positions its last query may see.
  const std::int64_t queryBlock = 64;
  const std::int64_t blocks = (positions + queryBlock - 1) / queryBlock;
  if (positions == 1) {
    decodeAttention(*pool_, queries.data(), state, rows, heads, kvHeads, hd, total, scale, attended.data());
  } else {
    pool_->parallelFor(rows * heads * blocks, 1, [&](std::int64_t begin, std::int64_t end) {
      // Taken inside the task, so each pool thread has its own scores. The slot lies past the
      // blocks' slots, so a thread that also holds those does not overwrite them. The size covers
      // the largest block over the longest key range; a task may use less.
      const Scratch scores(taskSlot, std::min(queryBlock, positions) * total);
      for (std::int64_t index = begin; index < end; ++index) {
        // The task number unfolds as row, head, query block. With 8 heads and 3 blocks, task 29 is
        // row 1, head 1, block 2, whose queries start at position 128.
        const std::int64_t b = index / (heads * blocks);
        const std::int64_t head = index / blocks % heads;
        const std::int64_t t0 = index % blocks * queryBlock;
        // The last block takes the remainder: 150 positions give 64, 64 and 22. With 65 positions
        // it holds a single query, which takes the matrix-vector path below.
        const std::int64_t count = std::min(queryBlock, positions - t0);
        const std::int64_t seen = offset + t0 + count;  // keys the block's last query sees
        const std::int64_t kvHead = head / group;
        // Heads are interleaved within a position, so the pointer selects the head and the row
        // stride passed to BLAS skips over the others. No head has to be copied out first.
        const float* q = queries.data() + (b * positions + t0) * queryWidth + head * hd;
        const float* k = state.keys[static_cast<std::size_t>(b)].data() + kvHead * hd;
        const float* v = state.values[static_cast<std::size_t>(b)].data() + kvHead * hd;
        float* o = attended.data() + (b * positions + t0) * queryWidth + head * hd;
        // scores[t][s] = q_t · k_s / √hd over every position seen. One
        // position (a decoding step) is a matrix-vector product, which reads
        // the cached keys in place; a GEMM would copy them into its panels.
        if (count == 1) {
          cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(seen), static_cast<int>(hd), scale, k,
                      static_cast<int>(keyWidth), q, 1, 0.0f, scores.data(), 1);
        } else {
          cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(count), static_cast<int>(seen),
                      static_cast<int>(hd), scale, q, static_cast<int>(queryWidth), k, static_cast<int>(keyWidth), 0.0f,
                      scores.data(), static_cast<int>(seen));
        }
        for (std::int64_t t = 0; t < count; ++t) {
          float* row = scores.data() + t * seen;
          const std::int64_t visible = offset + t0 + t + 1;  // causal: itself and everything before
          // The softmax runs over visible positions alone. At the start of a sequence the first
          // query sees one key, so its single weight becomes 1. Subtracting the peak keeps the
          // exponentials within 1.
          const float peak = *std::max_element(row, row + visible);
          float sum = 0.0f;
          for (std::int64_t s = 0; s < visible; ++s) {
            row[s] = std::exp(row[s] - peak);
            sum += row[s];
          }
          for (std::int64_t s = 0; s < visible; ++s) row[s] /= sum;
          // The product also scored keys that come after this query, up to the block's last one.
          // Their weights must be zero, because the product with the values below runs over every
          // seen position.
          std::fill(row + visible, row + seen, 0.0f);
        }
        if (count == 1) {
          cblas_sgemv(CblasRowMajor, CblasTrans, static_cast<int>(seen), static_cast<int>(hd), 1.0f, v,
                      static_cast<int>(keyWidth), scores.data(), 1, 0.0f, o, 1);
        } else {
          // The stride of queryWidth writes just this head's part of each position, so tasks for
          // other heads can fill their parts at the same time.
          cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(count), static_cast<int>(hd),
                      static_cast<int>(seen), 1.0f, scores.data(), static_cast<int>(seen), v,
                      static_cast<int>(keyWidth), 0.0f, o, static_cast<int>(queryWidth));
        }
      }
    });
  }
  // The gate scales each attended value by a factor between 0 and 1 before the heads are mixed by
  // the output projection.
  if (c.gatedAttentionOutput) {
    pool_->parallelFor(n, 4, [&](std::int64_t begin, std::int64_t end) {
      for (auto i = static_cast<std::size_t>(begin * queryWidth); i < static_cast<std::size_t>(end * queryWidth); ++i) {
        attended[i] *= sigmoid(gate[i]);
      }
    });
  }
  fetchNext(pool_.get(), n, std::array{&layer.gate, &layer.up});
  at.o.apply(attended.data(), n, out, pool_.get(), kernel_);
}

// Linear attention: instead of storing past keys and values it keeps a recurrent matrix per value
// head and a short convolution tail, so the state does not grow with the sequence. The inputs are
// projected, convolved over time and normalized, then run position by position through the gated
// delta rule; the result is multiplied by the gate z and projected to out.
void TextModel::deltaNetBlock(const Layer& layer, LayerState& state, const float* x, std::int64_t rows,
                              std::int64_t positions, float* out) {
  const ModelConfig& c = config_;
  const DeltaNet& dn = layer.delta;
  const std::int64_t n = rows * positions;
  const std::int64_t keyHeads = c.linearKeyHeadCount;
  const std::int64_t valueHeads = c.linearValueHeadCount;
  const std::int64_t dk = c.linearKeyHeadDim;
  const std::int64_t dv = c.linearValueHeadDim;
  const std::int64_t kernel = c.linearConvKernel;
  const std::int64_t keyDim = keyHeads * dk;
  const std::int64_t valueDim = valueHeads * dv;
  const std::int64_t convDim = 2 * keyDim + valueDim;
  // The earlier positions the convolution needs: a kernel of 4 reads the new position and the 3
  // before it.
  const std::int64_t tail = kernel - 1;

  const Scratch mixed(firstBlockSlot, n * convDim);
  const Scratch z(firstBlockSlot + 1, n * valueDim);
  const Scratch betaInput(firstBlockSlot + 2, n * valueHeads);
  const Scratch decayInput(firstBlockSlot + 3, n * valueHeads);
  fetchNext(pool_.get(), n, std::array{&dn.out});
  Linear::applyShared(std::array{&dn.qkv, &dn.z, &dn.b, &dn.a}, x, n,
                      std::array{mixed.data(), z.data(), betaInput.data(), decayInput.data()}, pool_.get(), kernel_);

  // A fresh cache starts from zeros, so the first positions are convolved as if zeros came before
  // them.
  if (state.conv.empty()) {
    state.conv = RowBlock(rows, tail * convDim);
    state.recurrent = RowBlock(rows, valueHeads * dv * dk);
  }

  // Depthwise causal convolution over the kept tail and the new positions.
  const Scratch convolved(firstBlockSlot + 4, n * convDim);
  const Scratch window(firstBlockSlot + 5, rows * (tail + positions) * convDim);
  for (std::int64_t b = 0; b < rows; ++b) {
    // A row's window is the kept tail followed by its new positions, so the convolution can read
    // across the seam between two passes without a special case.
    float* own = window.data() + b * (tail + positions) * convDim;
    std::copy(state.conv.row(b), state.conv.row(b) + tail * convDim, own);
    std::copy(mixed.begin() + b * positions * convDim, mixed.begin() + (b + 1) * positions * convDim,
              own + tail * convDim);
  }
  // Split by channels as well as positions: a decoding step has one
  // position per row, and its thousands of channels (with their SiLU) would
  // otherwise run on one thread while the others wait.
  constexpr std::int64_t channelBlock = 512;
  // 1200 channels make 3 blocks of 512, 512 and 176, each a task of its own for each position.
  const std::int64_t channelBlocks = (convDim + channelBlock - 1) / channelBlock;
  pool_->parallelFor(n * channelBlocks, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t task = begin; task < end; ++task) {
      const std::int64_t i = task / channelBlocks;
      const std::int64_t ch0 = task % channelBlocks * channelBlock;
      const std::int64_t width = std::min(channelBlock, convDim - ch0);
      const std::int64_t b = i / positions;
      const std::int64_t t = i % positions;
      const float* own = window.data() + b * (tail + positions) * convDim + ch0;
      float* target = convolved.data() + i * convDim + ch0;
      std::fill(target, target + width, 0.0f);
      for (std::int64_t k = 0; k < kernel; ++k) {
        const float* weight = dn.conv.data() + k * convDim + ch0;
        // Output t reads window positions t to t + kernel - 1. As the window starts with kernel -
        // 1 old positions, the last one read is the new position t itself and nothing after it.
        const float* input = own + (t + k) * convDim;
        for (std::int64_t ch = 0; ch < width; ++ch) target[ch] += weight[ch] * input[ch];
      }
      siluMultiply(target, nullptr, width, kernel_);
    }
  });
  // The window's last positions become the next tail. After a single new position with kernel 4 it
  // holds two older positions and the new one, so the copy is taken from the window rather than
  // from the new inputs alone.
  for (std::int64_t b = 0; b < rows; ++b) {
    const float* ownEnd = window.data() + (b + 1) * (tail + positions) * convDim;
    std::copy(ownEnd - tail * convDim, ownEnd, state.conv.row(b));
  }

  // q and k: unit length per head (q also carries the 1/√dk read-out scale).
  const float inverseScale = 1.0f / std::sqrt(static_cast<float>(dk));
  const Scratch decay(firstBlockSlot + 6, n * valueHeads);
  const Scratch beta(firstBlockSlot + 7, n * valueHeads);
  pool_->parallelFor(n, 4, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      float* row = convolved.data() + i * convDim;
      for (std::int64_t head = 0; head < keyHeads; ++head) {
        // After rmsNorm a vector of dk values has length √dk, so one factor of 1/√dk makes it unit
        // length. With dk = 64 the length 8 becomes 1 for k, and the second factor brings q to
        // 1/8.
        rmsNorm(row + head * dk, dk, nullptr, 1e-6f);
        for (std::int64_t e = 0; e < dk; ++e) row[head * dk + e] *= inverseScale * inverseScale;
        rmsNorm(row + keyDim + head * dk, dk, nullptr, 1e-6f);
        for (std::int64_t e = 0; e < dk; ++e) row[keyDim + head * dk + e] *= inverseScale;
      }
      for (std::int64_t head = 0; head < valueHeads; ++head) {
        const auto index = static_cast<std::size_t>(i * valueHeads + head);
        const auto h = static_cast<std::size_t>(head);
        // The exponent is not positive, so the decay lies between 0 and 1. With aLog 0 and a
        // softplus argument of 0, softplus gives ln 2 and the decay is 0.5. A larger decayInput
        // means faster forgetting.
        decay[index] = std::exp(-std::exp(dn.aLog[h]) * softplus(decayInput[index] + dn.dtBias[h]));
        beta[index] = sigmoid(betaInput[index]);
      }
    }
  });

  // The gated delta rule, one value head of one row per task, in f32.
  const Scratch y(firstBlockSlot + 8, n * valueDim);
  // Value heads per key head. With 32 value heads and 16 key heads the ratio is 2, so value heads
  // 6 and 7 both use the queries and keys of key head 3.
  const std::int64_t ratio = valueHeads / keyHeads;
  pool_->parallelFor(rows * valueHeads, 1, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t index = begin; index < end; ++index) {
      const std::int64_t b = index / valueHeads;
      const std::int64_t head = index % valueHeads;
      const std::int64_t keyHead = head / ratio;
      // Each task updates its own dv × dk part of the row's state in place, so tasks need no
      // locking among themselves.
      float* s = state.recurrent.row(b) + head * dv * dk;
      // Positions run in order within a task, because a step starts from the state the previous
      // one left. That is why the work is split by row and head and not by position.
      for (std::int64_t t = 0; t < positions; ++t) {
        const std::int64_t i = b * positions + t;
        const float* row = convolved.data() + i * convDim;
        const float* q = row + keyHead * dk;
        const float* k = row + keyDim + keyHead * dk;
        // Values follow the queries and keys in the convolved row, hence the 2 * keyDim.
        const float* v = row + 2 * keyDim + head * dv;
        const float g = decay[static_cast<std::size_t>(i * valueHeads + head)];
        const float bt = beta[static_cast<std::size_t>(i * valueHeads + head)];
        float* yRow = y.data() + i * valueDim + head * dv;
        gatedDeltaStep(s, dv, dk, q, k, v, g, bt, yRow);
      }
    }
  });

  const auto eps = static_cast<float>(c.rmsNormEps);
  pool_->parallelFor(n, 4, [&](std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      for (std::int64_t head = 0; head < valueHeads; ++head) {
        float* yRow = y.data() + i * valueDim + head * dv;
        // Normalized per head, with the same dv weights for each head.
        rmsNorm(yRow, dv, dn.norm.data(), eps);
        // The gate takes z's place: z ← silu(z) · norm(y).
        siluMultiply(z.data() + i * valueDim + head * dv, yRow, dv, kernel_);
      }
    }
  });
  fetchNext(pool_.get(), n, std::array{&layer.gate, &layer.up});
  dn.out.apply(z.data(), n, out, pool_.get(), kernel_);
}

// The gated MLP: down(silu(gate(x)) · up(x)). The n rows are independent of each other, so batch
// and positions need not be told apart. Its slots are the first two of the layer's other block,
// which has finished and copied its result out by the time this runs.
void TextModel::mlpBlock(const Layer& layer, const float* x, std::int64_t n, float* out,
                         std::span<const Linear* const> then) {
  const std::int64_t width = config_.intermediateSize;
  const Scratch gate(firstBlockSlot, n * width);
  const Scratch up(firstBlockSlot + 1, n * width);
  fetchNext(pool_.get(), n, std::array{&layer.down});
  Linear::applyShared(std::array{&layer.gate, &layer.up}, x, n, std::array{gate.data(), up.data()}, pool_.get(),
                      kernel_);
  pool_->parallelFor(n, 4, [&](std::int64_t begin, std::int64_t end) {
    // The product replaces the gate values, so down reads gate and no third buffer is needed.
    siluMultiply(gate.data() + begin * width, up.data() + begin * width, (end - begin) * width, kernel_);
  });
  fetchNext(pool_.get(), n, then);
  layer.down.apply(gate.data(), n, out, pool_.get(), kernel_);
}

// Expects rows that already carry the final norm, as forwardHidden returns them. The output has
// one vocabulary-wide row per hidden row, so n decides its size; generation asks for 1.
FloatArray TextModel::logits(const float* hidden, std::int64_t n) {
  FloatArray out({n, config_.vocabularySize});
  head().apply(hidden, n, out.data(), pool_.get(), kernel_);
  return out;
}

// Scores hidden row i against targets[i] and makes no shift of its own: the caller pairs each row
// with the token it should predict. Targets are checked first, because they are used as column
// indices below. No targets give an empty result.
std::vector<float> TextModel::targetLogProbabilities(const float* hidden, std::span<const std::int32_t> targets) {
  const auto n = static_cast<std::int64_t>(targets.size());
  const std::int64_t vocabulary = config_.vocabularySize;
  for (std::int32_t target : targets) {
    if (target < 0 || target >= vocabulary) throw std::out_of_range("target id " + std::to_string(target));
  }
  // A quantized head has a routine of its own; the loop below serves a head with plain weights.
  if (head().quantized()) {
    return quantizedTargetLogProbabilities(*head().quantized(), hidden, n, targets, pool_.get(), kernel_);
  }
  std::vector<float> result(targets.size());
  // Limits the temporary logits to 64 vocabulary-wide rows however many targets there are: 150
  // targets run as 64, 64 and 22.
  constexpr std::int64_t rowsPerPass = 64;
  for (std::int64_t start = 0; start < n; start += rowsPerPass) {
    const std::int64_t count = std::min(rowsPerPass, n - start);
    const Scratch block(firstBlockSlot, count * vocabulary);
    head().apply(hidden + start * config_.hiddenSize, count, block.data(), pool_.get(), kernel_);
    pool_->parallelFor(count, 1, [&](std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) {
        const std::span<const float> row(block.data() + i * vocabulary, static_cast<std::size_t>(vocabulary));
        const auto target = static_cast<std::size_t>(targets[static_cast<std::size_t>(start + i)]);
        // The log of the softmax at the target: its logit minus the log of the summed
        // exponentials. With two equal logits of 0 this is 0 - ln 2, about -0.693. The subtraction
        // is done in double and rounded to float at the end.
        result[static_cast<std::size_t>(start + i)] =
            static_cast<float>(static_cast<double>(row[target]) - logSumExp(row));
      }
    });
  }
  return result;
}

}  // namespace brevanto::llm
