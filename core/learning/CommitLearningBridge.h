#pragma once

#include <memory>

#include "core/learning/LearningLoopCoordinator.h"
#include "core/learning/SendDetectionPoller.h"
#include "core/wire/CommitObserver.h"

namespace brevanto {

// The commit observer of every input session: hands commits, picks and
// accepted model corrections to the learning coordinator, starts following
// the field of a commit and wakes the poller. Main loop only.
class CommitLearningBridge final : public CommitObserver {
 public:
  CommitLearningBridge(std::shared_ptr<LearningLoopCoordinator> coordinator,
                       std::shared_ptr<SendDetectionPoller> poller,
                       std::shared_ptr<SendDetectionPollTargetRef> pollTarget);

  void didCommit(std::string_view committed, const std::vector<WordSpan>& spans,
                 const LearningSessionID& sessionID, const ContextSnapshot& snapshot) override;
  void didPick(const std::vector<WordSpan>& pieces, const LearningSessionID& sessionID,
               const ContextSnapshot& snapshot) override;
  void didAcceptCorrections(const std::vector<AcceptedCorrection>& corrections,
                            const LearningSessionID& sessionID, const ContextSnapshot& snapshot) override;
  void sessionDidEnd(const LearningSessionID& sessionID) override;

 private:
  std::shared_ptr<LearningLoopCoordinator> coordinator_;
  std::shared_ptr<SendDetectionPoller> poller_;
  std::shared_ptr<SendDetectionPollTargetRef> pollTarget_;
};

}  // namespace brevanto
