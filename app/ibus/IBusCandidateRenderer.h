#pragma once

// The candidate window of the live engine: shows a CandidateBarModel
// through IBus's lookup table (the sentence rows, then the page's words,
// each labelled with the digit that picks it; the model rows carry their
// marks) and its auxiliary text (the page text "2/3", and the language
// badge "中" or "英" for 2 seconds after a Shift tap). An input method cannot
// place windows of its own under every Linux desktop, so the desktop's
// input-method panel draws these next to the caret. One renderer serves
// every session; it draws on the surface of the focused input context.
// Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ibus/IBusCandidateSurface.h"
#include "core/wire/CandidateRendering.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

class IBusCandidateRenderer final : public CandidateRendering {
 public:
  // `mainLoop` times the badge; it must outlive the renderer.
  explicit IBusCandidateRenderer(runtime::MainLoop& mainLoop);
  ~IBusCandidateRenderer() override;

  // The focused input context's surface (held weakly); what is on show
  // moves there.
  void setSurface(const std::shared_ptr<IBusCandidateSurface>& surface);

  void show(const CandidateBarModel& model, const Rect& caret) override;
  void updateSlot1(const Slot1State& state) override;
  void updatePolish(const PolishRowState& state) override;
  void updateCompletion(const CompletionRowState& state) override;
  void flashLanguageMode(InputLanguageMode mode, const Rect& caret) override;
  void moveHighlight(std::int64_t index) override;
  void hide() override;
  bool isVisible() override { return visible_; }

  // A message in the auxiliary text (the badge's place), for `duration` or,
  // without one, until the next badge or message.
  void showMessage(const std::string& text, std::optional<runtime::Clock::Duration> duration);

  // The lookup-table rows of a model.
  static std::vector<IBusCandidateSurface::Row> rows(const CandidateBarModel& model);

 private:
  void push();
  void pushAuxiliary();

  runtime::MainLoop& loop_;
  std::weak_ptr<IBusCandidateSurface> surface_;
  std::optional<CandidateBarModel> model_;
  bool visible_ = false;
  std::string badge_;
  std::shared_ptr<std::uint64_t> badgeGeneration_;
};

}  // namespace brevanto
