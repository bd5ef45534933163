/*
 * Turns raw samples into log-mel features and cuts long recordings at quiet points. The feature
 * path runs one way: hanningWindow feeds stft, whose squared magnitudes are multiplied by the
 * matrix from melFilters and then compressed to a log scale. melFilters converts its frequency
 * limits to mels, spaces points evenly there and converts them back, so the two conversions must
 * stay inverses of each other. Splitting works on the samples alone and uses none of the spectral
 * code. Calls share nothing but the lock around FFTW's planner.
 */
#include "llm/asr/model/LogMel.h"

#include <cblas.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "llm/runtime/Kernels.h"

namespace brevanto::llm {

namespace {

constexpr float twoPi = 6.2831855f;

// The slaney scale is linear below 1000 Hz, at 200/3 Hz per mel counted from fMin, and logarithmic
// above, where 27 mels multiply the frequency by 6.4. With fMin 0, 1000 Hz is mel 15 and 6400 Hz
// is mel 15 + 27 = 42. The htk branch ignores fMin.
float hzToMel(float f, float fMin, MelScale scale) {
  if (scale == MelScale::htk) return 2595.0f * std::log10(1.0f + f / 700.0f);
  const float fSp = 200.0f / 3.0f;
  const float breakMel = (1000.0f - fMin) / fSp;
  const float logStep = std::log(6.4f) / 27.0f;
  return f < 1000.0f ? (f - fMin) / fSp : breakMel + std::log(f / 1000.0f) / logStep;
}

// Undoes hzToMel, so it needs the same fMin and scale: mel 42 with fMin 0 gives 1000 * 6.4 = 6400
// Hz. A constant changed in one function must change in the other.
float melToHz(float mel, float fMin, MelScale scale) {
  if (scale == MelScale::htk) return 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f);
  const float fSp = 200.0f / 3.0f;
  const float breakMel = (1000.0f - fMin) / fSp;
  const float logStep = std::log(6.4f) / 27.0f;
  return mel < breakMel ? fMin + fSp * mel : 1000.0f * std::exp(logStep * (mel - breakMel));
}

// FFTW's planner is not thread-safe; execution with a plan is.
std::mutex& plannerMutex() {
  static std::mutex mutex;
  return mutex;
}

struct FftwFree {
  void operator()(void* p) const noexcept { fftwf_free(p); }
};
// Releasing a plan takes the planner lock, so it must not happen on a thread that already holds
// it: std::mutex is not recursive.
struct PlanFree {
  void operator()(fftwf_plan_s* p) const noexcept {
    const std::lock_guard lock(plannerMutex());
    fftwf_destroy_plan(p);
  }
};

}  // namespace

