/*
 * Turns a recorded voice clip into text with a speech model whose weights lie on the local disk. A
 * transcription fetches the decoder, building it on first use, runs it on the samples, then
 * records the time and starts a timer that drops the decoder after a quiet period. Fetching
 * weights over the network is a separate step: transcribing without them is refused. The decoder,
 * the time of last use and the timer handle are shared between callers and the timer, and are
 * touched under one mutex that is released before slow work or waiting.
 */
#include "llm/asr/LocalVoiceTranscriber.h"

#include "core/diagnostics/BrevantoLog.h"
#include "llm/asr/Qwen3ASRDecoder.h"
#include "llm/asr/VoiceASRPrompt.h"
#include "platform/Text.h"

namespace brevanto::llm {

namespace {

const platform::Logger& voiceLog() { return BrevantoLog::voice(); }

// Gives the log calls the exact type that %ld expects, whatever std::int64_t is on the platform.
long whole(std::int64_t value) { return static_cast<long>(value); }

}  // namespace

// An empty makeDecoder selects Qwen3ASRDecoder. The given clock drives only the idle unload;
// logged durations use the steady clock.
LocalVoiceTranscriber::LocalVoiceTranscriber(std::shared_ptr<Downloader> downloader, std::string modelID,
                                             std::filesystem::path cacheDirectory, std::string modelsBaseURL,
                                             runtime::Clock::Duration idleUnload, const runtime::Clock& clock,
                                             MakeDecoder makeDecoder)
    : downloader_(std::move(downloader)),
      modelID_(std::move(modelID)),
      cacheDirectory_(std::move(cacheDirectory)),
      modelsBaseURL_(std::move(modelsBaseURL)),
      idleUnload_(idleUnload),
      clock_(clock),
      makeDecoder_(makeDecoder ? std::move(makeDecoder) : MakeDecoder([](const std::filesystem::path& folder) {
        return std::make_shared<Qwen3ASRDecoder>(folder);
      })) {}

LocalVoiceTranscriber::~LocalVoiceTranscriber() {
  // Declared outside the locked block so that the wait happens after the mutex is released: the
  // timer takes the same mutex and uses this object, so it must end while the members still exist.
  runtime::Task<void> timer;
  {
    const std::lock_guard lock(mutex_);
    timer = std::move(idleTask_);
  }
  // Dropping the handle cancels the timer and waits for it.
}

bool LocalVoiceTranscriber::hasLocalWeights() const { return downloader_->hasLocalModel(modelID_, cacheDirectory_); }

bool LocalVoiceTranscriber::hasDecoder() const {
  const std::lock_guard lock(mutex_);
  return decoder_ != nullptr;
}

void LocalVoiceTranscriber::downloadWeights(const DownloadProgress& progress) {
  const auto started = runtime::SteadyClock::shared().now();
  voiceLog().notice("local weights download start model=%{public}s", modelID_.c_str());
  try {
    downloader_->ensureModel(modelID_, modelsBaseURL_, cacheDirectory_, progress);
  } catch (const std::exception& error) {
    voiceLog().error("local weights download failed model=%{public}s error=%{public}s", modelID_.c_str(), error.what());
    throw;
  }
  voiceLog().notice("local weights download done model=%{public}s durationMs=%ld", modelID_.c_str(),
                    whole(BrevantoLog::milliseconds(runtime::SteadyClock::shared().now() - started)));
}

// Returns the loaded decoder without looking at the disk, or builds and stores one. The mutex is
// not held while the folder is resolved and the decoder built.
std::shared_ptr<VoiceDecoder> LocalVoiceTranscriber::resolveDecoder() {
  {
    const std::lock_guard lock(mutex_);
    if (decoder_) return decoder_;
  }
  if (!downloader_->hasLocalModel(modelID_, cacheDirectory_)) {
    voiceLog().notice("local transcribe refused reason=noLocalWeights model=%{public}s", modelID_.c_str());
    throw VoiceError::backendFailed("noLocalWeights");
  }
  std::filesystem::path folder;
  try {
    // The snapshot is on disk, so this finds it without a transfer.
    folder = downloader_->ensureModel(modelID_, modelsBaseURL_, cacheDirectory_, [](double) {});
  } catch (const std::exception& error) {
    voiceLog().error("local transcribe failed reason=loadFailed model=%{public}s error=%{public}s", modelID_.c_str(),
                     error.what());
    throw VoiceError::backendFailed("loadFailed");
  }
  auto decoder = makeDecoder_(folder);
  const std::lock_guard lock(mutex_);
  decoder_ = decoder;
  return decoder;
}

std::string LocalVoiceTranscriber::transcribe(const VoiceRequest& request, std::stop_token stop) {
  const std::span<const float> samples = request.clip.samples();
  // Empty clips and requests already cancelled are turned away before a decoder is loaded for
  // them.
  if (samples.empty()) throw VoiceError::tooShort();
  if (stop.stop_requested()) throw VoiceError::cancelled();
  const std::shared_ptr<VoiceDecoder> decoder = resolveDecoder();
  const std::string context = VoiceASRPrompt::context(request.hotwords, request.precedingContext);
  const std::int64_t budget = VoiceASRPrompt::maxTokens(static_cast<std::int64_t>(samples.size()), 16000);
  const auto started = runtime::SteadyClock::shared().now();
  const auto id = static_cast<unsigned long long>(request.requestID);
  voiceLog().notice("local transcribe start id=%llu clipMs=%ld hotwords=%ld contextChars=%ld maxTokens=%ld", id,
                    whole(request.clip.duration().count()), whole(static_cast<std::int64_t>(request.hotwords.size())),
                    whole(static_cast<std::int64_t>(platform::graphemeCount(context))), whole(budget));
  std::string text;
  try {
    text = decoder->decode(samples, context, budget, repetitionPenalty, stop);
  } catch (const VoiceDecoderError&) {
    voiceLog().error("local transcribe failed id=%llu reason=loadFailed", id);
    throw VoiceError::backendFailed("loadFailed");
  } catch (const std::exception& error) {
    // A decoder may throw because it was stopped, so a requested stop is reported as a
    // cancellation and not as a decoding failure.
    if (stop.stop_requested()) throw VoiceError::cancelled();
    voiceLog().error("local transcribe failed id=%llu reason=decodeFailed error=%{public}s", id, error.what());
    throw VoiceError::backendFailed("decodeFailed");
  }
  // Text that arrives after a stop request is discarded, and the idle timer is not restarted.
  if (stop.stop_requested()) throw VoiceError::cancelled();
  voiceLog().notice("local transcribe done id=%llu chars=%ld durationMs=%ld", id,
                    whole(static_cast<std::int64_t>(platform::graphemeCount(text))),
                    whole(BrevantoLog::milliseconds(runtime::SteadyClock::shared().now() - started)));
  {
    // Must precede arming the timer, which compares against this time when it wakes.
    const std::lock_guard lock(mutex_);
    lastUsed_ = clock_.now();
  }
  armIdleUnload();
  return text;
}

void LocalVoiceTranscriber::armIdleUnload() {
  // Moved out under the lock but dropped after it: the old timer may itself be waiting for the
  // mutex in unloadIfIdle.
  runtime::Task<void> previous;
  {
    const std::lock_guard lock(mutex_);
    previous = std::move(idleTask_);
  }
  previous = {};  // cancels the pending timer and waits for it
  auto timer = runtime::spawn([this](std::stop_token stop) {
    if (!clock_.sleepFor(idleUnload_, stop)) return;
    unloadIfIdle();
  });
  runtime::Task<void> stale;  // a timer another success armed meanwhile, ended outside the lock
  const std::lock_guard lock(mutex_);
  stale = std::move(idleTask_);
  idleTask_ = std::move(timer);
}

void LocalVoiceTranscriber::unloadIfIdle() {
  {
    const std::lock_guard lock(mutex_);
    // With a limit of 300 s and last use at 100 s, a timer waking at 400 s unloads; had another
    // success been recorded at 250 s, only 150 s would have passed and the decoder stays.
    if (!decoder_ || !lastUsed_ || clock_.now() - *lastUsed_ < idleUnload_) return;
  }
  voiceLog().notice("local weights unloaded reason=idle model=%{public}s", modelID_.c_str());
  unload();
}

void LocalVoiceTranscriber::unload() {
  // Both are taken under the lock and released after it. A timer that waited for its own handle
  // would never finish, hence the thread check below.
  runtime::Task<void> timer;
  std::shared_ptr<VoiceDecoder> decoder;
  {
    const std::lock_guard lock(mutex_);
    // The timer calling in stays in place for the destructor to wait for.
    if (!idleTask_.isCurrentThread()) timer = std::move(idleTask_);
    lastUsed_.reset();
    decoder = std::move(decoder_);
  }
  timer = {};
  if (decoder) decoder->unload();
}

}  // namespace brevanto::llm
