/*
 * Turns the candidate model into labelled rows for a weakly held surface, and keeps its own copy
 * of the model, the visibility and the badge so that all of it can be drawn again elsewhere. A
 * change is stored first and then the whole table is pushed, if visible. The auxiliary text is put
 * together separately from the badge and the page position. A shared generation counter ties each
 * delayed clearing of the badge to the text that scheduled it.
 */
#include "app/ibus/IBusCandidateRenderer.h"

#include <chrono>
#include <utility>

#include "app/panel/CandidateBarLayout.h"

namespace brevanto {
namespace {

constexpr auto kBadgeTime = std::chrono::seconds(2);

std::string smartSlotRow(const CandidateBarModel& model) {
  return std::string(CandidateBarText::smartSlotMark(model)) + CandidateBarText::smartSlot(model);
}

std::string polishRow(const PolishRowState& state) {
  return std::string(CandidateBarText::polishMark(state)) + CandidateBarText::polishSlot(state);
}

std::string completionRow(const CompletionRowState& state) {
  return std::string(CandidateBarText::completionMark(state)) + CandidateBarText::completionSlot(state);
}

}  // namespace

IBusCandidateRenderer::IBusCandidateRenderer(runtime::MainLoop& mainLoop)
    : loop_(mainLoop), badgeGeneration_(std::make_shared<std::uint64_t>(0)) {}

// Pending timers hold the counter weakly and compare it with their own generation, so none of them
// touches the renderer once it is destroyed.
IBusCandidateRenderer::~IBusCandidateRenderer() { ++*badgeGeneration_; }

std::vector<IBusCandidateSurface::Row> IBusCandidateRenderer::rows(const CandidateBarModel& model) {
  std::vector<IBusCandidateSurface::Row> out;
  const std::vector<CandidateBarModel::SlotTarget> sentences = model.sentenceRows();
  for (std::size_t r = 0; r < sentences.size(); ++r) {
    std::string text;
    switch (sentences[r].kind) {
      case CandidateBarModel::SlotTarget::Kind::recommended:
        // Until the smart slot is engaged, the recommended row shows `engineBest`.
        text = model.smartSlotEngaged() ? smartSlotRow(model) : model.engineBest;
        break;
      case CandidateBarModel::SlotTarget::Kind::polished: text = polishRow(model.polish); break;
      case CandidateBarModel::SlotTarget::Kind::completed: text = completionRow(model.completion); break;
      case CandidateBarModel::SlotTarget::Kind::engineBest:
      case CandidateBarModel::SlotTarget::Kind::word: text = model.engineBest; break;
    }
    out.push_back({std::to_string(r), std::move(text)});
  }
  const std::span<const Candidate> words = model.visibleWords();
  for (std::size_t j = 0; j < words.size(); ++j) {
    // Labels count from zero: the first sentence row is "0", and a word whose slot number is 4 is
    // labelled "3". Words follow the sentences in one list, and `highlighted` is passed on as the
    // cursor into that combined list.
    out.push_back({std::to_string(model.slotNumber(static_cast<std::int64_t>(j)) - 1), words[j].word});
  }
  return out;
}

void IBusCandidateRenderer::setSurface(const std::shared_ptr<IBusCandidateSurface>& surface) {
  // The old context is cleared first, or its table would stay up beside the new one. Setting the
  // same surface again only redraws. With a null surface the pushes do nothing, but the model is
  // kept for the next one.
  if (const auto previous = surface_.lock(); previous && previous != surface) {
    previous->hideLookupTable();
    previous->updateAuxiliaryText({});
  }
  surface_ = surface;
  if (visible_) push();
  // Pushed even when no candidates are visible, because a badge can be on show alone.
  pushAuxiliary();
}

void IBusCandidateRenderer::push() {
  const auto surface = surface_.lock();
  if (!surface || !model_) return;
  surface->updateLookupTable(rows(*model_), model_->highlighted);
}

void IBusCandidateRenderer::pushAuxiliary() {
  const auto surface = surface_.lock();
  if (!surface) return;
  std::string text = badge_;
  // `page` counts from zero: page 1 of 3 reads "2/3", or "中  2/3" with a badge. A single page gets
  // no page text.
  if (visible_ && model_ && model_->pageCount() >= 2) {
    if (!text.empty()) text += "  ";
    text += std::to_string(model_->page + 1) + "/" + std::to_string(model_->pageCount());
  }
  surface->updateAuxiliaryText(text);
}

void IBusCandidateRenderer::show(const CandidateBarModel& model, const Rect& caret) {
  static_cast<void>(caret);  // the desktop's panel places itself at the caret
  model_ = model;
  visible_ = true;
  push();
  pushAuxiliary();
}

void IBusCandidateRenderer::updateSlot1(const Slot1State& state) {
  // `hide` drops the model, so a result that arrives after it is ignored and cannot bring the
  // table back.
  if (!model_) return;
  model_->slot1 = state;
  if (visible_) push();
}

void IBusCandidateRenderer::updatePolish(const PolishRowState& state) {
  if (!model_ || !model_->polishSlotEngaged()) return;
  model_->polish = state;
  if (visible_) push();
}

void IBusCandidateRenderer::updateCompletion(const CompletionRowState& state) {
  if (!model_ || !model_->completionSlotEngaged()) return;
  model_->completion = state;
  if (visible_) push();
}

void IBusCandidateRenderer::flashLanguageMode(InputLanguageMode mode, const Rect& caret) {
  static_cast<void>(caret);
  badge_ = mode == InputLanguageMode::english ? "英" : "中";
  pushAuxiliary();
  // Each text takes a new generation. If taps at 0 s and 1 s get 4 and 5, the timer at 2 s finds 5
  // instead of 4 and leaves the badge; the one at 3 s clears it.
  const std::uint64_t generation = ++*badgeGeneration_;
  loop_.postAfter(kBadgeTime, [this, current = std::weak_ptr<std::uint64_t>(badgeGeneration_), generation] {
    const auto now = current.lock();
    if (!now || *now != generation) return;
    badge_.clear();
    pushAuxiliary();
  });
}

void IBusCandidateRenderer::showMessage(const std::string& text, std::optional<runtime::Clock::Duration> duration) {
  badge_ = text;
  pushAuxiliary();
  // Raised even without a duration, so that the timer of an earlier badge cannot clear a message
  // meant to stay.
  const std::uint64_t generation = ++*badgeGeneration_;
  if (!duration) return;
  loop_.postAfter(*duration, [this, current = std::weak_ptr<std::uint64_t>(badgeGeneration_), generation] {
    const auto now = current.lock();
    if (!now || *now != generation) return;
    badge_.clear();
    pushAuxiliary();
  });
}

void IBusCandidateRenderer::moveHighlight(std::int64_t index) {
  if (!model_) return;
  model_->highlighted = index;
  if (visible_) push();
}

void IBusCandidateRenderer::hide() {
  visible_ = false;
  model_.reset();
  if (const auto surface = surface_.lock()) surface->hideLookupTable();
  // With the model gone this removes the page text, while a badge still on show stays until its
  // own timer ends.
  pushAuxiliary();
}

}  // namespace brevanto
