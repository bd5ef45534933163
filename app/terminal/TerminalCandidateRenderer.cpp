/*
 * Holds the latest candidate model and patches single rows of it as answers arrive. Hiding only
 * clears the visible flag, so later updates still reach the kept model, while updates before the
 * first show are dropped. The row callback runs in either case.
 */
#include "app/terminal/TerminalCandidateRenderer.h"

namespace brevanto::terminal {

void TerminalCandidateRenderer::show(const CandidateBarModel& model, const Rect& caret) {
  static_cast<void>(caret);
  model_ = model;
  visible_ = true;
}

void TerminalCandidateRenderer::updateSlot1(const Slot1State& state) {
  if (model_) model_->slot1 = state;
  rowUpdated();
}

void TerminalCandidateRenderer::updatePolish(const PolishRowState& state) {
  if (model_) model_->polish = state;
  rowUpdated();
}

void TerminalCandidateRenderer::updateCompletion(const CompletionRowState& state) {
  if (model_) model_->completion = state;
  rowUpdated();
}

void TerminalCandidateRenderer::flashLanguageMode(InputLanguageMode mode, const Rect& caret) {
  static_cast<void>(caret);
  // A second flash before takeFlash() replaces the first.
  flash_ = mode;
}

void TerminalCandidateRenderer::moveHighlight(std::int64_t entry) {
  if (model_) model_->highlighted = entry;
}

std::optional<InputLanguageMode> TerminalCandidateRenderer::takeFlash() {
  // Copied out before the reset, so each flash is reported once.
  std::optional<InputLanguageMode> out = flash_;
  flash_.reset();
  return out;
}

}  // namespace brevanto::terminal
