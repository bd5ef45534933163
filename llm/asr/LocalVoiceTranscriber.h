#pragma once

// The on-device speech-to-text back-end of dictation (back-end "mlx"):
// fetches the speech model's snapshot only when asked, makes the speech
// decoder on the first transcription with the snapshot on disk, and drops
// it with its model after `idleUnload` without a successful transcription.
// A transcription never downloads. Thread-safe; transcriptions may run at
// once and share the decoder, which runs them one after the other.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/voice/VoiceTypes.h"
#include "llm/asr/VoiceDecoder.h"
#include "llm/models/Downloader.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Task.h"

namespace brevanto::llm {

class LocalVoiceTranscriber final : public VoiceTranscriber {
 public:
  using MakeDecoder = std::function<std::shared_ptr<VoiceDecoder>(const std::filesystem::path& folder)>;
  static constexpr std::chrono::seconds defaultIdleUnload{720};
  static constexpr float repetitionPenalty = 1.1f;

  // `clock` must outlive the transcriber. The default factory makes a
  // Qwen3ASRDecoder for the snapshot folder.
  LocalVoiceTranscriber(std::shared_ptr<Downloader> downloader, std::string modelID,
                        std::filesystem::path cacheDirectory, std::string modelsBaseURL,
                        runtime::Clock::Duration idleUnload, const runtime::Clock& clock,
                        MakeDecoder makeDecoder = {});
  ~LocalVoiceTranscriber() override;
  LocalVoiceTranscriber(const LocalVoiceTranscriber&) = delete;
  LocalVoiceTranscriber& operator=(const LocalVoiceTranscriber&) = delete;

  LLMBackendID id() const override { return LLMBackendID::mlx; }
  // Fails only with VoiceError: tooShort, cancelled, backendFailed with
  // "noLocalWeights", "loadFailed" or "decodeFailed".
  std::string transcribe(const VoiceRequest& request, std::stop_token stop) override;

  // Whether the snapshot is on disk; no network, no state change.
  bool hasLocalWeights() const;
  // Fetches the snapshot; the downloader's error is rethrown as it came.
  void downloadWeights(const DownloadProgress& progress);
  void unload();
  // Unloads when idleUnload has passed since the last success.
  void unloadIfIdle();

  bool hasDecoder() const;

 private:
  std::shared_ptr<VoiceDecoder> resolveDecoder();
  void armIdleUnload();

  const std::shared_ptr<Downloader> downloader_;
  const std::string modelID_;
  const std::filesystem::path cacheDirectory_;
  const std::string modelsBaseURL_;
  const runtime::Clock::Duration idleUnload_;
  const runtime::Clock& clock_;
  const MakeDecoder makeDecoder_;

  mutable std::mutex mutex_;
  std::shared_ptr<VoiceDecoder> decoder_;
  // The end of the last success, on `clock` (which counts suspended time).
  std::optional<runtime::Clock::Instant> lastUsed_;
  runtime::Task<void> idleTask_;
};

}  // namespace brevanto::llm
