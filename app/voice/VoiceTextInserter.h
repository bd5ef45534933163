#pragma once

// Puts a dictated text into the field that had the keyboard focus when the
// dictation began. At the start it captures the focused element (while the
// dictation key is held its grab hides the focus: then the field the focus
// memory kept from before the key went down) and its
// caret (refusing when accessibility is off, the field is secure, or
// nothing that takes text has the focus); at the end it writes through the
// element's editable text and keeps the write only when the field visibly
// changed, else commits it through the input context that has the focus
// (when that context serves the field's application, and the field then
// changed or cannot tell), else pastes it with the selection writer's paste
// channel (the CLIPBOARD and a synthesised Ctrl+V) where that paste reaches
// the field, putting the previous clipboard back a second later unless
// someone changed it meanwhile. A route that cannot be seen to land is
// never reported as a write. Every accessibility and
// clipboard step runs on the inserter's own serial queue; replies come on
// that queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/selection/FocusMemory.h"
#include "app/selection/PasteChannel.h"
#include "core/context/Rect.h"
#include "platform/accessibility/AccessibleElement.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

struct VoiceInsertTarget {
  enum class Refusal { notTrusted, secureField, notTextField };
  // Present exactly when there is no refusal.
  platform::AccessibleElementRef element;
  // On screen, origin at the bottom left of the primary screen.
  std::optional<Rect> caret;
  std::optional<Refusal> refusal;

  static VoiceInsertTarget refused(Refusal refusal) { return {nullptr, std::nullopt, refusal}; }
};

// "notTrusted", "secureField", "notTextField".
std::string_view caseName(VoiceInsertTarget::Refusal refusal);

struct VoiceInsertOutcome {
  enum class Kind { wrote, movedOn, refused };
  enum class Route { accessibility, inputMethod, paste };
  Kind kind = Kind::movedOn;
  Route via = Route::accessibility;
  friend bool operator==(const VoiceInsertOutcome&, const VoiceInsertOutcome&) = default;
};

// "accessibility", "inputMethod" or "paste".
std::string_view rawValue(VoiceInsertOutcome::Route route);

// What the voice input service asks of an inserter.
class VoiceTextInsertion {
 public:
  virtual ~VoiceTextInsertion() = default;
  virtual void prepare(std::function<void(VoiceInsertTarget)> reply) = 0;
  virtual void insert(std::string text, platform::AccessibleElementRef element,
                      std::function<void(VoiceInsertOutcome)> reply) = 0;

 protected:
  VoiceTextInsertion() = default;
  VoiceTextInsertion(const VoiceTextInsertion&) = default;
  VoiceTextInsertion& operator=(const VoiceTextInsertion&) = default;
};

class VoiceTextInserter final : public VoiceTextInsertion {
 public:
  struct Options {
    double messagingTimeout = 0.2;
    std::function<bool()> isSecureEventInputEnabled = [] { return false; };
    // The primary screen's frame (bottom-left origin); none without one.
    std::function<std::optional<Rect>()> primaryScreen = [] { return std::optional<Rect>(); };
    // Times the clipboard restore; the steady clock when null.
    const runtime::Clock* clock = nullptr;
    // The field that had the focus when the dictation key went down: the
    // key's grab hides the focus for as long as the key is held.
    std::shared_ptr<FocusMemory> focusMemory;
    TextDeliveryRoutes routes;
  };
  static constexpr std::chrono::milliseconds pasteboardHold{1000};

  // Without a desktop every target is refused as notTrusted; without a
  // paste channel only the accessibility write is tried.
  VoiceTextInserter(std::shared_ptr<platform::AccessibilityDesktop> desktop, std::shared_ptr<PasteChannel> paste,
                    Options options);
  ~VoiceTextInserter() override;
  VoiceTextInserter(const VoiceTextInserter&) = delete;
  VoiceTextInserter& operator=(const VoiceTextInserter&) = delete;

  void prepare(std::function<void(VoiceInsertTarget)> reply) override;
  void insert(std::string text, platform::AccessibleElementRef element,
              std::function<void(VoiceInsertOutcome)> reply) override;

 private:
  platform::AccessibleElementRef focused();
  // A hot key's grab takes the focus from the application for a moment:
  // nothing focused is asked again for a while.
  platform::AccessibleElementRef focusedAfterGrab();
  VoiceInsertTarget prepareOnQueue();
  VoiceInsertOutcome insertOnQueue(const std::string& text, const platform::AccessibleElementRef& element);
  // Waits for the field to show a write: true once its count or range
  // moved from the ones read before it.
  bool fieldMoved(const platform::AccessibleElementRef& element, const std::optional<std::int64_t>& countBefore,
                  const std::optional<platform::TextRange>& rangeBefore);
  std::optional<Rect> caretBounds(const platform::AccessibleElementRef& element, platform::TextRange range);

  std::shared_ptr<platform::AccessibilityDesktop> desktop_;
  std::shared_ptr<PasteChannel> paste_;
  Options options_;
  const runtime::Clock& clock_;
  runtime::MainLoop queue_;
  runtime::Task<void> queueTask_;
};

}  // namespace brevanto
