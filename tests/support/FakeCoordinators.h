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

class FakeCorrectionCoordinator : public CorrectionCoordinator {
 public:
  explicit FakeCorrectionCoordinator(
      std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>());

  runtime::EventStream<CorrectionEvent> subscribe(std::uint64_t ticket) override;
  void onCompositionChanged(CompositionSnapshot snapshot) override;
  void cancelPending() override;

  const std::shared_ptr<Transcript>& transcript() const noexcept { return transcript_; }
  std::vector<CompositionSnapshot> snapshots() const;
  // The request number of the last snapshot; 0 before the first.
  std::uint64_t lastRequestID() const;
  std::uint64_t subscriberTicket() const { return source_.subscriberTicket(); }
  std::size_t cancelCount() const;

  // Into the current subscriber's stream; false when nobody listens.
  bool emit(CorrectionEvent event);
  // A partial event (outcome `corrected`) carrying the clause texts.
  bool emitPartial(std::uint64_t requestID, std::map<std::int64_t, std::string> clauseTexts,
                   LLMBackendID backend = LLMBackendID::mlx);
  bool emitFinal(std::uint64_t requestID, CorrectionOutcome outcome,
                 std::map<std::int64_t, std::string> clauseTexts = {},
                 LLMBackendID backend = LLMBackendID::mlx);
  // Finishes the current subscriber's stream.
  void finish() { source_.finish(); }

 private:
  std::shared_ptr<Transcript> transcript_;
  runtime::EventStreamSource<CorrectionEvent> source_;
  mutable std::mutex mutex_;
  std::vector<CompositionSnapshot> snapshots_;
  std::size_t cancels_ = 0;
};

class FakePolishCoordinator : public PolishCoordinator {
 public:
  explicit FakePolishCoordinator(
      std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>());

  runtime::EventStream<PolishEvent> subscribe(std::uint64_t ticket) override;
  void onRankSettled(PolishSnapshot snapshot) override;
  void cancelPending() override;

  const std::shared_ptr<Transcript>& transcript() const noexcept { return transcript_; }
  std::vector<PolishSnapshot> snapshots() const;
  std::uint64_t lastRequestID() const;
  std::uint64_t subscriberTicket() const { return source_.subscriberTicket(); }
  std::size_t cancelCount() const;

  bool emit(PolishEvent event);
  // `polished` absent makes a declined answer unless an outcome is given.
  bool emitPolish(std::uint64_t requestID, std::optional<std::string> polished,
                  std::optional<PolishOutcome> outcome = std::nullopt,
                  std::string styleID = "default", LLMBackendID backend = LLMBackendID::mlx);
  void finish() { source_.finish(); }

 private:
  std::shared_ptr<Transcript> transcript_;
  runtime::EventStreamSource<PolishEvent> source_;
  mutable std::mutex mutex_;
  std::vector<PolishSnapshot> snapshots_;
  std::size_t cancels_ = 0;
};

class FakeCompletionCoordinator : public CompletionCoordinator {
 public:
  explicit FakeCompletionCoordinator(
      std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>());

  runtime::EventStream<CompletionEvent> subscribe(std::uint64_t ticket) override;
  void onRankSettled(CompletionSnapshot snapshot) override;
  void cancelPending() override;

  const std::shared_ptr<Transcript>& transcript() const noexcept { return transcript_; }
  std::vector<CompletionSnapshot> snapshots() const;
  std::uint64_t lastRequestID() const;
  std::uint64_t subscriberTicket() const { return source_.subscriberTicket(); }
  std::size_t cancelCount() const;

  bool emit(CompletionEvent event);
  // `completion` absent makes a declined answer unless an outcome is given.
  bool emitCompletion(std::uint64_t requestID, std::optional<std::string> completion,
                      std::optional<CompletionOutcome> outcome = std::nullopt,
                      LLMBackendID backend = LLMBackendID::mlx);
  void finish() { source_.finish(); }

 private:
  std::shared_ptr<Transcript> transcript_;
  runtime::EventStreamSource<CompletionEvent> source_;
  mutable std::mutex mutex_;
  std::vector<CompletionSnapshot> snapshots_;
  std::size_t cancels_ = 0;
};

}  // namespace brevanto::testing
