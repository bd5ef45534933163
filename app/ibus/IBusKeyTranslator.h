#pragma once

// IBus key events into the KeyEvents a session sees, in the platform's key
// codes and modifier bits:
//   - a press of a non-modifier key is a keyDown, with its texts; a press
//     of the same key again without a release between is a repeat;
//   - a press or release of Shift, Control, Alt, Super or Meta (and a press
//     of Caps Lock, which toggles) is a flagsChanged carrying the modifiers
//     held after it, so a lone Shift press and release are two changes:
//     Shift down, then nothing held;
//   - a release of any other key is no event.
// IBus reports the state before the event, as X does; the change a modifier
// key makes is applied here. Num Lock, the mouse buttons and the IBus
// bookkeeping bits are dropped.

#include <cstdint>
#include <optional>

#include "core/wire/KeyEvent.h"

namespace brevanto {

struct IBusKeyPress {
  std::uint32_t keyval = 0;   // the X key symbol
  std::uint32_t keycode = 0;  // the hardware key code (not used: layouts differ)
  std::uint32_t state = 0;    // IBus modifier state, with IBUS_RELEASE_MASK on releases
  friend bool operator==(const IBusKeyPress&, const IBusKeyPress&) = default;
};

class IBusKeyTranslator {
 public:
  std::optional<KeyEvent> translate(const IBusKeyPress& press);

  // The modifier members of an IBus state.
  static KeyModifiers modifiers(std::uint32_t state);

 private:
  std::optional<std::uint32_t> heldKey_;  // the last key pressed and not yet released
};

}  // namespace brevanto
