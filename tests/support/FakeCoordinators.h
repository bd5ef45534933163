#pragma once

// Scripted model coordinators for session tests. Each records every call as
// a transcript line and keeps the snapshots it was handed; a test makes it
// stream events on demand. Subscriptions follow the ticket rule through the
// runtime's event streams: a larger ticket replaces (and finishes) the
// previous stream, any other ticket gets a finished stream. Safe to call
// from any thread.
//
// Line formats:
//   correction.subscribe ticket=N [refused]
//   correction.onCompositionChanged id=N composition=N hanzi=N
//       clauses=[KEYS:TEXT|...] overrides={I:TEXT,...} ended=true|false
//       preceding=TEXT painted=BEFORE|AFTER          (one line)
//   correction.cancelPending
//   polish.subscribe ticket=N [refused]
//   polish.onRankSettled id=N text=TEXT hanzi=N preceding=TEXT following=TEXT
//   polish.cancelPending
//   completion.subscribe ticket=N [refused]
//   completion.onRankSettled id=N text=TEXT hanzi=N preceding=TEXT
//   completion.cancelPending

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/llm/CompletionCoordinator.h"
#include "core/llm/CorrectionCoordinator.h"
#include "core/llm/PolishCoordinator.h"
#include "platform/runtime/EventStream.h"
#include "tests/support/HostFakes.h"

namespace brevanto::testing {

// What every scripted coordinator shares: the subscription, the transcript,
// the kept snapshots and the cancellations. `Interface` is the coordinator
// contract; the derived fake receives its snapshots and hands each to
// record() with its transcript line.
template <typename Interface, typename Snapshot, typename Event>
class ScriptedCoordinator : public Interface {
 public:
  runtime::EventStream<Event> subscribe(std::uint64_t ticket) override {
    std::lock_guard lock(mutex_);
    std::string line = name_ + ".subscribe ticket=" + std::to_string(ticket);
    if (ticket <= source_.subscriberTicket()) line += " refused";
    transcript_->add(line);
    return source_.subscribe(ticket);
  }
  void cancelPending() override {
    std::lock_guard lock(mutex_);
    transcript_->add(name_ + ".cancelPending");
    ++cancels_;
  }

  const std::shared_ptr<Transcript>& transcript() const noexcept { return transcript_; }
  std::vector<Snapshot> snapshots() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
  }
  // The request number of the last snapshot; 0 before the first.
  std::uint64_t lastRequestID() const {
    std::lock_guard lock(mutex_);
    return snapshots_.empty() ? 0 : snapshots_.back().requestID;
  }
  std::uint64_t subscriberTicket() const { return source_.subscriberTicket(); }
  std::size_t cancelCount() const {
    std::lock_guard lock(mutex_);
    return cancels_;
  }

  // Into the current subscriber's stream; false when nobody listens.
  bool emit(Event event) { return source_.yield(std::move(event)); }
  // Finishes the current subscriber's stream.
  void finish() { source_.finish(); }

 protected:
  ScriptedCoordinator(std::string name, std::shared_ptr<Transcript> transcript)
      : name_(std::move(name)), transcript_(std::move(transcript)) {}

  // `line` follows "<name>.".
  void record(const std::string& line, Snapshot snapshot) {
    std::lock_guard lock(mutex_);
    transcript_->add(name_ + "." + line);
    snapshots_.push_back(std::move(snapshot));
  }

 private:
  const std::string name_;
  std::shared_ptr<Transcript> transcript_;
  runtime::EventStreamSource<Event> source_;
  mutable std::mutex mutex_;
  std::vector<Snapshot> snapshots_;
  std::size_t cancels_ = 0;
};

class FakeCorrectionCoordinator
    : public ScriptedCoordinator<CorrectionCoordinator, CompositionSnapshot, CorrectionEvent> {
 public:
  explicit FakeCorrectionCoordinator(
      std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>());

  void onCompositionChanged(CompositionSnapshot snapshot) override;

  // A partial event (outcome `corrected`) carrying the clause texts.
  bool emitPartial(std::uint64_t requestID, std::map<std::int64_t, std::string> clauseTexts,
                   LLMBackendID backend = LLMBackendID::mlx);
  bool emitFinal(std::uint64_t requestID, CorrectionOutcome outcome,
                 std::map<std::int64_t, std::string> clauseTexts = {},
                 LLMBackendID backend = LLMBackendID::mlx);
};

class FakePolishCoordinator : public ScriptedCoordinator<PolishCoordinator, PolishSnapshot, PolishEvent> {
 public:
  explicit FakePolishCoordinator(
      std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>());

  void onRankSettled(PolishSnapshot snapshot) override;

  // `polished` absent makes a declined answer unless an outcome is given.
  bool emitPolish(std::uint64_t requestID, std::optional<std::string> polished,
                  std::optional<PolishOutcome> outcome = std::nullopt,
                  std::string styleID = "default", LLMBackendID backend = LLMBackendID::mlx);
};

class FakeCompletionCoordinator
    : public ScriptedCoordinator<CompletionCoordinator, CompletionSnapshot, CompletionEvent> {
 public:
  explicit FakeCompletionCoordinator(
      std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>());

  void onRankSettled(CompletionSnapshot snapshot) override;

  // `completion` absent makes a declined answer unless an outcome is given.
  bool emitCompletion(std::uint64_t requestID, std::optional<std::string> completion,
                      std::optional<CompletionOutcome> outcome = std::nullopt,
                      LLMBackendID backend = LLMBackendID::mlx);
};

}  // namespace brevanto::testing
