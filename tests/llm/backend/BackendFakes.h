/*
 * Lets tests script a system model and a local model manager in memory. A session made by
 * makeSession() passes its prompts to the model's answer(), which records the call, takes the
 * front of the answer queue and either returns the scripted value or throws GenerationError. The
 * model and its sessions share one mutex and one condition variable, so calls may come from
 * several threads. Tests queue answers before the calls that need them, because a call does not
 * wait for one to be queued. Sessions keep a reference to the model, which must outlive them.
 */
#pragma once

// Scriptable stand-ins for the operating system's model and the local model
// manager.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "llm/models/MLXModelManaging.h"
#include "platform/SystemLanguageModel.h"

namespace brevanto::llm::testing {

// Answers come from a queue; with the queue empty a call fails. A held
// answer waits (ignoring cancellation, like a slow model) until release().
class FakeSystemLanguageModel final : public platform::SystemLanguageModel {
 public:
  // The kind decides which field is read: content for a call with a schema, text for a plain one.
  // The default kind is failure, and answer() relies on that when nothing is queued.
  struct Answer {
    enum class Kind { content, text, rateLimited, failure };
    Kind kind = Kind::failure;
    platform::GeneratedContent content;
    std::string text;
    bool held = false;

    static Answer guided(platform::GeneratedContent value, bool held = false) {
      return {Kind::content, std::move(value), {}, held};
    }
    static Answer plain(std::string value, bool held = false) { return {Kind::text, {}, std::move(value), held}; }
    static Answer refusedForRateLimit() { return {Kind::rateLimited, {}, {}, false}; }
  };

  struct Call {
    std::string instructions;
    std::string prompt;
    std::optional<platform::GenerationSchema> schema;
    bool includeSchemaInPrompt = false;
    platform::GenerationOptions options;
  };

  // Once other threads are running, change this through setAvailability(), which takes the lock
  // that availability() reads under.
  platform::SystemModelAvailability state = platform::SystemModelAvailability::ready();

  platform::SystemModelAvailability availability() override {
    std::lock_guard lock(mutex_);
    return state;
  }
  void setAvailability(platform::SystemModelAvailability value) {
    std::lock_guard lock(mutex_);
    state = value;
  }
  void queue(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  // Lets every held answer go.
  void release() {
    std::lock_guard lock(mutex_);
    // Stays set for the life of the fake, so a held answer taken after this point does not wait
    // either.
    released_ = true;
    changed_.notify_all();
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int sessionsMade() const {
    std::lock_guard lock(mutex_);
    return sessions_;
  }
  int prewarms() const {
    std::lock_guard lock(mutex_);
    return prewarms_;
  }
  // The highest number of calls that were inside answer() together. A held call counts for as long
  // as it waits.
  int maxInFlight() const {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
  }
  // Waits (real time, a guard) until `count` calls have arrived.
  bool waitForCalls(std::size_t count) const {
    std::unique_lock lock(mutex_);
    // False after ten seconds without enough calls. It counts calls since construction, finished
    // or not, rather than those in flight.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= count; });
  }

  // Defined below FakeSession, since make_unique needs the complete type.
  std::unique_ptr<platform::LanguageModelSession> makeSession(std::string instructions) override;

 private:
  friend class FakeSession;
  platform::GeneratedContent answer(Call call, bool guided, std::string& text);

  mutable std::mutex mutex_;
  // Serves two waits, for calls to arrive and for release(), so notifiers use notify_all.
  mutable std::condition_variable changed_;
  std::deque<Answer> answers_;
  std::vector<Call> calls_;
  bool released_ = false;
  int sessions_ = 0;
  int prewarms_ = 0;
  int inFlight_ = 0;
  int maxInFlight_ = 0;
};

class FakeSession final : public platform::LanguageModelSession {
 public:
  FakeSession(FakeSystemLanguageModel& model, std::string instructions)
      : model_(model), instructions_(std::move(instructions)) {}
  void prewarm() override {
    std::lock_guard lock(model_.mutex_);
    ++model_.prewarms_;
  }
  std::string respond(std::string_view prompt, const platform::GenerationOptions& options,
                      std::stop_token) override {
    std::string text;
    // The text comes back through the last argument; the returned content is empty here and is
    // dropped.
    model_.answer({instructions_, std::string(prompt), std::nullopt, false, options}, false, text);
    return text;
  }
  platform::GeneratedContent respond(std::string_view prompt, const platform::GenerationSchema& schema,
                                     bool includeSchemaInPrompt, const platform::GenerationOptions& options,
                                     std::stop_token) override {
    std::string text;
    return model_.answer({instructions_, std::string(prompt), schema, includeSchemaInPrompt, options}, true, text);
  }

 private:
  FakeSystemLanguageModel& model_;
  std::string instructions_;
};

inline std::unique_ptr<platform::LanguageModelSession> FakeSystemLanguageModel::makeSession(std::string instructions) {
  {
    std::lock_guard lock(mutex_);
    ++sessions_;
  }
  return std::make_unique<FakeSession>(*this, std::move(instructions));
}

inline platform::GeneratedContent FakeSystemLanguageModel::answer(Call call, bool guided, std::string& text) {
  std::unique_lock lock(mutex_);
  calls_.push_back(std::move(call));
  ++inFlight_;
  maxInFlight_ = std::max(maxInFlight_, inFlight_);
  // Sent before a possible hold, so waitForCalls() can see a call that is still waiting for
  // release().
  changed_.notify_all();
  Answer answer;
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  // Waiting gives up the mutex, so a second call can enter meanwhile: two held calls bring
  // maxInFlight_ to 2.
  if (answer.held) changed_.wait(lock, [&] { return released_; });
  // Lowered before the switch because several branches throw and would leave the count raised.
  --inFlight_;
  switch (answer.kind) {
    case Answer::Kind::content:
      if (guided) return answer.content;
      // A plain call that draws guided content ends in the throw below, and the answer is used up
      // all the same.
      break;
    case Answer::Kind::text:
      if (!guided) {
        text = answer.text;
        return {};
      }
      break;
    case Answer::Kind::rateLimited: throw platform::GenerationError(platform::GenerationError::Kind::rateLimited);
    case Answer::Kind::failure: break;
  }
  throw platform::GenerationError(platform::GenerationError::Kind::other);
}

// Gives fixed replies. Usability and probe are set independently, so with the default probe even a
// usable manager reports that it needs a download.
class FakeModelManager final : public MLXModelManaging {
 public:
  FakeModelManager(std::string id, bool usable, LLMProviderAvailability probe = LLMProviderAvailability::needsDownload(0))
      : id_(std::move(id)), usable_(usable), probe_(std::move(probe)) {}
  bool isUsable() override { return usable_; }
  std::string modelID() const override { return id_; }
  LLMProviderAvailability availabilityProbe() override { return probe_; }

 private:
  std::string id_;
  bool usable_;
  LLMProviderAvailability probe_;
};

}  // namespace brevanto::llm::testing
