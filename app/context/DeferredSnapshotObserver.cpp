#include "app/context/DeferredSnapshotObserver.h"

#include <utility>

namespace brevanto {

DeferredSnapshotObserver::DeferredSnapshotObserver(std::weak_ptr<CommitObserver> target,
                                                   Completion complete, runtime::MainLoop& mainLoop)
    : target_(std::move(target)),
      complete_(std::move(complete)),
      mainLoop_(mainLoop),
      shared_(std::make_shared<Shared>()),
      sameTurn_(std::make_shared<bool>(false)) {
  workerTask_ = runtime::spawn([this] { worker_.run(); });
}

DeferredSnapshotObserver::~DeferredSnapshotObserver() {
  worker_.stop();
  // A read waiting for the main loop (which may no longer run) sees the
  // task's stop token.
  workerTask_.cancel();
  workerTask_.join();
}

void DeferredSnapshotObserver::enqueue(const ContextSnapshot& clientOnly, bool needsRead,
                                       Forward forward) {
  shared_->inFlight.fetch_add(1);
  std::shared_ptr<Slot> slot;
  bool read = false;
  if (needsRead) {
    if (*sameTurn_ && lastSlot_ && lastClientOnly_ == clientOnly) {
      slot = lastSlot_;
    } else {
      slot = std::make_shared<Slot>(Slot{clientOnly});
      read = shared_->inFlight.load() <= maxInFlight;
      lastSlot_ = slot;
      lastClientOnly_ = clientOnly;
    }
    if (!*sameTurn_) {
      *sameTurn_ = true;
      mainLoop_.post([sameTurn = sameTurn_] { *sameTurn = false; });
    }
  } else {
    slot = std::make_shared<Slot>(Slot{clientOnly});
  }
  worker_.post([this, slot, read, forward = std::move(forward)]() mutable {
    if (read) slot->snapshot = complete_(slot->snapshot);
    mainLoop_.post(
        [target = target_, shared = shared_, slot = std::move(slot), forward = std::move(forward)] {
          shared->inFlight.fetch_sub(1);
          if (const auto observer = target.lock()) forward(*observer, slot->snapshot);
        });
  });
}

void DeferredSnapshotObserver::didCommit(std::string_view committed,
                                         const std::vector<WordSpan>& spans,
                                         const LearningSessionID& sessionID,
                                         const ContextSnapshot& snapshot) {
  enqueue(snapshot, true,
          [text = std::string(committed), spans, sessionID](CommitObserver& observer,
                                                            const ContextSnapshot& whole) {
            observer.didCommit(text, spans, sessionID, whole);
          });
}

void DeferredSnapshotObserver::didPick(const std::vector<WordSpan>& pieces,
                                       const LearningSessionID& sessionID,
                                       const ContextSnapshot& snapshot) {
  enqueue(snapshot, true,
          [pieces, sessionID](CommitObserver& observer, const ContextSnapshot& whole) {
            observer.didPick(pieces, sessionID, whole);
          });
}

void DeferredSnapshotObserver::didAcceptCorrections(
    const std::vector<AcceptedCorrection>& corrections, const LearningSessionID& sessionID,
    const ContextSnapshot& snapshot) {
  enqueue(snapshot, true,
          [corrections, sessionID](CommitObserver& observer, const ContextSnapshot& whole) {
            observer.didAcceptCorrections(corrections, sessionID, whole);
          });
}

void DeferredSnapshotObserver::afterEventsTaken(std::function<void()> action) {
  enqueue(ContextSnapshot::empty(), false,
          [action = std::move(action)](CommitObserver&, const ContextSnapshot&) { action(); });
}

void DeferredSnapshotObserver::sessionDidEnd(const LearningSessionID& sessionID) {
  enqueue(ContextSnapshot::empty(), false,
          [sessionID](CommitObserver& observer, const ContextSnapshot&) {
            observer.sessionDidEnd(sessionID);
          });
}

}  // namespace brevanto
