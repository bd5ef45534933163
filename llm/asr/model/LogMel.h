#pragma once

// The speech model's signal processing: windows, the mel filter bank, the
// short-time Fourier transform, log-mel features (time first) and the
// splitting of long recordings at quiet points. All values are 32-bit
// floats; the functions keep no state and may run on any thread.

#include <complex>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "llm/runtime/Tensor.h"

namespace brevanto::llm {

enum class MelScale { htk, slaney };
enum class PadMode { reflect, constant };

std::vector<float> hanningWindow(std::int64_t size, bool periodic);

// [nFft / 2 + 1, nMels], row j for FFT bin j. Only the exact norm "slaney"
// normalises the triangles by their width.
FloatArray melFilters(std::int64_t sampleRate, std::int64_t nFft, std::int64_t nMels, float fMin,
                      std::optional<float> fMax, const std::optional<std::string>& norm, MelScale melScale);

// The windowed frames' real FFTs, [frames, nFft / 2 + 1] row-major, with
// frames = (padded length − nFft) / hopLength + 1. Reflect padding needs at
// least nFft / 2 + 1 samples: fewer throw std::invalid_argument.
struct Spectrum {
  std::int64_t frames = 0;
  std::int64_t bins = 0;
  std::vector<std::complex<float>> values;
};
Spectrum stft(std::span<const float> audio, std::span<const float> window, std::int64_t nFft,
              std::int64_t hopLength, PadMode padMode);

// Log-mel features [frames, nMels] with the dynamic range limited to 8
// decades below the loudest value, scaled as (log10 + 4) / 4.
FloatArray computeMelSpectrogram(std::span<const float> audio, std::int64_t sampleRate, std::int64_t nFft,
                                 std::int64_t hopLength, std::int64_t nMels, MelScale melScale, bool hannPeriodic);

// One piece of a recording and where it starts, in seconds.
struct AudioPiece {
  std::vector<float> samples;
  float start = 0.0f;
};

// Cuts a recording of `channels` interleaved channels (averaged to mono)
// into pieces of about chunkDuration seconds, each cut in the middle of the
// quietest minWindowMs run within searchExpandSec of the nominal boundary
// and at least a second after the previous cut; short pieces are padded
// with zeros to minChunkDuration.
std::vector<AudioPiece> splitAudioIntoChunks(std::span<const float> audio, std::int64_t sampleRate,
                                             float chunkDuration, float minChunkDuration, float searchExpandSec,
                                             float minWindowMs, std::int64_t channels = 1);

}  // namespace brevanto::llm
