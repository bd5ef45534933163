// The validators of polish and completion answers over many model replies,
// and the style store's load and save of a document of 50 styles.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/llm/CompletionPrompt.h"
#include "core/llm/PolishStyleStore.h"
#include "core/llm/PolishValidator.h"
#include "platform/Log.h"

namespace brevanto {
namespace {

// 10,000 replies of 20 to 200 characters: Hanzi, marks, a label or quotes
// now and then, a digit now and then.
const std::vector<std::string>& replies() {
  // Built once, on the first call, and shared by both validator benchmarks. The fixed seed and
  // plain modulo, instead of a library distribution, give the same replies on every run.
  static const std::vector<std::string> list = [] {
    const char* pieces[] = {"我们", "今天", "下午", "开会", "，", "。", "讨论", "方案", "3", "“",
                            "”",   "改写:", "数据", "核查", "一下", "😀", "a"};
    std::mt19937 random(7);
    std::vector<std::string> out;
    for (int i = 0; i < 10000; ++i) {
      std::string reply;
      // The remainder is 0 to 180, so the target is 20 to 200.
      const int target = 20 + static_cast<int>(random() % 181);
      int chars = 0;
      while (chars < target) {
        const std::string piece = pieces[random() % std::size(pieces)];
        reply += piece;
        // Estimates characters from UTF-8 bytes, three to a Hanzi: "我们" is 6 bytes and counts 2,
        // the emoji is 4 bytes and counts 1, while "改写:" is 7 bytes and also counts 2. A piece
        // adds at most 2, so the estimate passes the target by no more than 1.
        chars += piece.size() <= 2 ? 1 : static_cast<int>(piece.size() / 3);
      }
      out.push_back(std::move(reply));
    }
    return out;
  }();
  return list;
}

// One iteration is a pass over the entire reply list against a single source, so the reported time
// is for 10,000 evaluations.
void BM_PolishValidatorPerReply(benchmark::State& state) {
  const PolishValidator validator;
  const std::string source = "我们今天下午开会讨论方案3，数据再核查一下";
  for (auto _ : state) {
    for (const std::string& reply : replies()) {
      benchmark::DoNotOptimize(validator.evaluate(reply, source, PolishStyle::professional(), false));
    }
  }
  // The rate is replies per second and kInvert turns it into seconds per reply. A pass of 50 ms
  // gives 0.000005, which the console prints with a micro prefix.
  state.counters["us_per_reply"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(replies().size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_PolishValidatorPerReply)->Unit(benchmark::kMillisecond);

void BM_CompletionValidatorPerReply(benchmark::State& state) {
  const CompletionValidator validator;
  const std::string source = "我们今天下午开会讨论方案3";
  for (auto _ : state) {
    for (const std::string& reply : replies()) {
      benchmark::DoNotOptimize(validator.evaluate(reply, source));
    }
  }
  // Same arithmetic as in the polish benchmark, so the two counters can be compared directly.
  state.counters["us_per_reply"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(replies().size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_CompletionValidatorPerReply)->Unit(benchmark::kMillisecond);

// Removes the folder with everything in it on destruction, so it must be declared before the
// stores that use files inside it and so outlive them.
struct StoreFolder {
  StoreFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brevanto-bench-XXXXXX").string();
    path = ::mkdtemp(pattern.data()) ? std::filesystem::path(pattern) : std::filesystem::path();
  }
  ~StoreFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

// Save (one select) and load of a store holding 50 styles.
void BM_StyleStore50(benchmark::State& state) {
  StoreFolder folder;
  const std::filesystem::path file = folder.path / "styles.json";
  {
    // This first store only fills the file and is gone before timing starts. The 49 custom styles
    // come on top of what a new store already holds; the "styles" counter reports the resulting
    // total.
    PolishStyleStore store(file);
    for (int i = 0; i < 49; ++i) store.addCustom("风格" + std::to_string(i));
  }
  const bool save = state.range(0) == 1;
  // Opened from the file the first store left behind, so the save case works on the full list.
  PolishStyleStore store(file);
  for (auto _ : state) {
    if (save) {
      store.select("professional");
    } else {
      // The load case constructs a new store from the file each time, and its destruction is part
      // of the measured time.
      PolishStyleStore loaded(file);
      benchmark::DoNotOptimize(loaded.styles().size());
    }
  }
  state.SetLabel(save ? "save" : "load");
  state.counters["styles"] = static_cast<double>(store.styles().size());
}
// Argument 0 measures loading and 1 measures saving, as the label shows.
BENCHMARK(BM_StyleStore50)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brevanto
