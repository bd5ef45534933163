// The correction coordination without a model: the composition plan and the
// landing of a written sentence (engine time excluded), one whole pass with
// an instant provider, and a burst of snapshots that must end in one model
// call with no thread left behind.
#include <benchmark/benchmark.h>

#include "bench/LatencySamples.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/llm/CompositionPlan.h"
#include "core/llm/CorrectionValidator.h"
#include "core/llm/LLMCorrectionCoordinator.h"
#include "core/scheme/FlypyScheme.h"
#include "platform/Log.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {
namespace {

// Ten characters read "ta"; every reading of the benchmark is made of them.
constexpr const char* kTa[] = {"他", "她", "它", "塔", "踏", "獭", "蹋", "拓", "沓", "挞"};
constexpr std::int64_t kSyllablesPerClause = 8;
constexpr int kClauses = 3;

const ShuangpinDecoder& decoder() {
  static const ShuangpinDecoder d(FlypyScheme::flypy());
  return d;
}

std::string taKeys(std::int64_t syllables) {
  std::string keys;
  for (std::int64_t i = 0; i < syllables; ++i) keys += "ta";
  return keys;
}

// Reading n: the digits of n in base 10 over the ten characters.
std::string reading(std::int64_t n, std::int64_t length) {
  std::string text;
  for (std::int64_t i = 0; i < length; ++i) {
    text += kTa[n % 10];
    n /= 10;
  }
  return text;
}

// Canned answers, so only the coordination itself is timed.
class CannedEngine final : public CorrectionEngine {
 public:
  explicit CannedEngine(std::int64_t readings) {
    for (std::int64_t i = 0; i < readings; ++i) {
      list_.push_back(NBestCandidate{reading(i, kSyllablesPerClause), -1.0 - static_cast<double>(i), {}});
    }
  }
  std::vector<NBestCandidate> nbest(std::string_view, const UserBoostOverlay&, std::int64_t limit,
                                    bool) const override {
    return {list_.begin(), list_.begin() + std::min<std::int64_t>(limit, std::ssize(list_))};
  }
  std::optional<double> pathScore(std::string_view, std::string_view, const UserBoostOverlay&,
                                  bool) const override {
    return -50.0;
  }
  std::vector<std::string> singleCharacterReadings(std::string_view,
                                                   const UserBoostOverlay&) const override {
    return {kTa[0], kTa[1]};
  }
  const ShuangpinDecoder& decoder() const override { return brevanto::decoder(); }
  std::shared_ptr<const CorrectionEngine> withContext(ConversionContext) const override {
    return std::make_shared<CannedEngine>(*this);
  }

