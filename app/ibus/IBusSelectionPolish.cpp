/*
 * Opens the X11 clipboard and hands it to a paste channel, or gives null if there is none.
 */
#include "app/ibus/IBusSelectionPolish.h"

namespace brevanto {

std::shared_ptr<X11PasteChannel> X11PasteChannel::make() {
  std::unique_ptr<platform::X11Clipboard> clipboard = platform::X11Clipboard::make();
  if (!clipboard) return nullptr;
  return std::make_shared<X11PasteChannel>(std::move(clipboard));
}

}  // namespace brevanto
