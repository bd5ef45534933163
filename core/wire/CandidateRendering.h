#pragma once

// The candidate window; the host implements it. Called on the main thread
// only.

#include <cstdint>

#include "core/context/Rect.h"
#include "core/wire/CandidateBarModel.h"

namespace brevanto {

class CandidateRendering {
 public:
  virtual ~CandidateRendering() = default;

  // Draws the whole model next to the caret rectangle and shows the window.
  virtual void show(const CandidateBarModel& model, const Rect& caret) = 0;
  // Replace one row only.
  virtual void updateSlot1(const Slot1State& state) = 0;
  virtual void updatePolish(const PolishRowState& state) = 0;
  virtual void updateCompletion(const CompletionRowState& state) = 0;
  // Briefly shows which language mode is now active, near the caret.
  virtual void flashLanguageMode(InputLanguageMode mode, const Rect& caret) = 0;
  virtual void moveHighlight(std::int64_t entry) = 0;
  virtual void hide() = 0;
  virtual bool isVisible() = 0;

 protected:
  CandidateRendering() = default;
  CandidateRendering(const CandidateRendering&) = default;
  CandidateRendering& operator=(const CandidateRendering&) = default;
};

}  // namespace brevanto
