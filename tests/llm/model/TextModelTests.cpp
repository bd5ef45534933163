/*
 * Loads small generated models from temporary folders and checks the logits they give. The numpy
 * reference script, run as a separate process, anchors the arithmetic. The cache tests need no
 * such reference: they feed the same ids to one model along two routes, in pieces or in one pass,
 * batched or alone, and compare the results. A forward pass both reads and extends the cache it is
 * given, so a comparison run starts from a fresh one. The last tests cover what loading and
 * forward refuse, and the progress that loading reports.
 */
#include "llm/model/TextModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>

#include "llm/runtime/SafeTensors.h"
#include "llm/runtime/WeightStore.h"
#include "tests/llm/fixtures/TinyModel.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

using fixtures::TinyModelSpec;

// The kernel is left on automatic unless a test names one, so a plain threads(n) tests the default
// path, which may round its inputs.
LoadOptions threads(int count, KernelChoice kernel = KernelChoice::automatic,
                    std::function<void(double)> progress = {}) {
  LoadOptions options;
  options.threads = count;
  options.kernel = kernel;
  options.progress = std::move(progress);
  return options;
}

TinyModelSpec hybridSpec() {
  TinyModelSpec spec;
  spec.modelType = "qwen3_5";
  spec.layers = 4;  // linear, linear, linear, full
  spec.partialRotary = 0.5;
  return spec;
}

// Deterministic ids from 0 to vocabulary − 1, as long as the seed is not negative. With seed 1 and
// vocabulary 96 they begin 31, 49, 69, 91, and then 31 + 68 + 16 = 115 wraps to 19. Different
// seeds shift the start, so the rows of a batch differ.
std::vector<std::int32_t> sequence(std::int64_t length, std::int32_t seed, std::int32_t vocabulary) {
  std::vector<std::int32_t> ids;
  for (std::int64_t i = 0; i < length; ++i) ids.push_back(static_cast<std::int32_t>((seed * 31 + i * 17 + i * i) % vocabulary));
  return ids;
}

// Logits of each row from the numpy reference.
std::vector<float> referenceLogits(const std::filesystem::path& folder, const std::vector<std::vector<std::int32_t>>& rows) {
  // Positions are joined by commas and rows by semicolons: {31, 49} and {62, 80} become
  // "31,49;62,80".
  std::string tokens;
  for (const auto& row : rows) {
    if (!tokens.empty()) tokens += ';';
    for (std::size_t i = 0; i < row.size(); ++i) tokens += (i ? "," : "") + std::to_string(row[i]);
  }
  const auto output = folder / "reference.f32";
  // The single quotes keep the shell from ending the command at the first semicolon in the tokens,
  // and from splitting paths that contain spaces.
  const std::string command = std::string("/usr/bin/python3 ") + BREVANTO_MODEL_REFERENCE + " '" + folder.string() +
                              "' '" + output.string() + "' '" + tokens + "'";
  // This does not stop the caller. If the script wrote no output, the read loop below gives an
  // empty vector, and the size check in expectClose then fails too.
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  // The output is read as bare floats in the machine's own byte order, with no header. Reading
  // stops at the first incomplete value.
  std::ifstream in(output, std::ios::binary);
  std::vector<float> values;
  float value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value)) values.push_back(value);
  return values;
}

// |a − b| within `tolerance` of the largest reference magnitude of each row.
void expectClose(std::span<const float> actual, std::span<const float> expected, std::int64_t vocabulary,
                 double tolerance, const std::string& what) {
  // Must come first, because the loops below index `expected` by the size of `actual`. A failed
  // ASSERT leaves only this helper, so the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t start = 0; start < actual.size(); start += static_cast<std::size_t>(vocabulary)) {
    // The scale is taken anew for each position, so large logits at one position do not loosen the
    // check at another.
    double peak = 0.0;
    for (std::int64_t v = 0; v < vocabulary; ++v) peak = std::max(peak, std::fabs(static_cast<double>(expected[start + static_cast<std::size_t>(v)])));
    for (std::int64_t v = 0; v < vocabulary; ++v) {
      const auto i = start + static_cast<std::size_t>(v);
      // With tolerance 1e-4 and a peak of 20, a logit may be off by 0.002. The floor of 1e-3 keeps
      // the allowance above zero when the reference row is all zeros.
      ASSERT_NEAR(actual[i], expected[i], tolerance * std::max(peak, 1e-3))
          << what << " at position " << start / static_cast<std::size_t>(vocabulary) << " token " << v;
    }
  }
}

