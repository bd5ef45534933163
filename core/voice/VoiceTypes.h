#pragma once

// The values that travel through one dictation and the two interfaces that
// speech recognition and transcript polishing sit behind. All are immutable
// once built and may be handed between threads freely.

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/llm/LLMBackendID.h"
#include "platform/runtime/Clock.h"

namespace brevanto {

// One recorded clip, or one chunk of it: 16 kHz mono samples, the same
// samples as WAV bytes, and the length in whole milliseconds. Copies share
// the sample and byte buffers.
class VoiceClip {
 public:
  static constexpr std::chrono::milliseconds minDuration{400};
  static constexpr std::chrono::milliseconds maxDuration{300'000};
  // The nominal chunk length and the longest clip that is never cut.
  static constexpr std::chrono::milliseconds maxChunkDuration{60'000};

  VoiceClip() : VoiceClip(std::vector<float>{}) {}
  // Derives the WAV bytes and the duration from the samples.
  explicit VoiceClip(std::vector<float> samples);
  // Takes the three fields as given.
  VoiceClip(std::vector<float> samples, std::vector<std::uint8_t> wav, std::chrono::milliseconds duration);

  std::span<const float> samples() const noexcept { return *samples_; }
  std::span<const std::uint8_t> wav() const noexcept { return *wav_; }
  std::chrono::milliseconds duration() const noexcept { return duration_; }
  std::size_t frameCount() const noexcept { return samples_->size(); }

  // Cut at the quietest moments into pieces of about a minute that hold
  // every sample once, in order (defined in VoiceClipSplit.cpp).
  std::vector<VoiceClip> chunks() const;
  // A duration as whole frames at 16 kHz, rounded toward zero.
  static std::int64_t frames(runtime::Clock::Duration duration);
  // Where to cut: the middle of the quietest 0.2 s window in the ten seconds
  // before the mark `before`, never earlier than `after`.
  static std::int64_t quietestCut(std::span<const float> samples, std::int64_t before, std::int64_t after);

 private:
  std::shared_ptr<const std::vector<float>> samples_;
  std::shared_ptr<const std::vector<std::uint8_t>> wav_;
  std::chrono::milliseconds duration_{0};
};

// One recognition job: the turn's number, the audio, hint words and the text
// before the caret.
struct VoiceRequest {
  static constexpr std::size_t maxHotwords = 50;

  // Keeps the first 50 hot words that are not empty, in order; nothing is
  // trimmed or de-duplicated.
  VoiceRequest(std::uint64_t requestID, VoiceClip clip, const std::vector<std::string>& hotwords,
               std::string precedingContext);

  std::uint64_t requestID = 0;
  VoiceClip clip;
  std::vector<std::string> hotwords;
  std::string precedingContext;
};

// A worked example of the polish prompt: a raw transcript and its tidied form.
struct VoicePolishShot {
  std::string user;
  std::string assistant;
  bool operator==(const VoicePolishShot&) const = default;
};

// One polish job for one transcript, its prompt filled in from the voice
// polish prompt.
struct VoicePolishRequest {
  VoicePolishRequest(std::uint64_t requestID, std::string transcript, const std::vector<std::string>& hotwords,
                     std::string_view precedingContext);

  std::uint64_t requestID = 0;
  std::string transcript;
  std::string systemPrompt;
  std::vector<VoicePolishShot> shots;
  std::int64_t maxTokens = 0;
};

namespace VoicePolishBudget {
// How long one polish call may take before the unpolished text is kept.
inline constexpr std::chrono::seconds timeout{12};
}  // namespace VoicePolishBudget

// The error of every voice interface. It carries no user text; callers tell
// the cases apart by kind() (and reason() for backendFailed).
class VoiceError : public std::exception {
 public:
  enum class Kind { backendFailed, noPermission, tooShort, tooLong, offline, quotaExhausted, cancelled };

  static VoiceError backendFailed(std::string reason) { return VoiceError(Kind::backendFailed, std::move(reason)); }
  static VoiceError noPermission() { return VoiceError(Kind::noPermission); }
  static VoiceError tooShort() { return VoiceError(Kind::tooShort); }
  static VoiceError tooLong() { return VoiceError(Kind::tooLong); }
  static VoiceError offline() { return VoiceError(Kind::offline); }
  static VoiceError quotaExhausted() { return VoiceError(Kind::quotaExhausted); }
  static VoiceError cancelled() { return VoiceError(Kind::cancelled); }

  Kind kind() const noexcept { return kind_; }
  bool is(Kind kind) const noexcept { return kind_ == kind; }
  // The camel-case reason code of backendFailed ("emptyContent", "http401");
  // empty for the other cases.
  const std::string& reason() const noexcept { return reason_; }
  // The case name, with the reason for backendFailed: "offline",
  // "backendFailed(http401)".
  std::string description() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  explicit VoiceError(Kind kind, std::string reason = {});

  Kind kind_;
  std::string reason_;
  std::string what_;
};

// The case name alone ("backendFailed", "offline", ...).
std::string_view caseName(VoiceError::Kind kind);

// Speech recognition. Called from several threads at once (one per chunk);
// a long call must end soon after `stop` is requested.
class VoiceTranscriber {
 public:
  virtual ~VoiceTranscriber() = default;
  virtual LLMBackendID id() const = 0;
  // The recognised text, possibly empty; failures are thrown as VoiceError.
  virtual std::string transcribe(const VoiceRequest& request, std::stop_token stop) = 0;
};

// Transcript polishing, under the same calling rules as the transcriber.
class VoicePolisher {
 public:
  virtual ~VoicePolisher() = default;
  // The tidied text; failures are thrown as VoiceError.
  virtual std::string polish(const VoicePolishRequest& request, std::stop_token stop) = 0;
};

}  // namespace brevanto
