#pragma once

// The paste fallback of every writer into another application's field: the
// text goes to the clipboard, the paste shortcut is posted, and the user's
// clipboard comes back `hold` later on `queue` unless someone changed the
// clipboard meanwhile (or at once when the paste could not be made). Called
// on `queue`'s thread.

#include <chrono>
#include <string>

#include "app/selection/PasteChannel.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {

// False when the clipboard could not be set or no key event could be made.
bool pasteThroughClipboard(PasteChannel& channel, const std::string& text, runtime::MainLoop& queue,
                           std::chrono::milliseconds hold);

}  // namespace brevanto