// ‖a − b‖ / ‖b‖.
double relativeRmsError(std::span<const float> actual, std::span<const float> expected) {
  // Both sums run over the whole array, so one bad logit counts little here, unlike in
  // expectClose. Actual {1, 2} against expected {1, 1} gives sqrt(1 / 2), about 0.71. `actual`
  // must be at least as long as `expected`.
  double error = 0.0;
  double norm = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const double d = static_cast<double>(actual[i]) - static_cast<double>(expected[i]);
    error += d * d;
    norm += static_cast<double>(expected[i]) * static_cast<double>(expected[i]);
  }
  // An empty or all-zero reference divides by zero, and the resulting NaN or infinity fails the
  // caller's less-than check instead of passing it.
  return std::sqrt(error / norm);
}

// Each architecture is compared twice with one run of the reference: tightly with the exact
// kernels, then by overall error with the default ones.
TEST(TextModelTest, LogitsMatchTheNumpyReference) {
  struct Case {
    const char* what;
    TinyModelSpec spec;
  };
  std::vector<Case> cases;
  {
    TinyModelSpec qwen2;
    qwen2.tied = false;
    qwen2.scaleType = DType::float16;
    cases.push_back({"qwen2 with biases and a separate head", qwen2});
    TinyModelSpec qwen3;
    qwen3.modelType = "qwen3";
    qwen3.bits = 8;
    qwen3.eightBitModule.clear();
    qwen3.shards = 3;
    cases.push_back({"qwen3, 8-bit, three shards", qwen3});
    cases.push_back({"qwen3.5 hybrid", hybridSpec()});
    TinyModelSpec nested = hybridSpec();
    // Set on top of hybridSpec, so this case runs the same layer mix as the one before it, with
    // the nested layout and fewer key heads.
    nested.nested = true;
    nested.linearKeyHeads = 1;  // four value heads share one key head
    nested.keyValueHeads = 1;
    cases.push_back({"qwen3.5 nested in a vision-language checkpoint", nested});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    fixtures::writeTinyModel(dir.path(), c.spec);
    const std::vector<std::vector<std::int32_t>> rows = {sequence(9, 1, 96), sequence(9, 2, 96)};
    TokenBatch batch;
    batch.rows = 2;
    batch.positions = 9;
    // The rows lie one after the other in a flat list: position p of row r is at r * 9 + p. The
    // reference gets the same rows in the same order, so its output lines up with the logits.
    for (const auto& row : rows) batch.ids.insert(batch.ids.end(), row.begin(), row.end());
    const auto expected = referenceLogits(dir.path(), rows);
    // The model's arithmetic, with the exact kernels.
    auto model = TextModel::load(dir.path(), threads(2, KernelChoice::exact));
    auto cache = model->makeCache();
    const FloatArray logits = model->forward(batch, cache);
    EXPECT_EQ(logits.shape(), (Shape{2, 9, 96}));
    expectClose(logits.span(), expected, 96, 1e-4, c.what);
    // The default kernels round the inputs of the 4-bit matrices: each
    // product is off by about 0.6 % RMS, which these random models amplify
    // to 1.7 % RMS of the logits (qwen2) and 8–9 % (the hybrid, whose delta
    // rule reads out q · k of unrelated random vectors); the 8-bit model
    // stays exact.
    auto rounding = TextModel::load(dir.path(), threads(2));
    // A cache of its own, since the exact model's cache already holds these nine positions and a
    // second pass would continue after them.
    auto roundingCache = rounding->makeCache();
    // The temporary logits live until the end of this statement, so the span into them stays valid
    // during the call. The limit of 0.15 lies above the 8–9 % expected of the hybrid.
    EXPECT_LT(relativeRmsError(rounding->forward(batch, roundingCache).span(), expected), 0.15) << c.what;
  }
}

