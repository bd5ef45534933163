#pragma once

// Receives what the user committed (the learning loop, through the host's
// commit bridge). Called on the main thread only; held weakly, so a missing
// observer simply hears nothing.

#include <string_view>
#include <vector>

#include "core/context/ContextSnapshot.h"
#include "core/engine/CandidateTypes.h"
#include "core/wire/AcceptedCorrection.h"
#include "core/wire/LearningSessionID.h"

namespace brevanto {

class CommitObserver {
 public:
  virtual ~CommitObserver() = default;

  // Text went into the field; `spans` are the words it was built from.
  virtual void didCommit(std::string_view committed, const std::vector<WordSpan>& spans,
                         const LearningSessionID& sessionID, const ContextSnapshot& snapshot) = 0;
  // The user picked these words explicitly from the candidate list.
  virtual void didPick(const std::vector<WordSpan>& pieces, const LearningSessionID& sessionID,
                       const ContextSnapshot& snapshot) {
    static_cast<void>(pieces);
    static_cast<void>(sessionID);
    static_cast<void>(snapshot);
  }
  // The committed text contained these model corrections.
  virtual void didAcceptCorrections(const std::vector<AcceptedCorrection>& corrections,
                                    const LearningSessionID& sessionID,
                                    const ContextSnapshot& snapshot) {
    static_cast<void>(corrections);
    static_cast<void>(sessionID);
    static_cast<void>(snapshot);
  }
  // The session was closed; nothing more comes from it.
  virtual void sessionDidEnd(const LearningSessionID& sessionID) = 0;

 protected:
  CommitObserver() = default;
  CommitObserver(const CommitObserver&) = default;
  CommitObserver& operator=(const CommitObserver&) = default;
};

}  // namespace brevanto
