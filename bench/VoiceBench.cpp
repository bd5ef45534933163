// The dictation core's hot paths on the longest clip it accepts: cutting a
// 300 s clip into chunks (target under 20 ms), writing and reading its WAV
// (target under 10 ms), and the polish validator over 1,000 transcript and
// answer pairs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/voice/VoicePolishPrompt.h"
#include "core/voice/VoicePolishValidator.h"
#include "core/voice/VoiceTypes.h"
#include "core/voice/VoiceWAV.h"

namespace brevanto {
namespace {

// Five minutes of speech-like sound: bursts of noise with short pauses.
std::vector<float> fiveMinutes() {
  std::vector<float> samples(300 * 16000);
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0F, 0.2F);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const bool pause = (i / 8000) % 7 == 6;  // half a second of every 3.5 s
    samples[i] = pause ? 0.0F : std::fmax(-1.0F, std::fmin(1.0F, noise(random)));
  }
  return samples;
}

void BM_ChunkFiveMinuteClip(benchmark::State& state) {
  const VoiceClip clip(fiveMinutes());
  std::size_t pieces = 0;
  for (auto _ : state) {
    const std::vector<VoiceClip> chunks = clip.chunks();
    pieces = chunks.size();
    benchmark::DoNotOptimize(chunks.data());
  }
  state.counters["chunks"] = static_cast<double>(pieces);
}
BENCHMARK(BM_ChunkFiveMinuteClip)->Unit(benchmark::kMillisecond);

void BM_WavWriteAndReadFiveMinutes(benchmark::State& state) {
  const std::vector<float> samples = fiveMinutes();
  for (auto _ : state) {
    const std::vector<std::uint8_t> bytes = VoiceWAV::data(samples);
    const auto back = VoiceWAV::samples(bytes);
    benchmark::DoNotOptimize(back->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 *
                          static_cast<std::int64_t>(samples.size() * 2));
}
BENCHMARK(BM_WavWriteAndReadFiveMinutes)->Unit(benchmark::kMillisecond);

// The six examples, each also with a changed detail and with a length out of
// band, repeated to 1,000 pairs.
std::vector<std::pair<std::string, std::string>> validatorPairs() {
  std::vector<std::pair<std::string, std::string>> base;
  for (const VoicePolishShot& shot : VoicePolishPrompt::shots()) {
    base.emplace_back(shot.user, shot.assistant);
    std::string changed = shot.assistant;
    changed.replace(0, 3, "那");
    base.emplace_back(shot.user, changed);
    base.emplace_back(shot.user, "好。");
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  while (pairs.size() < 1000) pairs.push_back(base[pairs.size() % base.size()]);
  return pairs;
}

void BM_ValidatorThousandPairs(benchmark::State& state) {
  const auto pairs = validatorPairs();
  const VoicePolishValidator validator;
  std::size_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const auto& [transcript, answer] : pairs) {
      if (validator.evaluate(answer, transcript).isAccepted()) ++accepted;
    }
    benchmark::DoNotOptimize(accepted);
  }
  state.counters["accepted"] = static_cast<double>(accepted);
}
BENCHMARK(BM_ValidatorThousandPairs)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brevanto