// The original checkpoint's layout (kernel [channels, 1, kernel], norms
// stored as w − 1) loads to the same model as MLX's conversion of it.
TEST(TextModelTest, OriginalCheckpointLayoutEqualsTheConvertedOne) {
  TinyModelSpec converted = hybridSpec();
  converted.nested = true;
  converted.normType = DType::float32;
  // Copied after the shared fields are set, so the two specs differ in checkpointLayout alone. The
  // comparison relies on the fixture writing the same weights for both.
  TinyModelSpec original = converted;
  original.checkpointLayout = true;
  testing::TempDir a, b;
  fixtures::writeTinyModel(a.path(), converted);
  fixtures::writeTinyModel(b.path(), original);
  const auto ids = sequence(6, 3, 96);
  auto first = TextModel::load(a.path(), threads(2));
  auto second = TextModel::load(b.path(), threads(2));
  auto cacheA = first->makeCache();
  auto cacheB = second->makeCache();
  // The converted model supplies the reference magnitudes; the logits of the other one are
  // measured against them.
  expectClose(second->forward(TokenBatch::single(ids), cacheB).span(),
              first->forward(TokenBatch::single(ids), cacheA).span(), 96, 1e-4, "layouts");
}

// Each invariant holds for the default (rounding) kernels and the exact ones.
class CacheInvariantsTest : public ::testing::TestWithParam<std::tuple<const char*, KernelChoice>> {
 protected:
  // Runs before each test, so each gets its own folder and model. The name is wrapped in a
  // std::string because comparing two char pointers would compare addresses, not text.
  void SetUp() override {
    TinyModelSpec spec = std::string(std::get<0>(GetParam())) == "qwen3_5" ? hybridSpec() : TinyModelSpec{};
    fixtures::writeTinyModel(dir_.path(), spec);
    model_ = TextModel::load(dir_.path(), threads(3, kernel()));
  }

  KernelChoice kernel() const { return std::get<1>(GetParam()); }

  // Runs one row and leaves its ids in `cache`, so a second call with the same cache continues the
  // text. The result has shape [1, ids, vocabulary].
  FloatArray run(const std::vector<std::int32_t>& ids, ModelCache& cache) {
    return model_->forward(TokenBatch::single(ids), cache);
  }

  // Logits after the final token of one row. For row 1 of a [3, 2, 96] result the span starts at
  // (1 * 2 + 1) * 96 = 288. It points into `logits`, so a temporary passed here must outlive the
  // use of the span.
  std::span<const float> lastRow(const FloatArray& logits, std::int64_t row = 0) {
    const std::int64_t vocabulary = logits.dim(2);
    const std::int64_t positions = logits.dim(1);
    return logits.span().subspan(static_cast<std::size_t>((row * positions + positions - 1) * vocabulary),
                                 static_cast<std::size_t>(vocabulary));
  }

  // Declared before the model, so the folder is removed only after the model is destroyed.
  // ScalarAndVectorKernelsAgree loads from it a second time.
  testing::TempDir dir_;
  std::unique_ptr<TextModel> model_;
};

TEST_P(CacheInvariantsTest, CachedStepsEqualOneFullPass) {
  const auto ids = sequence(10, 3, 96);
  auto full = model_->makeCache();
  const FloatArray all = run(ids, full);
  auto cache = model_->makeCache();
  // The ten ids arrive as pieces of four, three and then one at a time, which covers both a longer
  // piece on a filled cache and single decoding steps.
  run({ids.begin(), ids.begin() + 4}, cache);
  run({ids.begin() + 4, ids.begin() + 7}, cache);
  for (std::size_t i = 7; i < ids.size(); ++i) {
    const FloatArray step = run({ids[i]}, cache);
    // Position i of the full pass starts at float i * 96. The step returned one position only, so
    // both spans hold 96 values.
    const auto expected = all.span().subspan(i * 96, 96);
    expectClose(step.span(), expected, 96, 1e-4, "position " + std::to_string(i));
  }
  // 4 + 3 + 1 + 1 + 1: the cache counts positions over all calls, not the length of the last one.
  EXPECT_EQ(cache.offset(), 10);
}

// Past 32 cached positions a decoding step's attention is summed block by
// block and merged. Exact kernels only: the rounding ones round each input
// to 8 bits, so over a long cache a last-bit difference between a step's
// sums and a full pass's moves a level somewhere (CachedStepsEqualOneFullPass
// covers them over a short one).
TEST_P(CacheInvariantsTest, StepsOverALongCacheEqualOneFullPass) {
  if (kernel() != KernelChoice::exact) GTEST_SKIP() << "rounding kernels: see CachedStepsEqualOneFullPass";
  for (const std::int32_t seed : {1, 6, 7}) {
    const auto ids = sequence(75, seed, 96);
    auto full = model_->makeCache();
    const FloatArray all = run(ids, full);
    auto cache = model_->makeCache();
    // Fills 62 positions in one pass, so the 13 single steps that follow each start well past the
    // 32 at which the block-wise sum sets in.
    run({ids.begin(), ids.begin() + 62}, cache);
    for (std::size_t i = 62; i < ids.size(); ++i) {
      const FloatArray step = run({ids[i]}, cache);
      expectClose(step.span(), all.span().subspan(i * 96, 96), 96, 1e-4,
                  "seed " + std::to_string(seed) + ", position " + std::to_string(i));
    }
  }
}

