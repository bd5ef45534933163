#pragma once

// Reads the text selected in the focused element of whatever application
// has the focus, remembers exactly where it was, and later writes a
// replacement into that same selection: through the element's editable
// text, verified by reading it back, else by a paste of the replacement
// from the clipboard, with the user's clipboard put back one second later
// (or at once when the paste cannot be made). Never touches a secure field.
// Every accessibility and clipboard step runs on the polisher's own serial
// queue; callers may call from any thread and get their answer on the queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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
    enum class Route { accessibility, paste };
    Kind kind = Kind::movedOn;
    Route via = Route::accessibility;  // for `wrote`

    static WriteOutcome wrote(Route route) { return {Kind::wrote, route}; }
    static WriteOutcome movedOn() { return {Kind::movedOn, Route::accessibility}; }
    static WriteOutcome refused() { return {Kind::refused, Route::accessibility}; }
    friend bool operator==(const WriteOutcome&, const WriteOutcome&) = default;
  };

  // "accessibility" or "paste".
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
  };

  static constexpr std::chrono::milliseconds pasteboardHold{1000};
  // How long a write that the field accepted but does not show yet is
  // given to land before the paste is tried.
  static constexpr std::chrono::milliseconds writeSettle{150};
  // The hot key's grab takes the keyboard focus from the application until
  // the key is released, and the application takes a moment to report it
  // back (up to about half a second seen under load): a read that finds
  // nothing focused looks again this often, this many times.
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

  platform::AccessibleElementRef focused();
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
