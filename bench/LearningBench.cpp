// The user dictionary and what learns into it: seeding the overlay from
// 10,000 active words, a sync merge of 10,000 words, one overlay update over
// 10,000 boosted words, diffs of a long field text against a short one, and
// one counted use of a word on a WAL database (p95 in microseconds).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/LatencySamples.h"
#include "core/learning/MyersDiff.h"
#include "core/learning/OverlayHost.h"
#include "core/learning/UserDictStore.h"
#include "platform/Text.h"
#include "tests/support/ManyWords.h"

namespace brevanto {
namespace {

constexpr int kWords = 10'000;

// A fresh folder under the temporary directory, removed when it goes.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device device;
    path_ = std::filesystem::temp_directory_path() / ("brevanto-bench-" + std::to_string(device()));
    std::filesystem::create_directories(path_);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. Declare
  // the folder before any store inside it: locals are destroyed in reverse order, so the store
  // goes first.
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the folder while the original still uses it.
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Distinct two-Hanzi words under the keys of their readings.
std::vector<SyncWord> syncWords(int count) {
  std::vector<SyncWord> words = testing::manyNewWords(count).words;
  words.pop_back();  // the scenario's marker word
  return words;
}

void BM_OverlayLoad10k(benchmark::State& state) {
  ScratchFolder folder;
  UserDictStore store(folder.path() / "userdict.sqlite");
  // Filling the store stays outside the loop, so only loading is timed.
  store.mergeFromSync(syncWords(kWords), {});
  for (auto _ : state) {
    UserBoostOverlay overlay = store.loadBoostOverlay();
    benchmark::DoNotOptimize(overlay);
  }
}
BENCHMARK(BM_OverlayLoad10k)->Unit(benchmark::kMillisecond);

void BM_Merge10k(benchmark::State& state) {
  ScratchFolder folder;
  const auto words = syncWords(kWords);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Every round gets a database file of its own, because a second merge into the same one would
    // find the words already there. Opening the store and destroying it are kept out of the time.
    auto store = std::make_unique<UserDictStore>(folder.path() / ("merge" + std::to_string(round++) + ".sqlite"));
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->mergeFromSync(words, {}));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Merge10k)->Unit(benchmark::kMillisecond);

void BM_OverlayApply10k(benchmark::State& state) {
  UserBoostOverlay::BoostTable table;
  for (const SyncWord& word : syncWords(kWords)) table[word.keySeq][word.word] = 1.0f;
  OverlayHost host{UserBoostOverlay(std::move(table))};
  int i = 0;
  // The boost runs through 1.0 to 7.0 and starts again, so successive updates of this one word
  // carry different values.
  for (auto _ : state) host.apply(BoostUpdate{"abcd", "新词", 1.0 + (i++ % 7)});
}
BENCHMARK(BM_OverlayApply10k)->Unit(benchmark::kMillisecond);

// Length counts characters, three bytes each in UTF-8. Drawing from only 300 code points makes the
// two texts share many characters, and a fixed seed repeats the same text on every run.
std::string hanziText(int length, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  for (int i = 0; i < length; ++i) platform::appendUtf8(text, static_cast<char32_t>(0x4E00 + random() % 300));
  return text;
}

void BM_Diff(benchmark::State& state) {
  const std::string longText = hanziText(static_cast<int>(state.range(0)), 1);
  const std::string shortText = hanziText(200, 2);
  MyersDiff::Stats stats;
  for (auto _ : state) benchmark::DoNotOptimize(MyersDiff::diff(longText, shortText, &stats));
  state.counters["passes"] = static_cast<double>(stats.passes);
  state.counters["trace_MiB"] = static_cast<double>(stats.peakTraceIntegers * sizeof(int)) / (1 << 20);
  // The size if every pass kept a full row of 2 × (long + short) + 1 integers, to set beside
  // trace_MiB. For 2,000 against 200 characters that is 4,401 integers a pass. The 200 here must
  // match the length of shortText.
  state.counters["whole_trace_MiB"] =
      static_cast<double>(stats.passes) * (2.0 * (state.range(0) + 200) + 1) * sizeof(int) / (1 << 20);
}
BENCHMARK(BM_Diff)->Arg(2'000)->Unit(benchmark::kMillisecond);
// Fixed at one iteration, so the library does not choose a count for the long text.
BENCHMARK(BM_Diff)->Arg(20'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BumpWord(benchmark::State& state) {
  ScratchFolder folder;
  UserDictStore store(folder.path() / "userdict.sqlite");
  store.mergeFromSync(syncWords(kWords), {});
  const auto words = syncWords(kWords);
  bench::LatencySamples samples;
  std::size_t i = 0;
  for (auto _ : state) {
    // Goes through the whole list before using a word again, so consecutive samples do not touch
    // the same entry.
    const SyncWord& word = words[i++ % words.size()];
    samples.time([&] { benchmark::DoNotOptimize(store.recordKnownWordReuse(word.keySeq, word.word)); });
  }
  samples.report(state);
}
BENCHMARK(BM_BumpWord)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brevanto