// A periodic window divides by size, a symmetric one by size - 1 so that both ends reach zero.
// Size 4 gives 0, 0.5, 1, 0.5 when periodic and 0, 0.75, 0.75, 0 otherwise. A symmetric window of
// one value would divide by zero and is 1 instead; a size of zero or less gives an empty window.
std::vector<float> hanningWindow(std::int64_t size, bool periodic) {
  std::vector<float> window(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  const auto denominator = static_cast<float>(periodic ? size : size - 1);
  for (std::int64_t n = 0; n < size; ++n) {
    window[static_cast<std::size_t>(n)] =
        denominator > 0 ? 0.5f * (1.0f - std::cos(static_cast<float>(n) * twoPi / denominator)) : 1.0f;
  }
  return window;
}

FloatArray melFilters(std::int64_t sampleRate, std::int64_t nFft, std::int64_t nMels, float fMin,
                      std::optional<float> fMax, const std::optional<std::string>& norm, MelScale melScale) {
  const float top = fMax.value_or(0.5f * static_cast<float>(sampleRate));
  const std::int64_t nFreqs = nFft / 2 + 1;
  // Written as !(top > fMin) so that a NaN limit is refused too. Equal limits would put all points
  // on one frequency and leave triangles of zero width to divide by.
  if (nFft < 2 || nMels < 1 || !(top > fMin)) throw std::invalid_argument("melFilters: no distinct mel points");
  const float melMin = hzToMel(fMin, fMin, melScale);
  const float melMax = hzToMel(top, fMin, melScale);
  // Filter k spans points k to k + 2, so nMels overlapping triangles need nMels + 2 points.
  std::vector<float> hz(static_cast<std::size_t>(nMels + 2));
  for (std::int64_t e = 0; e < nMels + 2; ++e) {
    const float mel = static_cast<float>(e) * (melMax - melMin) / static_cast<float>(nMels + 1) + melMin;
    hz[static_cast<std::size_t>(e)] = melToHz(mel, fMin, melScale);
  }
  const bool slaneyNorm = norm && *norm == "slaney";
  FloatArray bank({nFreqs, nMels});
  for (std::int64_t j = 0; j < nFreqs; ++j) {
    const float f = static_cast<float>(j) * static_cast<float>(sampleRate) / static_cast<float>(nFft);
    for (std::int64_t k = 0; k < nMels; ++k) {
      const float lower = hz[static_cast<std::size_t>(k)];
      const float centre = hz[static_cast<std::size_t>(k + 1)];
      const float upper = hz[static_cast<std::size_t>(k + 2)];
      // With points at 100, 200 and 400 Hz, a bin at 150 Hz gets 0.5 on the rising side and one at
      // 300 Hz gets 0.5 on the falling side. The centre belongs to the falling side, and bins
      // outside the triangle keep 0.
      float weight = 0.0f;
      if (lower <= f && f < centre) {
        weight = (f - lower) / (centre - lower);
      } else if (centre <= f && f <= upper) {
        weight = (upper - f) / (upper - centre);
      }
      // Gives each triangle unit area: one 300 Hz wide is scaled by 2/300.
      if (slaneyNorm) weight *= 2.0f / (upper - lower);
      bank.data()[j * nMels + k] = weight;
    }
  }
  return bank;
}

Spectrum stft(std::span<const float> audio, std::span<const float> window, std::int64_t nFft,
              std::int64_t hopLength, PadMode padMode) {
  const std::int64_t pad = nFft / 2;
  const auto n = static_cast<std::int64_t>(audio.size());
  if (nFft < 2 || hopLength < 1 || static_cast<std::int64_t>(window.size()) != nFft) {
    throw std::invalid_argument("stft: the window must hold nFft values and the hop be positive");
  }
  // Reflection reads up to index pad on the left and down to n - 1 - pad on the right, both in
  // range only when n > pad.
  if (padMode == PadMode::reflect && n < pad + 1) {
    throw std::invalid_argument("stft: reflect padding needs at least " + std::to_string(pad + 1) + " samples");
  }
  std::vector<float> padded(static_cast<std::size_t>(n + 2 * pad), 0.0f);
  std::copy(audio.begin(), audio.end(), padded.begin() + pad);
  // The edge sample itself is not repeated: with pad 2, a b c d e becomes c b a b c d e d c. For
  // constant padding the zeros from the construction stay.
  if (padMode == PadMode::reflect) {
    for (std::int64_t i = 0; i < pad; ++i) {
      padded[static_cast<std::size_t>(pad - 1 - i)] = audio[static_cast<std::size_t>(i + 1)];
      padded[static_cast<std::size_t>(pad + n + i)] = audio[static_cast<std::size_t>(n - 2 - i)];
    }
  }
  const auto paddedLength = static_cast<std::int64_t>(padded.size());
  Spectrum spectrum;
  spectrum.bins = nFft / 2 + 1;
  // 16000 samples with nFft 400 and hop 160 are padded to 16400 and give 16000 / 160 + 1 = 101
  // frames. Samples at the end that do not fill a frame are left out.
  spectrum.frames = paddedLength < nFft ? 0 : (paddedLength - nFft) / hopLength + 1;
  spectrum.values.resize(static_cast<std::size_t>(spectrum.frames * spectrum.bins));
  if (spectrum.frames == 0) return spectrum;

  std::unique_ptr<float, FftwFree> in(static_cast<float*>(fftwf_malloc(sizeof(float) * static_cast<std::size_t>(nFft))));
  std::unique_ptr<fftwf_complex, FftwFree> out(static_cast<fftwf_complex*>(
      fftwf_malloc(sizeof(fftwf_complex) * static_cast<std::size_t>(spectrum.bins))));
  if (!in || !out) throw std::bad_alloc();
  // Declared after both buffers, so it is destroyed before them. It is still empty at the reset
  // below, which therefore runs no PlanFree while the lock is held.
  std::unique_ptr<fftwf_plan_s, PlanFree> plan;
  {
    const std::lock_guard lock(plannerMutex());
    plan.reset(fftwf_plan_dft_r2c_1d(static_cast<int>(nFft), in.get(), out.get(), FFTW_ESTIMATE));
  }
  if (!plan) throw std::runtime_error("stft: no FFT plan for length " + std::to_string(nFft));
  for (std::int64_t f = 0; f < spectrum.frames; ++f) {
    const float* frame = padded.data() + f * hopLength;
    // The plan is bound to these two buffers, so each frame is windowed into one and its result
    // copied out of the other before the next run overwrites it.
    for (std::int64_t i = 0; i < nFft; ++i) in.get()[i] = frame[i] * window[static_cast<std::size_t>(i)];
    fftwf_execute(plan.get());
    std::complex<float>* row = spectrum.values.data() + f * spectrum.bins;
    for (std::int64_t b = 0; b < spectrum.bins; ++b) row[b] = {out.get()[b][0], out.get()[b][1]};
  }
  return spectrum;
}

FloatArray computeMelSpectrogram(std::span<const float> audio, std::int64_t sampleRate, std::int64_t nFft,
                                 std::int64_t hopLength, std::int64_t nMels, MelScale melScale, bool hannPeriodic) {
  const auto window = hanningWindow(nFft, hannPeriodic);
  const Spectrum spectrum = stft(audio, window, nFft, hopLength, PadMode::reflect);
  std::vector<float> power(spectrum.values.size());
  // std::norm is the squared magnitude, so 3 + 4i gives 25.
  for (std::size_t i = 0; i < power.size(); ++i) power[i] = std::norm(spectrum.values[i]);
  const FloatArray filters = melFilters(sampleRate, nFft, nMels, 0.0f, std::nullopt, "slaney", melScale);
  FloatArray features({spectrum.frames, nMels});
  if (spectrum.frames == 0) return features;
  pinBlasToOneThread();
  // [frames, bins] times [bins, nMels]. The factor 0 for the target means its earlier contents do
  // not enter the result.
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(spectrum.frames), static_cast<int>(nMels),
              static_cast<int>(spectrum.bins), 1.0f, power.data(), static_cast<int>(spectrum.bins), filters.data(),
              static_cast<int>(nMels), 0.0f, features.data(), static_cast<int>(nMels));
  float peak = -std::numeric_limits<float>::infinity();
  for (float& value : features.values()) {
    // The lower bound keeps log10 away from minus infinity in silence. The peak must be known over
    // all values before any can be clamped, hence the second loop.
    value = std::log10(std::max(value, 1e-10f));
    peak = std::max(peak, value);
  }
  // A peak of 1 puts the floor at -7, so the results run from (-7 + 4) / 4 = -0.75 to 1.25. The
  // peak belongs to this call alone, so the same sound can scale differently in another recording.
  const float floor = peak - 8.0f;
  for (float& value : features.values()) value = (std::max(value, floor) + 4.0f) / 4.0f;
  return features;
}

