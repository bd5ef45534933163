/*
 * Replaces the microphone, the text field and the on-screen badge with objects that a test sets up
 * through public fields and reads back afterwards. The recorder yields a constant signal of a
 * chosen length, the inserter replies through the callbacks it is given, and the badge keeps a log
 * of its calls as text. Only the inserter takes a lock, around its held reply and its list of
 * inserted texts.
 */
#pragma once

// Stand-ins for the voice input service's recorder, inserter and badge.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/voice/VoiceInputService.h"

namespace brevanto::voicefakes {

class FakeRecorder final : public VoiceRecorder {
 public:
  void start(bool) override {
    // Counted before the throw, so `starts` includes attempts that failed.
    ++starts;
    if (failWith) throw *failWith;
    recording = true;
  }
  VoiceClip stop() override { return VoiceAudio::clip(teardown()); }
  std::vector<float> teardown() override {
    // Stopping while idle gives an empty clip, and a second stop does not return the audio again.
    if (!recording) return {};
    recording = false;
    return std::vector<float>(static_cast<std::size_t>(samples), 0.1F);
  }
  bool isRecording() const override { return recording; }
  std::optional<VoiceInputDevice> activeInput() const override { return device; }

  int starts = 0;
  bool recording = false;
  // Two seconds at 16 kHz.
  std::int64_t samples = 32000;
  std::optional<VoiceError> failWith;
  std::optional<VoiceInputDevice> device;
};

// Answers at once, or holds the prepare until the test lets it go.
class FakeInserter final : public VoiceTextInsertion {
 public:
  void prepare(std::function<void(VoiceInsertTarget)> reply) override {
    std::lock_guard lock(mutex);
    if (hold) {
      held = std::move(reply);
      return;
    }
    // This reply runs with the mutex held, so the callback must not call back into the inserter.
    reply(target);
  }
  void insert(std::string text, platform::AccessibleElementRef, std::function<void(VoiceInsertOutcome)> reply) override {
    {
      std::lock_guard lock(mutex);
      inserted.push_back(text);
    }
    // The text is recorded before the reply, so a test that sees the outcome also finds the text.
    reply(outcome);
  }
  // Call this only once a prepare is being held; invoking an empty std::function throws. Later
  // prepares are answered at once, with `target` as it stands then.
  void letGo() {
    std::function<void(VoiceInsertTarget)> reply;
    {
      std::lock_guard lock(mutex);
      hold = false;
      reply = std::move(held);
    }
    reply(target);
  }

  std::mutex mutex;
  bool hold = false;
  std::function<void(VoiceInsertTarget)> held;
  VoiceInsertTarget target;
  VoiceInsertOutcome outcome{VoiceInsertOutcome::Kind::wrote, VoiceInsertOutcome::Route::accessibility};
  std::vector<std::string> inserted;
};

class FakeBadge final : public VoiceHintBadge {
 public:
  void show(const std::string& text, const Rect&) override { lines.push_back("show " + text); }
  void flash(const std::string& text, const Rect&, std::chrono::milliseconds duration) override {
    // The duration is part of the line, so tests compare it along with the text.
    lines.push_back("flash " + text + " " + std::to_string(duration.count()));
  }
  void hide() override { lines.push_back("hide"); }
  std::string last() const { return lines.empty() ? "" : lines.back(); }
  std::vector<std::string> lines;
};

}  // namespace brevanto::voicefakes
