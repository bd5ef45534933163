// Cutting a long clip into chunks of about a minute at its quietest moments,
// so that cuts fall into pauses between words rather than through them.

#include <algorithm>

#include "core/voice/VoiceTypes.h"
#include "core/voice/VoiceWAV.h"

namespace brevanto {
namespace {

constexpr std::int64_t kChunkFrames = 60 * 16000;      // maxChunkDuration
constexpr std::int64_t kTailAllowance = 5 * 16000;     // a last piece may run to just under 65 s
constexpr std::int64_t kSearchSpan = 10 * 16000;       // searched before each mark
constexpr std::int64_t kQuietWindow = 16000 / 5;       // 0.2 s

}  // namespace

std::int64_t VoiceClip::frames(runtime::Clock::Duration duration) {
  using namespace std::chrono;
  const auto whole = duration_cast<seconds>(duration);
  const auto fraction = duration_cast<nanoseconds>(duration - whole);
  // One frame lasts 62,500 ns; exact integer arithmetic.
  return whole.count() * VoiceWAV::sampleRate + fraction.count() / 62'500;
}

std::int64_t VoiceClip::quietestCut(std::span<const float> samples, std::int64_t before, std::int64_t after) {
  const std::int64_t upper = std::min(before, static_cast<std::int64_t>(samples.size()));
  const std::int64_t lower = std::max(after, before - kSearchSpan);
  if (upper - lower <= kQuietWindow) return before;

  auto square = [&](std::int64_t i) {
    const double x = static_cast<double>(samples[static_cast<std::size_t>(i)]);
    return x * x;
  };
  double energy = 0.0;
  for (std::int64_t i = lower; i < lower + kQuietWindow; ++i) energy += square(i);
  double best = energy;
  std::int64_t bestStart = lower;
  for (std::int64_t s = lower + 1; s <= upper - kQuietWindow; ++s) {
    energy = energy + square(s + kQuietWindow - 1) - square(s - 1);
    // Ties go to the later window: in silence the cut lands near the mark.
    if (energy <= best) {
      best = energy;
      bestStart = s;
    }
  }
  return bestStart + kQuietWindow / 2;
}

std::vector<VoiceClip> VoiceClip::chunks() const {
  const auto count = static_cast<std::int64_t>(frameCount());
  if (count <= kChunkFrames) return {*this};
  std::vector<std::int64_t> cuts{0};
  while (count - cuts.back() > kChunkFrames) {
    const std::int64_t last = cuts.back();
    if (count - last < kChunkFrames + kTailAllowance) break;
    cuts.push_back(quietestCut(samples(), last + kChunkFrames, last));
  }
  cuts.push_back(count);
  std::vector<VoiceClip> pieces;
  pieces.reserve(cuts.size() - 1);
  const std::span<const float> all = samples();
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    const auto slice = all.subspan(static_cast<std::size_t>(cuts[i]), static_cast<std::size_t>(cuts[i + 1] - cuts[i]));
    pieces.emplace_back(std::vector<float>(slice.begin(), slice.end()));
  }
  return pieces;
}

}  // namespace brevanto
