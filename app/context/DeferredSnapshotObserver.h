#pragma once

// The commit observer in front of the learning bridge where field reads are
// deferred: a session's commit, pick or accepted correction arrives with a
// snapshot of the client's text only; the focused field is read into it on
// a worker thread of its own (each read bounded by its reader's deadline),
// and the event is handed on, with the whole snapshot, on the main loop.
// Events are handed on in the order they came. Entry points on the main
// loop.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/wire/CommitObserver.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

class DeferredSnapshotObserver final : public CommitObserver {
 public:
  // Reads the field into a client-only snapshot; called on the worker.
  using Completion = std::function<ContextSnapshot(const ContextSnapshot&)>;

  // Beyond this many events in flight, further ones go on without a field
  // read (an application whose reads hang must not pile them up).
  static constexpr std::size_t maxInFlight = 16;

  DeferredSnapshotObserver(std::weak_ptr<CommitObserver> target, Completion complete,
                           runtime::MainLoop& mainLoop);
  // Stops the worker after the read in hand; what it has not handed on is
  // dropped.
  ~DeferredSnapshotObserver() override;
  DeferredSnapshotObserver(const DeferredSnapshotObserver&) = delete;
  DeferredSnapshotObserver& operator=(const DeferredSnapshotObserver&) = delete;

  void didCommit(std::string_view committed, const std::vector<WordSpan>& spans,
                 const LearningSessionID& sessionID, const ContextSnapshot& snapshot) override;
  void didPick(const std::vector<WordSpan>& pieces, const LearningSessionID& sessionID,
               const ContextSnapshot& snapshot) override;
  void didAcceptCorrections(const std::vector<AcceptedCorrection>& corrections,
                            const LearningSessionID& sessionID,
                            const ContextSnapshot& snapshot) override;
  void sessionDidEnd(const LearningSessionID& sessionID) override;
  // Runs `action` on the main loop once the events taken before it are
  // handed on, in their order.
  void afterEventsTaken(std::function<void()> action);

  // Events taken and not yet handed on.
  std::size_t inFlight() const noexcept { return shared_->inFlight.load(); }

 private:
  using Forward = std::function<void(CommitObserver&, const ContextSnapshot&)>;
  struct Shared {
    std::atomic<std::size_t> inFlight{0};
  };
  // The completed snapshot of one event; later events of the same main-loop
  // turn with the same client snapshot share it (a commit and its picks).
  struct Slot {
    ContextSnapshot snapshot;
  };

  void enqueue(const ContextSnapshot& clientOnly, bool needsRead, Forward forward);

  std::weak_ptr<CommitObserver> target_;
  Completion complete_;
  runtime::MainLoop& mainLoop_;
  std::shared_ptr<Shared> shared_;
  // Main loop only: the last event's snapshot, to share its read.
  std::optional<ContextSnapshot> lastClientOnly_;
  std::shared_ptr<Slot> lastSlot_;
  // True from an event until the main loop's next job: the same turn.
  std::shared_ptr<bool> sameTurn_;
  runtime::MainLoop worker_;
  runtime::Task<void> workerTask_;
};

}  // namespace brevanto
