#include "app/selection/ClipboardPaste.h"

#include <optional>

namespace brevanto {

bool pasteThroughClipboard(PasteChannel& channel, const std::string& text, runtime::MainLoop& queue,
                           std::chrono::milliseconds hold) {
  const std::optional<PasteChannel::Snapshot> snapshot = channel.snapshotClipboard();
  // The user's clipboard is put back on every way out.
  const auto restore = [&channel, &snapshot] {
    if (snapshot) channel.restoreClipboard(*snapshot);
  };
  if (!channel.setClipboardText(text)) {
    restore();
    return false;
  }
  const std::int64_t count = channel.clipboardChangeCount();
  if (!channel.postPasteShortcut()) {
    restore();
    return false;
  }
  if (snapshot) {
    queue.postAfter(hold, [&channel, count, snapshot = *snapshot] {
      // Someone copied something meanwhile: theirs stays.
      if (channel.clipboardChangeCount() == count) channel.restoreClipboard(snapshot);
    });
  }
  return true;
}

}  // namespace brevanto
