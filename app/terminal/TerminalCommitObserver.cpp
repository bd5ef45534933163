/*
 * Records every observer call as one line of text, then forwards the same arguments to the
 * learning observer if there is one. The lines pile up in call order until takeCalls() hands them
 * over and starts an empty list.
 */
#include "app/terminal/TerminalCommitObserver.h"

namespace brevanto::terminal {
namespace {

// "[你好/nihc 我的/wode]"; an English word has no code.
std::string describe(const std::vector<WordSpan>& spans) {
  // No spans gives "[]". The separating space goes before every span but the first, and the slash
  // appears only with a code: 你好 with nihc followed by a codeless "ok" gives "[你好/nihc ok]".
  std::string out = "[";
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) out += ' ';
    out += spans[i].word;
    if (!spans[i].code.empty()) out += "/" + spans[i].code;
  }
  return out + "]";
}

}  // namespace

void TerminalCommitObserver::didCommit(std::string_view committed,
                                       const std::vector<WordSpan>& spans,
                                       const LearningSessionID& sessionID,
                                       const ContextSnapshot& snapshot) {
  calls_.push_back("didCommit " + std::string(committed) + " " + describe(spans));
  // Forwarded after the line is recorded, so the transcript keeps this call ahead of any that the
  // learning observer might cause.
  if (learning_) learning_->didCommit(committed, spans, sessionID, snapshot);
}

void TerminalCommitObserver::didPick(const std::vector<WordSpan>& pieces,
                                     const LearningSessionID& sessionID,
                                     const ContextSnapshot& snapshot) {
  calls_.push_back("didPick " + describe(pieces));
  if (learning_) learning_->didPick(pieces, sessionID, snapshot);
}

void TerminalCommitObserver::didAcceptCorrections(
    const std::vector<AcceptedCorrection>& corrections, const LearningSessionID& sessionID,
    const ContextSnapshot& snapshot) {
  std::string line = "didAcceptCorrections";
  // Each correction reads as the engine's text, ">", then the accepted text. An empty list leaves
  // the bare call name.
  for (const AcceptedCorrection& c : corrections) line += " " + c.engineText + ">" + c.acceptedText;
  calls_.push_back(std::move(line));
  if (learning_) learning_->didAcceptCorrections(corrections, sessionID, snapshot);
}

void TerminalCommitObserver::sessionDidEnd(const LearningSessionID& sessionID) {
  calls_.push_back("sessionDidEnd");
  if (learning_) learning_->sessionDidEnd(sessionID);
}

std::vector<std::string> TerminalCommitObserver::takeCalls() {
  std::vector<std::string> out;
  // The swap hands over the lines without copying them and leaves the member empty, so a second
  // take with no calls in between returns nothing.
  out.swap(calls_);
  return out;
}

}  // namespace brevanto::terminal
