// The conversion engine over the shipped data: one clause at 8 to 64 keys,
// the per-keystroke path, the caret context, n-best and path scores. Each
// benchmark times every call itself and reports p50/p95/p99 in microseconds
// as counters, since the targets are tail latencies.
#include <benchmark/benchmark.h>

#include "bench/LatencySamples.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/ConversionEngine.h"
#include "core/engine/EngineLoader.h"
#include "core/scheme/Characters.h"
#include "platform/ResourceBundle.h"

namespace brevanto {
namespace {

// Sentences of ordinary and technical prose, as toneless pinyin; each gives
// at least 32 syllables (64 keys).
constexpr const char* kSentences[] = {
    "wo men zai kai fa yi ge xin de shu ru fa ta ke yi gen ju shang xia wen zi dong xuan ze zui he "
    "shi de ci yu "
    "bing qie hui ji zhu yong hu de xi guan",
    "zhe ge xi tong de zhu yao gong neng shi ba yong hu shu ru de shuang pin bian ma zhuan huan "
    "cheng zheng que de "
    "han zi ju zi er qie su du yao gou kuai",
    "jin tian xia wu wo men qu gong yuan san bu ran hou zai fu jin de can ting chi le wan fan hui "
    "jia de shi hou yi "
    "jing hen wan le",
    "qing ni ba zhe fen wen jian fa gei suo you can jia hui yi de tong shi bing qie tong zhi ta "
    "men ming tian shang "
    "wu jiu dian zhun shi kai hui",
};

// Loads the engine on the first call and keeps the outcome for the life of the process, so the
// benchmarks share one load and none of them times it. A failed resource check is kept too: the
// files are not looked for again, and later calls get the same empty optional.
const std::optional<ConversionEngine>& sharedEngine() {
  static const std::optional<ConversionEngine> engine = []() -> std::optional<ConversionEngine> {
    const platform::ResourceBundle bundle(BREVANTO_BENCH_RESOURCE_DIR);
    if (!bundle.url("lexicon", "bin") || !bundle.url("bigram", "bin") ||
        !bundle.url("english_words", "tsv")) {
      return std::nullopt;
    }
    EngineLoader::Options options;
    options.resourceDirectory = BREVANTO_BENCH_RESOURCE_DIR;
    options.useOverrides = false;
    return EngineLoader(options).engine();
  }();
  return engine;
}

// A null return means the benchmark is already marked as skipped, so the caller has to return
// before it starts its loop. The pointer refers into the static of sharedEngine and needs no
// release.
const ConversionEngine* engineOrSkip(benchmark::State& state) {
  const auto& engine = sharedEngine();
  if (!engine) {
    state.SkipWithError("resources/lexicon.bin, bigram.bin or english_words.tsv missing");
    return nullptr;
  }
  return &*engine;
}

// The first `keyCount` keys of each sentence.
std::vector<std::string> clauses(const ConversionEngine& engine, std::size_t keyCount) {
  std::vector<std::string> out;
  for (const char* sentence : kSentences) {
    std::vector<std::string> syllables;
    std::string_view rest = sentence;
    // Cuts at single spaces. The last syllable has no space after it: find gives npos, substr
    // takes all that is left, and rest becomes empty, which ends the loop. Two spaces in a row
    // would add an empty syllable.
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      syllables.emplace_back(rest.substr(0, space));
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    // A sentence that cannot be encoded becomes an empty clause instead of being dropped, so the
    // result keeps one entry for each sentence.
    std::string keys = engine.decoder().encode(syllables).value_or("");
    // The min lets resize only shorten: asked for 64 keys, a 66-key string is cut to 64 and a
    // 40-key one stays at 40, where a plain resize would pad it with NUL characters.
    keys.resize(std::min(keys.size(), keyCount));
    out.push_back(std::move(keys));
  }
  return out;
}

using Samples = bench::LatencySamples;

void BM_ConvertClause(benchmark::State& state) {
  const ConversionEngine* engine = engineOrSkip(state);
  if (!engine) return;
  const std::vector<std::string> inputs =
      clauses(*engine, static_cast<std::size_t>(state.range(0)));
  const UserBoostOverlay& overlay = UserBoostOverlay::empty();
  Samples samples;
  std::size_t i = 0;
  for (auto _ : state) {
    // The index runs on across iterations, so the samples are spread over the sentences and the
    // percentiles describe the mix, not one clause.
    const std::string& keys = inputs[i++ % inputs.size()];
    samples.time([&] { benchmark::DoNotOptimize(engine->convert(keys, overlay, 0)); });
  }
  samples.report(state);
}
// Two keys make a syllable, so these are 4, 8, 16 and 32 syllables. An argument longer than a
// sentence would quietly measure a shorter clause, because clauses() does not pad.
BENCHMARK(BM_ConvertClause)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

// Typing a clause key by key: every keystroke converts the composition so
// far and reads the top candidate, as the session does.
void BM_PerKeystroke(benchmark::State& state) {
  const ConversionEngine* engine = engineOrSkip(state);
  if (!engine) return;
  const std::vector<std::string> inputs =
      clauses(*engine, static_cast<std::size_t>(state.range(0)));
  const UserBoostOverlay& overlay = UserBoostOverlay::empty();
  Samples samples;
  std::size_t i = 0;
  std::size_t keystrokes = 0;
  for (auto _ : state) {
    const std::string& keys = inputs[i++ % inputs.size()];
    // One iteration is a whole clause: 16 keys add 16 samples, for prefixes of 1 to 16 keys. The
    // library's own time is therefore per clause, while the percentiles are per key. Odd lengths
    // stop in the middle of a syllable.
    for (std::size_t length = 1; length <= keys.size(); ++length) {
      samples.time([&] {
        const EngineResult result =
            engine->convert(std::string_view(keys).substr(0, length), overlay, 0);
        // Calling front() on an empty list is undefined, hence the check. The result is destroyed
        // inside the lambda, so freeing it counts towards the keystroke.
        if (!result.focusCandidates.empty())
          benchmark::DoNotOptimize(result.focusCandidates.front().word.data());
      });
    }
    keystrokes += keys.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(keystrokes));
  samples.report(state);
}
BENCHMARK(BM_PerKeystroke)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

// 1000 Han characters before the caret and 500 after.
void BM_Context(benchmark::State& state) {
  const ConversionEngine* engine = engineOrSkip(state);
  if (!engine) return;
  const std::string_view prose =
      "我们在开发一个新的输入法它可以根据上下文自动选择最合适的词语并且会记住用户的习惯这个系统的主"
      "要功能是把用户输"
      "入的双拼编码转换成正确的汉字句子而且速度要够快今天下午我们去公园散步然后在附近的餐厅吃了晚"
      "饭";
  const std::vector<std::string_view> characters = characters::split(prose);
  // Counts characters, not bytes, and starts the prose over when it runs out: 1000 of these
  // three-byte characters make 3000 bytes of UTF-8.
  const auto repeat = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += characters[i % characters.size()];
    return text;
  };
  const std::string before = repeat(1000);
  const std::string after = repeat(500);
  Samples samples;
  for (auto _ : state) {
    samples.time([&] { benchmark::DoNotOptimize(engine->context(before, after)); });
  }
  samples.report(state);
}
BENCHMARK(BM_Context)->Unit(benchmark::kMicrosecond);

void BM_NBest(benchmark::State& state) {
  const ConversionEngine* engine = engineOrSkip(state);
  if (!engine) return;
  const std::vector<std::string> inputs =
      clauses(*engine, static_cast<std::size_t>(state.range(0)));
  const UserBoostOverlay& overlay = UserBoostOverlay::empty();
  Samples samples;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& keys = inputs[i++ % inputs.size()];
    samples.time([&] { benchmark::DoNotOptimize(engine->nbest(keys, overlay, 8, false)); });
  }
  samples.report(state);
}
BENCHMARK(BM_NBest)->Arg(32)->Unit(benchmark::kMicrosecond);

// The engine's own reading of 32 keys, scored as a text of 16 characters.
void BM_PathScore(benchmark::State& state) {
  const ConversionEngine* engine = engineOrSkip(state);
  if (!engine) return;
  const UserBoostOverlay& overlay = UserBoostOverlay::empty();
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const std::string& keys : clauses(*engine, 32)) {
    std::string text = engine->convert(keys, overlay, 0).engineBest;
    // Keeps a reading only if it has one character for every two keys, 16 for 32, and pathScore
    // gives a result for it, so the loop times pairs that have already been scored once.
    if (characters::count(text) * 2 == keys.size() &&
        engine->pathScore(text, keys, overlay, false)) {
      inputs.emplace_back(std::move(text), keys);
    }
  }
  // The loop below takes the index modulo inputs.size(), which must not be zero.
  if (inputs.empty()) {
    state.SkipWithError("no scorable 16-character reading");
    return;
  }
  Samples samples;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [text, keys] = inputs[i++ % inputs.size()];
    samples.time([&] { benchmark::DoNotOptimize(engine->pathScore(text, keys, overlay, false)); });
  }
  samples.report(state);
}
BENCHMARK(BM_PathScore)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brevanto
