// A pull of 100,000 words new to this machine from the cloud copy (a
// loopback stand-in), merged and applied to the live overlay while the main
// thread types: the longest a key waited (key handling plus the loop's jobs
// after it; target under 50 ms), how many keys were answered during the
// pull, and how long the pull took from request to overlay; beside it the
// longest key of the same typing with no pull, the machine's own noise.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/host/EngineData.h"
#include "tests/support/DictionaryPullScenario.h"

namespace brevanto {
namespace {

void BM_DictionaryPull100kLongestKey(benchmark::State& state) {
  static const EngineData data = EngineData::load();
  for (auto _ : state) {
    state.PauseTiming();
    testing::DictionaryPullScenario scenario(data, 100'000);
    // The same keys with no pull first: how long a key takes on this
    // machine as it is loaded now.
    const auto quiet = scenario.typeFor(std::chrono::seconds(3));
    state.counters["longest_key_no_pull_ms"] = std::chrono::duration<double, std::milli>(quiet.longestKey).count();
    state.counters["p99_key_no_pull_ms"] = std::chrono::duration<double, std::milli>(quiet.p99Key).count();
    state.ResumeTiming();
    const auto typed = scenario.typeWhilePulling(std::chrono::minutes(3));
    state.PauseTiming();
    if (!typed.pullFinished) state.SkipWithError("the pull did not end within 3 minutes");
    state.counters["longest_key_ms"] =
        std::chrono::duration<double, std::milli>(typed.longestKey).count();
    state.counters["p99_key_ms"] = std::chrono::duration<double, std::milli>(typed.p99Key).count();
    state.counters["keys_during_pull"] = typed.keysDuringPull;
    state.counters["pull_s"] = std::chrono::duration<double>(typed.pull).count();
    state.counters["overlay_words"] = static_cast<double>(scenario.host().overlay().current().wordCount());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DictionaryPull100kLongestKey)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brevanto
