// The learning loop's own costs: the diff learner's part of a flush of a
// 200-character field against what was committed into it (dictionary time
// comes on top, see BM_BumpWord), and the main thread's share of one poll
// cycle over five followed fields whose text did not change.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "bench/LatencySamples.h"
#include "core/learning/DiffLearner.h"
#include "core/learning/LearningLoopCoordinator.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {
namespace {

const PinyinReadingIndex& readings() {
  static const PinyinReadingIndex index = [] {
    const platform::ResourceBundle bundle(BREVANTO_BENCH_RESOURCE_DIR);
    return PinyinReadingIndex(platform::SharedBytes::readFile(bundle.require("readings", "bin")));
  }();
  return index;
}

std::string hanzi(std::mt19937& random, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) platform::appendUtf8(text, static_cast<char32_t>(0x4E00 + random() % 2000));
  return text;
}

void BM_FlushDiff200(benchmark::State& state) {
  std::mt19937 random(7);
  const std::string committed = hanzi(random, 200);
  // A few single-character substitutions and one inserted word.
  auto characters = platform::graphemeClusters(committed);
  std::string finalText;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (i % 40 == 7) {
      finalText += "事";
    } else {
      finalText += characters[i];
    }
    if (i == 100) finalText += "天气";
  }
  const ShuangpinDecoder decoder(FlypyScheme::flypy());
  bench::LatencySamples samples;
  for (auto _ : state) {
    samples.time([&] { benchmark::DoNotOptimize(DiffLearner::evaluate(committed, finalText, readings(), decoder)); });
  }
  samples.report(state);
}
BENCHMARK(BM_FlushDiff200)->Unit(benchmark::kMicrosecond);

class SameText final : public SendDetectionPollTargetRef {
 public:
  explicit SameText(FieldSignature signature, std::string text) : signature_(std::move(signature)), text_(std::move(text)) {}
  SendDetectionReading readCurrent() override { return {signature_, text_, false}; }

 private:
  FieldSignature signature_;
  std::string text_;
};

void BM_PollCycleMainShare(benchmark::State& state) {
  std::random_device device;
  const auto folder = std::filesystem::temp_directory_path() / ("brevanto-bench-" + std::to_string(device()));
  {
    runtime::MainLoop loop;
    auto store = std::make_shared<UserDictStore>(folder / "userdict.sqlite");
    LearningLoopCoordinator coordinator(store, std::make_shared<OverlayHost>(), readings(),
                                        ShuangpinDecoder(FlypyScheme::flypy()), nullptr, 5, DiffLearner::Config{},
                                        std::nullopt, loop);
    std::mt19937 random(3);
    // Each target answers as the focused field: the others read as another
    // field once, so every field gets a target that names itself.
    for (int n = 0; n < 5; ++n) {
      const FieldSignature signature("com.example.app", n, "AXTextArea", std::nullopt, std::nullopt);
      const std::string text = hanzi(random, 200);
      coordinator.recordCommit(text, {}, LearningSessionID::unique(),
                               ContextSnapshot("", "", "com.example.app", signature, ContextSourceTier::imkTextInput,
                                               CaptureSuppressionReason::none),
                               std::make_shared<SameText>(signature, text));
    }
    bench::LatencySamples samples;
    // On the loop thread every step runs inline: reads and judgement.
    for (auto _ : state) samples.time([&] { coordinator.pollOnce(); });
    samples.report(state);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_PollCycleMainShare)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brevanto
