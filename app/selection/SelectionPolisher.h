#pragma once

// Reads the text selected in the focused element of whatever application
// has the focus (or, while the hot key's grab hides that focus, in the field
// the focus memory kept), remembers exactly where it was, and later writes a
// replacement into that same selection, exactly once: through the element's
// editable text, read back until the field shows it, else (the field still
// holding its old text) through the focused input context when that serves
// the field's application, else by a paste of the replacement from the
// clipboard where the paste reaches the field, with the user's clipboard put
// back one second later (or at once when the paste cannot be made). Never touches a secure field.
// Every accessibility and clipboard step runs on the polisher's own serial
// queue; callers may call from any thread and get their answer on the queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/selection/FocusMemory.h"
#include "app/selection/PasteChannel.h"
#include "core/context/Rect.h"
#include "platform/accessibility/AccessibleElement.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/MainLoop.h"
#include "platform/runtime/Task.h"

namespace brevanto {

class SelectionPolisher {
 public:
  struct Selection {
    std::string text;
    // On screen, origin at the bottom left of the primary screen, y up.
    std::optional<Rect> bounds;
  };

  struct WriteOutcome {
    enum class Kind { wrote, movedOn, refused };
    enum class Route { accessibility, inputMethod, paste };
    Kind kind = Kind::movedOn;
    Route via = Route::accessibility;  // for `wrote`

    static WriteOutcome wrote(Route route) { return {Kind::wrote, route}; }
    static WriteOutcome movedOn() { return {Kind::movedOn, Route::accessibility}; }
    static WriteOutcome refused() { return {Kind::refused, Route::accessibility}; }
    friend bool operator==(const WriteOutcome&, const WriteOutcome&) = default;
  };

  // "accessibility", "inputMethod" or "paste".
  static const char* rawValue(WriteOutcome::Route route);

  struct Options {
    double messagingTimeout = 0.2;
    std::function<bool()> isSecureEventInputEnabled = [] { return false; };
    // The primary screen's frame (bottom-left origin); none without a screen.
    std::function<std::optional<Rect>()> primaryScreen = [] { return std::optional<Rect>(); };
    // Times the clipboard restore and the wait for a late write; the steady
    // clock when null.
    const runtime::Clock* clock = nullptr;
    // This process, whose elements are never touched; getpid() when absent.
    std::optional<std::int32_t> ownPid;
    // The field that had the focus before the hot key's grab; none: only
    // what the desktop reports focused counts.
    std::shared_ptr<FocusMemory> focusMemory;
    TextDeliveryRoutes routes;
  };

  static constexpr std::chrono::milliseconds pasteboardHold{1000};
  // A field that does not answer at once (busy, or a call that timed out)
  // is asked again this often, up to `answerPatience`: the checks before a
  // write, and whether the write has landed. A write call that timed out
  // may still land, so the paste comes only once the field is known to
  // still hold its old text at the end of that time.
  static constexpr std::chrono::milliseconds answerStep{50};
  static constexpr std::chrono::milliseconds answerPatience{1000};
  // The hot key's grab takes the keyboard focus from the application until
  // the key is released, and the application takes a moment to report it
  // back: a read that finds nothing focused, and no field in the focus
  // memory, looks again this often, this many times.
  static constexpr std::chrono::milliseconds focusReturnStep{50};
  static constexpr int focusReturnTries = 12;

  SelectionPolisher(std::shared_ptr<platform::AccessibilityDesktop> desktop, std::shared_ptr<PasteChannel> paste,
                    Options options);
  ~SelectionPolisher();
  SelectionPolisher(const SelectionPolisher&) = delete;
  SelectionPolisher& operator=(const SelectionPolisher&) = delete;

  void readSelection(std::function<void(std::optional<Selection>)> reply);
  void write(std::string replacement, std::function<void(WriteOutcome)> reply);
  // Forgets the selection read last; returns at once.
  void discard();

  // An accessibility rectangle (top-left origin) in screen coordinates with
  // the origin at the bottom left of `screen`.
  static Rect toScreen(const platform::ScreenRect& rect, const std::optional<Rect>& screen);

 private:
  struct Pending {
    platform::AccessibleElementRef element;
    platform::TextRange range;
    std::string text;
  };

  // The focused element of another process, looked for in the active
  // windows only (cheap) or in every window.
  platform::AccessibleElementRef focused(bool activeWindowOnly);
  // Whether the field read last still has the focus: asked of the field,
  // else compared with the focused element; absent while neither answers.
  std::optional<bool> stillFocused(const platform::AccessibleElementRef& element);
  // Asks `question` until it answers or `answerPatience` has passed.
  template <class T>
  std::optional<T> askPatiently(const std::function<std::optional<T>()>& question);
  std::optional<Selection> readOnQueue();
  WriteOutcome writeOnQueue(const std::string& replacement);
  bool paste(const std::string& replacement);

  std::shared_ptr<platform::AccessibilityDesktop> desktop_;
  std::shared_ptr<PasteChannel> paste_;
  Options options_;
  const runtime::Clock& clock_;
  std::int32_t ownPid_;
  std::optional<Pending> pending_;  // queue only
  runtime::MainLoop queue_;
  runtime::Task<void> queueTask_;
};

}  // namespace brevanto
