#pragma once

// What the selection writer's paste fallback needs of the desktop: the
// clipboard (snapshot, set, restore, and whether anyone changed it since)
// and a synthesised paste shortcut. On X11: the CLIPBOARD selection and
// Ctrl+V through XTest (X11PasteChannel). Called on one thread at a time.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto {

class PasteChannel {
 public:
  // The clipboard's text content; absent when it held nothing readable.
  struct Snapshot {
    std::optional<std::string> text;
  };

  virtual ~PasteChannel() = default;
  // Absent when the clipboard could not be asked.
  virtual std::optional<Snapshot> snapshotClipboard() = 0;
  // False when the clipboard could not be set.
  virtual bool setClipboardText(std::string_view text) = 0;
  // Grows whenever the clipboard's content changes, ours included.
  virtual std::int64_t clipboardChangeCount() = 0;
  virtual void restoreClipboard(const Snapshot& snapshot) = 0;
  // Posts the paste shortcut to the focused window; false when no key
  // event could be made.
  virtual bool postPasteShortcut() = 0;

 protected:
  PasteChannel() = default;
  PasteChannel(const PasteChannel&) = default;
  PasteChannel& operator=(const PasteChannel&) = default;
};

// The routes beside accessibility and the paste by which a text reaches
// another application's field, and where the paste cannot go. Called on the
// writer's queue.
struct TextDeliveryRoutes {
  // Commits the text through the input context that has the focus when it
  // serves the application of process `pid`; false when none does (and no
  // route at all by default).
  std::function<bool(const std::string& text, std::int32_t pid)> commitThroughInputMethod;
  // Whether the synthesised paste reaches the window of process `pid`: in a
  // Wayland session an X11 key reaches only Xwayland's windows.
  std::function<bool(std::int32_t pid)> pasteReaches = [](std::int32_t) { return true; };
};

}  // namespace brevanto
