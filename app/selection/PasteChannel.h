#pragma once

// What the selection writer's paste fallback needs of the desktop: the
// clipboard (snapshot, set, restore, and whether anyone changed it since)
// and a synthesised paste shortcut. On X11: the CLIPBOARD selection and
// Ctrl+V through XTest (X11PasteChannel). Called on one thread at a time.

#include <cstdint>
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

}  // namespace brevanto