std::vector<AudioPiece> splitAudioIntoChunks(std::span<const float> audio, std::int64_t sampleRate,
                                             float chunkDuration, float minChunkDuration, float searchExpandSec,
                                             float minWindowMs, std::int64_t channels) {
  if (channels < 1 || sampleRate < 1) throw std::invalid_argument("splitAudioIntoChunks: no channel or sample rate");
  // The durations are cast to integers below, which is undefined for NaN and infinity.
  for (float duration : {chunkDuration, minChunkDuration, searchExpandSec, minWindowMs}) {
    if (!std::isfinite(duration)) throw std::invalid_argument("splitAudioIntoChunks: a duration is not finite");
  }
  std::vector<float> mono;
  if (channels == 1) {
    mono.assign(audio.begin(), audio.end());
  } else {
    // The integer division leaves out an incomplete last frame.
    const auto frames = static_cast<std::int64_t>(audio.size()) / channels;
    mono.resize(static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
      float sum = 0.0f;
      for (std::int64_t c = 0; c < channels; ++c) sum += audio[static_cast<std::size_t>(i * channels + c)];
      mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
    }
  }
  const auto total = static_cast<std::int64_t>(mono.size());
  const auto sr = static_cast<float>(sampleRate);
  const float duration = static_cast<float>(total) / sr;
  const auto minPiece = static_cast<std::int64_t>(minChunkDuration * sr);
  auto piece = [&](std::int64_t begin, std::int64_t end) {
    AudioPiece p;
    p.samples.assign(mono.begin() + begin, mono.begin() + end);
    if (static_cast<std::int64_t>(p.samples.size()) < minPiece) p.samples.resize(static_cast<std::size_t>(minPiece), 0.0f);
    p.start = static_cast<float>(begin) / sr;
    return p;
  };
  // Here the samples are moved, not copied, so the piece lambda, which reads mono, must not be
  // used afterwards.
  if (chunkDuration >= duration) {
    AudioPiece only{std::move(mono), 0.0f};
    if (duration < minChunkDuration && minPiece - total > 0) only.samples.resize(static_cast<std::size_t>(minPiece), 0.0f);
    return {std::move(only)};
  }
  const auto chunk = std::max<std::int64_t>(static_cast<std::int64_t>(chunkDuration * sr), 1);
  const auto search = static_cast<std::int64_t>(searchExpandSec * sr);
  const auto window = std::max<std::int64_t>(static_cast<std::int64_t>(minWindowMs * sr / 1000.0f), 1);
  std::vector<AudioPiece> pieces;
  std::int64_t start = 0;
  while (true) {
    const std::int64_t end = start + chunk;
    if (end >= total) {
      pieces.push_back(piece(start, total));
      return pieces;
    }
    // At 16000 Hz with 30 s chunks, a 5 s search and a 100 ms window, the first boundary is 480000
    // and the search covers 400000 to 560000. A quietest run at position 10000 cuts at 400000 +
    // 10000 + 800 = 410800, or 25.675 s.
    const std::int64_t lo = std::max(end - search, start);
    const std::int64_t hi = std::min(end + search, total);
    std::int64_t cut = end;
    if (hi - lo > window) {
      double energy = 0.0;
      auto square = [&](std::int64_t i) {
        const auto x = static_cast<double>(mono[static_cast<std::size_t>(i)]);
        return x * x;
      };
      for (std::int64_t i = lo; i < lo + window; ++i) energy += square(i);
      double best = energy;
      std::int64_t bestPosition = 0;
      for (std::int64_t position = 1; position <= hi - lo - window; ++position) {
        // Slides the window by adding the entering square and removing the leaving one, so the
        // cost does not grow with the window. The strict comparison below keeps the earliest of
        // equally quiet runs.
        energy += square(lo + position + window - 1) - square(lo + position - 1);
        if (energy < best) {
          best = energy;
          bestPosition = position;
        }
      }
      cut = lo + bestPosition + window / 2;
    }
    // Ensures progress: a wide search can reach back to start, and a cut there would repeat
    // forever. The result may pass the end, hence the min below.
    cut = std::max(cut, start + sampleRate);
    pieces.push_back(piece(start, std::min(cut, total)));
    if (cut >= total) return pieces;
    start = cut;
  }
}

}  // namespace brevanto::llm