TEST_P(CacheInvariantsTest, BatchRowsEqualRowsRunAlone) {
  const auto a = sequence(6, 4, 96);
  const auto b = sequence(6, 5, 96);
  // `a` is copied into the batch as row 0, and the insert below adds `b` as row 1. The originals
  // are still needed for the runs alone.
  TokenBatch batch{2, 6, a};
  batch.ids.insert(batch.ids.end(), b.begin(), b.end());
  auto cache = model_->makeCache();
  const FloatArray both = model_->forward(batch, cache);
  for (int row = 0; row < 2; ++row) {
    auto alone = model_->makeCache();
    const FloatArray single = run(row == 0 ? a : b, alone);
    // Compares all six positions of the row, 6 * 96 = 576 floats, with row 1 starting at float
    // 576. A row that read its neighbour's state would differ here.
    expectClose(both.span().subspan(static_cast<std::size_t>(row) * 6 * 96, 6 * 96), single.span(), 96, 1e-4, "row");
  }
}

// The pattern of a beam search: one prefix is computed once, copied for several hypotheses, and
// the surviving hypotheses are then selected and extended. Recomputing each full text in a fresh
// cache gives the expected logits.
TEST_P(CacheInvariantsTest, RepeatThenTakeEqualsRecomputedHypotheses) {
  const auto prefix = sequence(5, 6, 96);
  auto cache = model_->makeCache();
  run(prefix, cache);
  // Turns the one-row cache into three equal rows, so the next batch must have three rows as well.
  cache.repeat(3);
  ASSERT_EQ(cache.batch(), 3);
  // Three different continuations of the shared prefix in one batch.
  TokenBatch step{3, 2, {11, 12, 21, 22, 31, 32}};
  const FloatArray stepped = model_->forward(step, cache);
  // Row 1 is checked against a seven-token run: the five prefix ids, then 21 and 22. Only the last
  // position is compared.
  for (int row = 0; row < 3; ++row) {
    auto alone = model_->makeCache();
    auto ids = prefix;
    ids.push_back(step.ids[static_cast<std::size_t>(row * 2)]);
    ids.push_back(step.ids[static_cast<std::size_t>(row * 2 + 1)]);
    const FloatArray expected = run(ids, alone);
    expectClose(lastRow(stepped, row), lastRow(expected), 96, 1e-4, "repeated row " + std::to_string(row));
  }
  // Keep hypotheses 2 and 0 (in that order, 2 twice) and extend them.
  const std::vector<std::int64_t> keep = {2, 0, 2};
  // New row i becomes old row keep[i]: the rows now stand for the endings 31 32, 11 12 and 31 32.
  // Row 0 is overwritten by a later row while still needed for row 1, so the selection must behave
  // as if made from an untouched copy.
  cache.take(keep);
  TokenBatch next{3, 1, {40, 41, 42}};
  // Rows 0 and 2 share a history but get different ids, 40 and 42, so the two copies must not
  // share storage that one of them then writes to.
  const FloatArray extended = model_->forward(next, cache);
  for (int row = 0; row < 3; ++row) {
    // The history comes from the source row, the newest id from the current one. For row 1, source
    // is 0 and the text is prefix, 11, 12, 41.
    const auto source = keep[static_cast<std::size_t>(row)];
    auto alone = model_->makeCache();
    auto ids = prefix;
    ids.push_back(step.ids[static_cast<std::size_t>(source * 2)]);
    ids.push_back(step.ids[static_cast<std::size_t>(source * 2 + 1)]);
    ids.push_back(next.ids[static_cast<std::size_t>(row)]);
    expectClose(lastRow(extended, row), lastRow(run(ids, alone)), 96, 1e-4, "taken row " + std::to_string(row));
  }
}

