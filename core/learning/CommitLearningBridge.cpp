/*
 * Passes what an input session reports on to the learning coordinator and keeps no learning state
 * itself. A commit takes two paths: its field is followed so that later edits can teach, and its
 * English words are learned directly.
 */
#include "core/learning/CommitLearningBridge.h"

#include <utility>

namespace brevanto {

CommitLearningBridge::CommitLearningBridge(std::shared_ptr<LearningLoopCoordinator> coordinator,
                                           std::shared_ptr<SendDetectionPoller> poller,
                                           std::shared_ptr<SendDetectionPollTargetRef> pollTarget)
    : coordinator_(std::move(coordinator)), poller_(std::move(poller)), pollTarget_(std::move(pollTarget)) {}

void CommitLearningBridge::didCommit(std::string_view committed, const std::vector<WordSpan>& spans,
                                     const LearningSessionID& sessionID, const ContextSnapshot& snapshot) {
  // The coordinator's methods test this too; leaving here also keeps a suppressed commit from
  // waking the poller.
  if (snapshot.suppressesLearning()) return;
  // The commit is recorded first; the English words are learned on a task.
  if (snapshot.fieldSignature) {
    coordinator_->recordCommit(committed, spans, sessionID, snapshot, pollTarget_);
    // Poked after the commit is recorded, so the field is already among the poll targets.
    poller_->poke();
  }
  // Reached without a field signature too, as these words need no field to follow.
  coordinator_->recordEnglishWords(std::string(committed), snapshot);
}

void CommitLearningBridge::didPick(const std::vector<WordSpan>& pieces, const LearningSessionID& sessionID,
                                   const ContextSnapshot& snapshot) {
  // The coordinator finds the tracked field by the snapshot's signature, not by session.
  static_cast<void>(sessionID);
  coordinator_->recordPicks(pieces, snapshot);
}

void CommitLearningBridge::didAcceptCorrections(const std::vector<AcceptedCorrection>& corrections,
                                                const LearningSessionID& sessionID,
                                                const ContextSnapshot& snapshot) {
  static_cast<void>(sessionID);
  coordinator_->recordAcceptedCorrections(corrections, snapshot);
}

// The followed field outlives the input session, so nothing is dropped here.
void CommitLearningBridge::sessionDidEnd(const LearningSessionID& sessionID) { static_cast<void>(sessionID); }

}  // namespace brevanto
