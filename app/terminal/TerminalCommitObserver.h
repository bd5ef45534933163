#pragma once

// What the user committed in the terminal, as short lines for the
// transcript ("didCommit 你好 [你好/nihc]"), each call then handed on to
// the learning loop's observer when there is one. Main loop only.

#include <memory>
#include <string>
#include <vector>

#include "core/wire/CommitObserver.h"

namespace brevanto::terminal {

class TerminalCommitObserver final : public CommitObserver {
 public:
  explicit TerminalCommitObserver(std::shared_ptr<CommitObserver> learning = nullptr)
      : learning_(std::move(learning)) {}

  void didCommit(std::string_view committed, const std::vector<WordSpan>& spans,
                 const LearningSessionID& sessionID, const ContextSnapshot& snapshot) override;
  void didPick(const std::vector<WordSpan>& pieces, const LearningSessionID& sessionID,
               const ContextSnapshot& snapshot) override;
  void didAcceptCorrections(const std::vector<AcceptedCorrection>& corrections,
                            const LearningSessionID& sessionID,
                            const ContextSnapshot& snapshot) override;
  void sessionDidEnd(const LearningSessionID& sessionID) override;

  // The calls since the last take, one line each.
  std::vector<std::string> takeCalls();

 private:
  std::shared_ptr<CommitObserver> learning_;
  std::vector<std::string> calls_;
};

}  // namespace brevanto::terminal