TEST_P(CacheInvariantsTest, ReplacedStatesCarryTheRowsAndPaddingIsInert) {
  const auto ids = sequence(4, 7, 96);
  auto cache = model_->makeCache();
  run(ids, cache);
  // Replace each layer's state by the state repeated, as the scorer does.
  for (std::size_t layer = 0; layer < cache.layerCount(); ++layer) {
    // Done for each layer before the next pass, because forward refuses a cache whose layers
    // disagree on the batch, as the end of this test shows.
    cache.replaceState(layer, cache.state(layer).repeated(2));
  }
  // Row 0 is one real token then padding; row 1 three real tokens.
  TokenBatch rows{2, 3, {50, 95, 95, 60, 61, 62}};
  const FloatArray out = model_->forward(rows, cache);
  auto alone = model_->makeCache();
  auto first = ids;
  first.push_back(50);
  const FloatArray expected = run(first, alone);
  // The first 96 floats are row 0 at its real token. The padding ids come after it, so a match
  // with the unpadded run means that they did not reach back to it.
  expectClose(out.span().subspan(0, 96), lastRow(expected), 96, 1e-4, "padded row");
  // A layer left at another batch is refused by the next pass.
  cache.replaceState(0, cache.state(0).repeated(2));
  // Layer 0 now holds 2 * 2 = 4 rows while the other layers hold 2, so a batch of two rows does
  // not fit it.
  EXPECT_THROW(model_->forward(TokenBatch{2, 1, {1, 2}}, cache), std::invalid_argument);
}

// The scalar kernel of the same arithmetic: the exact one, or the
// reference of the rounding kernels.
TEST_P(CacheInvariantsTest, ScalarAndVectorKernelsAgree) {
  // `automatic` is first resolved to a concrete kernel, since whether it rounds decides which
  // scalar kernel does the same arithmetic. Comparing a rounding kernel with the exact scalar one
  // would show the rounding error instead.
  const KernelChoice scalarKernel =
      roundsInputs(resolvedKernel(kernel())) ? KernelChoice::scalarRounded : KernelChoice::scalar;
  // One thread here against three in the fixture's model, so the check also covers the way work is
  // split between threads.
  auto scalar = TextModel::load(dir_.path(), threads(1, scalarKernel));
  const auto ids = sequence(5, 8, 96);
  auto a = model_->makeCache();
  auto b = scalar->makeCache();
  expectClose(run(ids, a).span(), scalar->forward(TokenBatch::single(ids), b).span(), 96, 1e-4, "kernels");
}

TEST_P(CacheInvariantsTest, TargetLogProbabilitiesEqualTheLogSoftmax) {
  const auto ids = sequence(6, 9, 96);
  auto cache = model_->makeCache();
  const FloatArray hidden = model_->forwardHidden(TokenBatch::single(ids), cache);
  // One target for each of the six positions, with both ends of the vocabulary, 0 and 95, among
  // them.
  const std::vector<std::int32_t> targets = {1, 5, 9, 95, 0, 33};
  const auto scores = model_->targetLogProbabilities(hidden.data(), targets);
  // Both routes start from the same hidden states, so a difference can only come from the scoring
  // and not from the layers.
  const FloatArray logits = model_->logits(hidden.data(), 6);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::vector<float> row(logits.span().begin() + static_cast<std::ptrdiff_t>(i * 96),
                           logits.span().begin() + static_cast<std::ptrdiff_t>((i + 1) * 96));
    // Summed in double from the full row. Log-softmax is the target's logit minus the log of this
    // sum: with two logits of 0, each scores −ln 2, about −0.693.
    double total = 0.0;
    for (float v : row) total += std::exp(static_cast<double>(v));
    EXPECT_NEAR(scores[i], static_cast<double>(row[static_cast<std::size_t>(targets[i])]) - std::log(total), 1e-4);
  }
}

// Two architectures times two kernel choices. The first value is also what SetUp compares, so a
// renamed architecture must be changed there too, or it silently gets the default spec.
INSTANTIATE_TEST_SUITE_P(Architectures, CacheInvariantsTest,
                         ::testing::Combine(::testing::Values("qwen2", "qwen3_5"),
                                            ::testing::Values(KernelChoice::automatic, KernelChoice::exact)),
                         [](const auto& parameter) {
                           // Gives names such as qwen3_5_exact. GoogleTest accepts only letters,
                           // digits and underscores here, hence the underscore in place of a dot.
                           return std::string(std::get<0>(parameter.param)) +
                                  (std::get<1>(parameter.param) == KernelChoice::exact ? "_exact" : "_default");
                         });

