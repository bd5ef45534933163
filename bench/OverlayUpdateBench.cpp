// One boost update on the live overlay of a large dictionary, as a picked
// word or a word added by hand applies it: OverlayHost::apply copies only
// the shards the update touches. BM_OverlayRebuildWhole is what an update
// cost while it rebuilt the whole overlay from the updated table, for
// comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "core/learning/OverlayHost.h"
#include "platform/Text.h"

namespace {

using brevanto::BoostUpdate;
using brevanto::OverlayHost;
using brevanto::UserBoostOverlay;

// Two-Hanzi words under four-letter keys, a few per key, as a pull leaves
// them.
UserBoostOverlay::BoostTable largeTable(std::int64_t words) {
  UserBoostOverlay::BoostTable table;
  for (std::int64_t i = 0; i < words; ++i) {
    std::string key = {static_cast<char>('a' + i % 26), static_cast<char>('a' + (i / 26) % 26),
                       static_cast<char>('a' + (i / 676) % 26), static_cast<char>('a' + (i / 17576) % 26)};
    std::string word;
    brevanto::platform::appendUtf8(word, static_cast<char32_t>(0x4E00 + i % 5000));
    brevanto::platform::appendUtf8(word, static_cast<char32_t>(0x4E00 + i / 5000));
    table[key][word] = 1.0f;
  }
  return table;
}

void BM_OverlayApplyOneUpdate(benchmark::State& state) {
  OverlayHost host{UserBoostOverlay(largeTable(state.range(0)))};
  std::int64_t i = 0;
  for (auto _ : state) {
    host.apply(BoostUpdate{"uiui", "实施", 1.0 + static_cast<double>(++i % 100)});
  }
  state.counters["words"] = static_cast<double>(host.current().wordCount());
}
BENCHMARK(BM_OverlayApplyOneUpdate)->Arg(10'000)->Arg(100'000)->Arg(300'000)->Arg(700'000)
    ->Unit(benchmark::kMicrosecond);

void BM_OverlayRebuildWhole(benchmark::State& state) {
  UserBoostOverlay overlay(largeTable(state.range(0)));
  std::int64_t i = 0;
  for (auto _ : state) {
    UserBoostOverlay::BoostTable table = overlay.boosts();
    table["uiui"].insert_or_assign("实施", 1.0f + static_cast<float>(++i % 100));
    overlay = UserBoostOverlay(std::move(table));
  }
}
BENCHMARK(BM_OverlayRebuildWhole)->Arg(10'000)->Arg(100'000)->Arg(300'000)->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