 private:
  std::vector<NBestCandidate> list_;
};

CorrectionValidator validator() {
  PinyinReadingIndex::Map map;
  for (const char* c : kTa) map.emplace(c, std::vector<std::string>{"ta"});
  return CorrectionValidator(PinyinReadingIndex(std::move(map)), decoder());
}

ClauseConversion clause(std::int64_t syllables, std::optional<std::string> separator) {
  ClauseConversion c;
  c.keys = taKeys(syllables);
  c.text = reading(0, syllables);
  c.syllables = decoder().decode(c.keys).syllables;
  c.hanziCount = syllables;
  c.separator = std::move(separator);
  return c;
}

std::vector<ClauseConversion> threeClauses() {
  return {clause(kSyllablesPerClause, "，"), clause(kSyllablesPerClause, "，"),
          clause(kSyllablesPerClause, std::nullopt)};
}

// Plan and landing of 3 clauses of 8 syllables; readings per clause from the
// argument (16 or 32).
void BM_PlanAndLanding(benchmark::State& state) {
  const CannedEngine engine(state.range(0));
  const CorrectionValidator check = validator();
  const auto clauses = threeClauses();
  const CompositionPlan::Limit limit = [&](std::int64_t) { return state.range(0); };
  bench::LatencySamples samples;
  for (auto _ : state) {
    samples.time([&] {
      CompositionPlan plan(clauses, {}, engine, UserBoostOverlay::empty(), limit);
      auto landing = plan.landWrite(plan.candidates()[1].text, check, LLMBackendID::remote);
      benchmark::DoNotOptimize(landing);
    });
  }
  samples.report(state);
}
BENCHMARK(BM_PlanAndLanding)->Arg(16)->Arg(32)->Unit(benchmark::kMicrosecond);

class InstantProvider final : public LLMCorrectionProvider {
 public:
  LLMBackendID id() const override { return LLMBackendID::mlx; }
  LLMProviderAvailability availability() override { return LLMProviderAvailability::ready(); }
  void prewarm() override {}
  std::optional<RankingResult> rank(const RankingRequest& request) override {
    ++calls;
    return RankingResult{request.candidates.size() > 1 ? 1 : 0, std::nullopt};
  }
  std::optional<CorrectionResult> correct(const CorrectionRequest&) override { return std::nullopt; }
  void releaseResources() override {}
  std::atomic<std::int64_t> calls = 0;
};

struct QuietLog {
  QuietLog() : previous(platform::setLogSink(std::make_shared<platform::CaptureSink>())) {}
  ~QuietLog() { platform::setLogSink(previous); }
  std::shared_ptr<platform::LogSink> previous;
};

// From onCompositionChanged to the final event on the main loop, a clause
// that ends at once (no debounce), three clauses ranked and landed.
void BM_WholePassInstantProvider(benchmark::State& state) {
  QuietLog quiet;
  runtime::MainLoop loop;
  auto provider = std::make_shared<InstantProvider>();
  LLMCorrectionCoordinator coordinator(provider, std::make_shared<CannedEngine>(16),
                                       LatticeConfig(), LLMCorrectionCoordinator::Options());
  std::int64_t finals = 0;
  auto stream = coordinator.subscribe();
  stream.listen(loop, [&](CorrectionEvent e) { finals += e.isFinal ? 1 : 0; });
  CompositionSnapshot snapshot;
  snapshot.clauses = threeClauses();
  snapshot.precedingContext = "前文";
  snapshot.endedClause = true;
  bench::LatencySamples samples;
  for (auto _ : state) {
    ++snapshot.requestID;
    const std::int64_t want = finals + 1;
    samples.time([&] {
      coordinator.onCompositionChanged(snapshot);
      loop.runUntil([&] { return finals >= want; });
    });
  }
  samples.report(state);
}
BENCHMARK(BM_WholePassInstantProvider)->Unit(benchmark::kMicrosecond);

std::int64_t threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoll(line.substr(8));
  }
  return -1;
}

// 200 snapshots 10 ms apart on the steady clock: only the last outlives its
// debounce, so the provider is asked once, and every pass thread ends.
void BM_SnapshotBurst(benchmark::State& state) {
  QuietLog quiet;
  for (auto _ : state) {
    const std::int64_t before = threadCount();
    auto provider = std::make_shared<InstantProvider>();
    std::int64_t after = 0;
    {
      LLMCorrectionCoordinator coordinator(provider, std::make_shared<CannedEngine>(16),
                                           LatticeConfig(), LLMCorrectionCoordinator::Options());
      CompositionSnapshot snapshot;
      snapshot.clauses = {clause(kSyllablesPerClause, std::nullopt)};
      snapshot.precedingContext = "前文";
      for (std::uint64_t i = 1; i <= 200; ++i) {
        snapshot.requestID = i;
        coordinator.onCompositionChanged(snapshot);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      coordinator.waitUntilIdle();
      // An ended thread leaves the count once it has been joined or exited.
      for (int i = 0; i < 100 && threadCount() > before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      after = threadCount();
    }
    state.counters["provider_calls"] = static_cast<double>(provider->calls.load());
    state.counters["threads_before"] = static_cast<double>(before);
    state.counters["threads_after_idle"] = static_cast<double>(after);
    state.counters["threads_after_destroy"] = static_cast<double>(threadCount());
  }
}
BENCHMARK(BM_SnapshotBurst)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brevanto
