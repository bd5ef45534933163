#pragma once

// Fakes and helpers shared by the dictation session's tests: scripted
// transcribers and polishers whose calls the test can hold and release, clips
// whose chunks are recognisable, and an event recorder on a main loop.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/voice/VoiceSession.h"
#include "platform/runtime/Continuation.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto::voicetest {

constexpr std::int64_t kFramesPerSecond = 16000;

// A clip of `chunkCount` chunks (1 to 3) whose cuts fall at 958,400 and
// 1,916,800 frames. Chunk i holds one marker sample of (i + 1) / 10 unless
// it is listed as silent; everything else is zero.
inline VoiceClip markedClip(int chunkCount, const std::vector<int>& silent = {}) {
  const std::int64_t frames = chunkCount == 1 ? 2 * kFramesPerSecond : chunkCount == 2 ? 1'040'000 : 1'998'400;
  std::vector<float> samples(static_cast<std::size_t>(frames), 0.0F);
  const std::int64_t markers[] = {1'000, 1'000'000, 1'950'000};
  for (int i = 0; i < chunkCount; ++i) {
    if (std::find(silent.begin(), silent.end(), i) != silent.end()) continue;
    samples[static_cast<std::size_t>(markers[i])] = static_cast<float>(i + 1) / 10.0F;
  }
  return VoiceClip(std::move(samples));
}

// The chunk index a marked clip's piece stands for; -1 when it is silent.
inline int chunkIndexOf(const VoiceClip& clip) {
  float peak = 0.0F;
  for (const float x : clip.samples()) peak = std::max(peak, x);
  return peak == 0.0F ? -1 : static_cast<int>(std::lround(peak * 10.0F)) - 1;
}

using Answer = std::variant<std::string, VoiceError>;

// A transcriber whose answers come from a function of the chunk index, or,
// when the script says so, are held until the test releases them.
class FakeTranscriber : public VoiceTranscriber {
 public:
  using Script = std::function<Answer(int chunk, const VoiceRequest&)>;

  FakeTranscriber(LLMBackendID backend, Script script) : backend_(backend), script_(std::move(script)) {}

  // Every call waits for release(chunk) before it answers.
  void holdCalls() { holding_ = true; }
  void release(int chunk, Answer answer) {
    runtime::Continuation<Answer> gate;
    {
      std::lock_guard lock(mutex_);
      gate = gates_[chunk];
    }
    gate.resume(std::move(answer));
  }
  // Waits (real time, as a guard) until `count` calls have started.
  bool waitForCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
  }
  std::vector<int> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<VoiceRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  LLMBackendID id() const override { return backend_; }
  std::string transcribe(const VoiceRequest& request, std::stop_token stop) override {
    const int chunk = chunkIndexOf(request.clip);
    runtime::Continuation<Answer> gate;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(chunk);
      requests_.push_back(request);
      if (!gates_.contains(chunk)) gates_.emplace(chunk, runtime::Continuation<Answer>());
      gate = gates_[chunk];
    }
    changed_.notify_all();
    Answer answer;
    if (holding_) {
      std::optional<Answer> released = gate.wait(stop);
      if (!released) throw VoiceError::cancelled();
      answer = std::move(*released);
      std::lock_guard lock(mutex_);
      gates_.erase(chunk);
    } else {
      answer = script_(chunk, request);
    }
    {
      std::lock_guard lock(mutex_);
      ++answered_;
    }
    changed_.notify_all();
    if (auto* error = std::get_if<VoiceError>(&answer)) throw *error;
    return std::get<std::string>(answer);
  }
  // Waits (real time) until `count` calls have answered, then a little
  // longer, so that their reports are in before the next answer.
  bool waitForAnswers(std::size_t count) {
    std::unique_lock lock(mutex_);
    const bool done = changed_.wait_for(lock, std::chrono::seconds(10), [&] { return answered_ >= count; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done;
  }

 private:
  LLMBackendID backend_;
  std::size_t answered_ = 0;
  Script script_;
  std::atomic<bool> holding_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> calls_;
  std::vector<VoiceRequest> requests_;
  std::map<int, runtime::Continuation<Answer>> gates_;
};

// Texts per chunk; chunks without an entry answer "".
inline FakeTranscriber::Script texts(std::map<int, Answer> answers) {
  return [answers = std::move(answers)](int chunk, const VoiceRequest&) -> Answer {
    const auto it = answers.find(chunk);
    return it == answers.end() ? Answer(std::string()) : it->second;
  };
}

// A polisher answering from a function of the transcript; an answer of
// "<hang>" waits until it is cancelled, one that begins with "<1s>" answers
// the rest after a second on `clock`.
class FakePolisher : public VoicePolisher {
 public:
  explicit FakePolisher(std::function<Answer(const std::string&)> script, const runtime::Clock* clock = nullptr)
      : script_(std::move(script)), clock_(clock) {}
  std::string polish(const VoicePolishRequest& request, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    Answer answer = script_(request.transcript);
    if (auto* error = std::get_if<VoiceError>(&answer)) throw *error;
    if (std::get<std::string>(answer) == "<hang>") {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      throw VoiceError::cancelled();
    }
    if (std::get<std::string>(answer).starts_with("<1s>")) {
      if (!clock_->sleepFor(std::chrono::seconds(1), stop)) throw VoiceError::cancelled();
      return std::get<std::string>(answer).substr(4);
    }
    return std::get<std::string>(answer);
  }
  std::vector<VoicePolishRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::function<Answer(const std::string&)> script_;
  const runtime::Clock* clock_;
  mutable std::mutex mutex_;
  std::vector<VoicePolishRequest> requests_;
};

// The session's events as they reach a subscriber on a main loop run by the
// test thread.
class EventRecorder {
 public:
  explicit EventRecorder(runtime::EventStream<VoiceSessionEvent> stream) : stream_(std::move(stream)) {
    stream_.listen(loop_, [this](VoiceSessionEvent event) { events_.push_back(std::move(event)); },
                   [this] { finished_ = true; });
  }
  // Runs the loop until `count` events have come; false when they do not.
  bool waitForCount(std::size_t count) {
    return loop_.runUntil([&] { return events_.size() >= count; }, std::chrono::seconds(10));
  }
  // Until an event of the turn with an end stage has come.
  bool waitForEnd(std::uint64_t id) {
    return loop_.runUntil([&] { return endOf(id) != nullptr; }, std::chrono::seconds(10));
  }
  const VoiceSessionEvent* endOf(std::uint64_t id) const {
    for (const VoiceSessionEvent& e : events_) {
      if (e.requestID == id && (e.stage == VoiceStage::inserted || e.stage == VoiceStage::cancelled ||
                                e.stage == VoiceStage::failed)) {
        return &e;
      }
    }
    return nullptr;
  }
  void drain() { loop_.runUntilIdle(); }
  bool finished() {
    drain();
    return finished_;
  }
  const std::vector<VoiceSessionEvent>& events() const { return events_; }
  // "id:stage" for each event.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const VoiceSessionEvent& e : events_) out.push_back(std::to_string(e.requestID) + ":" + std::string(rawValue(e.stage)));
    return out;
  }

 private:
  runtime::MainLoop loop_;
  runtime::EventStream<VoiceSessionEvent> stream_;
  std::vector<VoiceSessionEvent> events_;
  bool finished_ = false;
};

// Waits (real time, as a guard) until exactly `count` threads sleep on the clock.
inline bool waitForSleeperCount(const runtime::ManualClock& clock, std::size_t count) {
  for (int i = 0; i < 10'000; ++i) {
    if (clock.sleeperCount() == count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

inline std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    if (line.starts_with(prefix)) out.push_back(line);
  }
  return out;
}

}  // namespace brevanto::voicetest