// Each block breaks a fresh folder in one way and expects the matching error kind. If a load
// succeeds, FAIL ends the whole test; an exception of another type leaves the try block and is
// reported as a failure.
TEST(TextModelLoadTest, BrokenFoldersGiveTypedErrors) {
  {
    SCOPED_TRACE("missing tensor");
    testing::TempDir dir;
    TinyModelSpec spec = hybridSpec();
    // Layer 1 is one of the linear layers of hybridSpec, so this tensor belongs to the model and
    // its absence matters.
    spec.dropTensor = "model.layers.1.linear_attn.A_log";
    fixtures::writeTinyModel(dir.path(), spec);
    try {
      TextModel::load(dir.path(), threads(1));
      FAIL();
    } catch (const ModelLoadError& error) {
      EXPECT_EQ(error.kind(), ModelLoadError::Kind::missingTensor) << error.what();
    }
  }
  {
    SCOPED_TRACE("extra tensor");
    testing::TempDir dir;
    TinyModelSpec spec;
    spec.extraTensor = true;
    fixtures::writeTinyModel(dir.path(), spec);
    try {
      TextModel::load(dir.path(), threads(1));
      FAIL();
    } catch (const ModelLoadError& error) {
      EXPECT_EQ(error.kind(), ModelLoadError::Kind::unexpectedTensor) << error.what();
    }
  }
  {
    SCOPED_TRACE("truncated header");
    testing::TempDir dir;
    fixtures::writeTinyModel(dir.path(), TinyModelSpec{});
    // A safetensors file starts with an eight-byte header length. That survives the cut, but only
    // 92 bytes of the JSON header are left behind it.
    std::filesystem::resize_file(dir.path() / "model.safetensors", 100);
    try {
      TextModel::load(dir.path(), threads(1));
      FAIL();
    } catch (const SafeTensorsError& error) {
      EXPECT_EQ(error.kind(), SafeTensorsError::Kind::truncated) << error.what();
    }
  }
  {
    SCOPED_TRACE("shard named by the index is missing");
    testing::TempDir dir;
    TinyModelSpec spec;
    spec.shards = 2;
    fixtures::writeTinyModel(dir.path(), spec);
    // The index file stays in place and still names this shard, so the loader finds the gap by
    // following the index.
    std::filesystem::remove(dir.path() / "model-00002-of-00002.safetensors");
    try {
      TextModel::load(dir.path(), threads(1));
      FAIL();
    } catch (const ModelLoadError& error) {
      EXPECT_EQ(error.kind(), ModelLoadError::Kind::missingFile) << error.what();
    }
  }
  {
    SCOPED_TRACE("no configuration");
    testing::TempDir dir;
    fixtures::writeTinyModel(dir.path(), TinyModelSpec{});
    std::filesystem::remove(dir.path() / "config.json");
    EXPECT_THROW(TextModel::load(dir.path(), threads(1)), ConfigError);
  }
}

TEST(TextModelLoadTest, ReportsRisingProgressEndingAtOne) {
  testing::TempDir dir;
  fixtures::writeTinyModel(dir.path(), hybridSpec());
  std::vector<double> fractions;
  // The callback captures `fractions` by reference, so the vector has to exist before loading
  // starts.
  auto model = TextModel::load(dir.path(), threads(1, KernelChoice::automatic, [&](double f) { fractions.push_back(f); }));
  // An ASSERT, because front() and back() below are undefined on an empty vector. Equal
  // neighbouring fractions still count as sorted.
  ASSERT_GT(fractions.size(), 10u);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_GT(fractions.front(), 0.0);
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  EXPECT_GT(model->weightBytesPerToken(), 0);
}

TEST(TextModelTest, RejectsIdsOutsideTheVocabularyAndMismatchedBatches) {
  testing::TempDir dir;
  fixtures::writeTinyModel(dir.path(), TinyModelSpec{});
  auto model = TextModel::load(dir.path(), threads(1));
  auto cache = model->makeCache();
  // The tiny vocabulary has 96 entries, so 95 is the last valid id and 96 the first one refused.
  EXPECT_THROW(model->forward(TokenBatch::single({1, 96}), cache), std::out_of_range);
  EXPECT_THROW(model->forward(TokenBatch::single({}), cache), std::invalid_argument);
  // Succeeds on the cache that the two refused calls were given, and ties it to one row. The
  // two-row batch after it is therefore a mismatch.
  model->forward(TokenBatch::single({1, 2}), cache);
  EXPECT_THROW(model->forward(TokenBatch{2, 1, {3, 4}}, cache), std::invalid_argument);
}

}  // namespace
}  // namespace brevanto::llm
