/*
 * Turns one IBus key press or release into at most one KeyEvent. Modifier keysyms are sorted out
 * first and become flagsChanged events, with the state corrected for the change the key itself
 * makes. Other releases yield nothing, and other presses go through the table of named keys, then
 * space, then the general Unicode route. The only memory between calls is the last pressed keyval,
 * which marks repeats, so events must be passed in the order they arrive.
 */
#include "app/ibus/IBusKeyTranslator.h"

#include <ibus.h>

#include <array>
#include <string>
#include <string_view>

#include "app/host/KeyCodes.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

// The platform's key codes of the modifier keys and the keypad.
namespace ModifierKeyCode {
// Left and right keys have codes of their own. The names without a side are the left-hand keys, as
// their pairing with the _L keysyms below shows.
constexpr std::uint16_t command = 55;
constexpr std::uint16_t rightCommand = 54;
constexpr std::uint16_t capsLock = 57;
constexpr std::uint16_t option = 58;
constexpr std::uint16_t control = 59;
constexpr std::uint16_t rightOption = 61;
constexpr std::uint16_t rightControl = 62;
}  // namespace ModifierKeyCode

// Ties a modifier keysym to the key code to report and to the IBus state bit that translate() sets
// or clears for it.
struct ModifierKey {
  std::uint32_t keyval;
  std::uint16_t keyCode;
  std::uint32_t mask;  // the state bit the key sets while held
};

// Each mask must be a bit that modifiers() reads, or the key's own change would not show in its
// event. Meta shares Alt's codes and bit, and Hyper shares Super's. The array size must match the
// list: a size too large would leave zeroed entries that match keyval 0.
constexpr std::array<ModifierKey, 13> kModifierKeys{{
    {IBUS_KEY_Shift_L, SpecialKeyCode::shiftLeft, IBUS_SHIFT_MASK},
    {IBUS_KEY_Shift_R, SpecialKeyCode::shiftRight, IBUS_SHIFT_MASK},
    {IBUS_KEY_Control_L, ModifierKeyCode::control, IBUS_CONTROL_MASK},
    {IBUS_KEY_Control_R, ModifierKeyCode::rightControl, IBUS_CONTROL_MASK},
    {IBUS_KEY_Alt_L, ModifierKeyCode::option, IBUS_MOD1_MASK},
    {IBUS_KEY_Alt_R, ModifierKeyCode::rightOption, IBUS_MOD1_MASK},
    {IBUS_KEY_Meta_L, ModifierKeyCode::option, IBUS_MOD1_MASK},
    {IBUS_KEY_Meta_R, ModifierKeyCode::rightOption, IBUS_MOD1_MASK},
    {IBUS_KEY_Super_L, ModifierKeyCode::command, IBUS_SUPER_MASK},
    {IBUS_KEY_Super_R, ModifierKeyCode::rightCommand, IBUS_SUPER_MASK},
    {IBUS_KEY_Hyper_L, ModifierKeyCode::command, IBUS_SUPER_MASK},
    {IBUS_KEY_Hyper_R, ModifierKeyCode::rightCommand, IBUS_SUPER_MASK},
    {IBUS_KEY_Caps_Lock, ModifierKeyCode::capsLock, IBUS_LOCK_MASK},
}};

// A key whose code and text are fixed by its keysym. The same text serves as both texts of the
// event, whatever modifiers are held.
struct NamedKey {
  std::uint32_t keyval;
  std::uint16_t keyCode;
  std::string_view characters;
  bool function;  // the platform marks navigation and function keys so
};

// The platform's texts for keys without a character of their own: control
// characters, and private-use characters for the function keys.
constexpr std::array<NamedKey, 50> kNamedKeys{{
    {IBUS_KEY_Return, SpecialKeyCode::returnKey, "\r", false},
    {IBUS_KEY_KP_Enter, SpecialKeyCode::keypadEnter, "\x03", false},
    {IBUS_KEY_Tab, SpecialKeyCode::tab, "\t", false},
    {IBUS_KEY_ISO_Left_Tab, SpecialKeyCode::tab, "\x19", false},
    {IBUS_KEY_BackSpace, SpecialKeyCode::deleteKey, "\x7f", false},
    {IBUS_KEY_Escape, SpecialKeyCode::escape, "\x1b", false},
    {IBUS_KEY_Delete, KeyCode::forwardDelete, "\xEF\x9C\xA8", true},
    {IBUS_KEY_KP_Delete, KeyCode::forwardDelete, "\xEF\x9C\xA8", true},
    {IBUS_KEY_Up, SpecialKeyCode::upArrow, "\xEF\x9C\x80", true},
    {IBUS_KEY_KP_Up, SpecialKeyCode::upArrow, "\xEF\x9C\x80", true},
    {IBUS_KEY_Down, SpecialKeyCode::downArrow, "\xEF\x9C\x81", true},
    {IBUS_KEY_KP_Down, SpecialKeyCode::downArrow, "\xEF\x9C\x81", true},
    {IBUS_KEY_Left, KeyCode::leftArrow, "\xEF\x9C\x82", true},
    {IBUS_KEY_KP_Left, KeyCode::leftArrow, "\xEF\x9C\x82", true},
    {IBUS_KEY_Right, KeyCode::rightArrow, "\xEF\x9C\x83", true},
    {IBUS_KEY_KP_Right, KeyCode::rightArrow, "\xEF\x9C\x83", true},
    {IBUS_KEY_Home, KeyCode::home, "\xEF\x9C\xA9", true},
    {IBUS_KEY_KP_Home, KeyCode::home, "\xEF\x9C\xA9", true},
    {IBUS_KEY_End, KeyCode::end, "\xEF\x9C\xAB", true},
    {IBUS_KEY_KP_End, KeyCode::end, "\xEF\x9C\xAB", true},
    {IBUS_KEY_Page_Up, KeyCode::pageUp, "\xEF\x9C\xAC", true},
    {IBUS_KEY_KP_Page_Up, KeyCode::pageUp, "\xEF\x9C\xAC", true},
    {IBUS_KEY_Page_Down, KeyCode::pageDown, "\xEF\x9C\xAD", true},
    {IBUS_KEY_KP_Page_Down, KeyCode::pageDown, "\xEF\x9C\xAD", true},
    {IBUS_KEY_Insert, KeyCode::insert, "\xEF\x9C\xA7", true},
    {IBUS_KEY_F1, KeyCode::f1, "\xEF\x9C\x84", true},
    {IBUS_KEY_F2, KeyCode::f2, "\xEF\x9C\x85", true},
    {IBUS_KEY_F3, KeyCode::f3, "\xEF\x9C\x86", true},
    {IBUS_KEY_F4, KeyCode::f4, "\xEF\x9C\x87", true},
    {IBUS_KEY_F5, KeyCode::f5, "\xEF\x9C\x88", true},
    {IBUS_KEY_F6, KeyCode::f6, "\xEF\x9C\x89", true},
    {IBUS_KEY_F7, KeyCode::f7, "\xEF\x9C\x8A", true},
    {IBUS_KEY_F8, KeyCode::f8, "\xEF\x9C\x8B", true},
    {IBUS_KEY_F9, KeyCode::f9, "\xEF\x9C\x8C", true},
    {IBUS_KEY_F10, KeyCode::f10, "\xEF\x9C\x8D", true},
    {IBUS_KEY_F11, KeyCode::f11, "\xEF\x9C\x8E", true},
    {IBUS_KEY_F12, KeyCode::f12, "\xEF\x9C\x8F", true},
    // The keypad's digits and operators (the platform's keypad key codes).
    {IBUS_KEY_KP_0, 82, "0", false},
    {IBUS_KEY_KP_1, 83, "1", false},
    {IBUS_KEY_KP_2, 84, "2", false},
    {IBUS_KEY_KP_3, 85, "3", false},
    {IBUS_KEY_KP_4, 86, "4", false},
    {IBUS_KEY_KP_5, 87, "5", false},
    {IBUS_KEY_KP_6, 88, "6", false},
    {IBUS_KEY_KP_7, 89, "7", false},
    {IBUS_KEY_KP_8, 91, "8", false},
    {IBUS_KEY_KP_9, 92, "9", false},
    {IBUS_KEY_KP_Decimal, 65, ".", false},
    {IBUS_KEY_KP_Add, 69, "+", false},
    {IBUS_KEY_KP_Subtract, 78, "-", false},
}};

// Gives a pointer into the static table, or null for a keysym without an entry. Null does not
// prove that the key is no modifier; isModifierKeyval() answers that.
const ModifierKey* modifierKey(std::uint32_t keyval) {
  for (const ModifierKey& key : kModifierKeys) {
    if (key.keyval == keyval) return &key;
  }
  return nullptr;
}

// Null sends the caller on to the space and character routes. Keypad digits must be found here,
// since the character route would take their key code from asciiKey() and lose the keypad one.
const NamedKey* namedKey(std::uint32_t keyval) {
  for (const NamedKey& key : kNamedKeys) {
    if (key.keyval == keyval) return &key;
  }
  return nullptr;
}

// Also covers shift-like and lock keys that have no table entry. Without them, translate() would
// report pressing such a key as a keyDown and record it as the held key.
bool isModifierKeyval(std::uint32_t keyval) {
  return modifierKey(keyval) != nullptr || keyval == IBUS_KEY_ISO_Level3_Shift ||
         keyval == IBUS_KEY_ISO_Level5_Shift || keyval == IBUS_KEY_Num_Lock ||
         keyval == IBUS_KEY_Mode_switch;
}

// Builds the keyDown for a key that no table names, from the Unicode character of its keysym. An
// ASCII character takes its key code from asciiKey() when that has one; the rest keep
// otherCharacter and are told apart by their text.
KeyEvent characterKey(const IBusKeyPress& press, KeyModifiers modifiers, bool isRepeat) {
  const gunichar scalar = ibus_keyval_to_unicode(press.keyval);
  // Zero means the keysym has no character. The press is still reported, with both texts absent
  // rather than empty.
  if (scalar == 0) {
    return KeyEvent(KeyEvent::Kind::keyDown, KeyCode::otherCharacter, std::nullopt, std::nullopt,
                    modifiers, isRepeat);
  }
  std::string text;
  platform::appendUtf8(text, static_cast<char32_t>(scalar));
  std::uint16_t keyCode = KeyCode::otherCharacter;
  std::string typed = text;
  if (scalar < 0x80) {
    const char c = static_cast<char>(scalar);
    if (const std::optional<AsciiKey> key = asciiKey(c)) keyCode = key->keyCode;
    // Control+a and Control+Shift+A both type 0x01, as 0x61 & 0x1f and 0x41 & 0x1f are both 1.
    // Digits and punctuation pass through unchanged.
    if (modifiers.contains(KeyModifiers::control) && platform::isAsciiLetter(scalar)) {
      // Control types the control character; the base text keeps the letter.
      typed = std::string(1, static_cast<char>(c & 0x1f));
    }
  }
  return KeyEvent(KeyEvent::Kind::keyDown, keyCode, std::move(typed), std::move(text), modifiers,
                  isRepeat);
}

}  // namespace

KeyModifiers IBusKeyTranslator::modifiers(std::uint32_t state) {
  KeyModifiers out;
  if (state & IBUS_SHIFT_MASK) out.insert(KeyModifiers::shift);
  if (state & IBUS_CONTROL_MASK) out.insert(KeyModifiers::control);
  if (state & IBUS_MOD1_MASK) out.insert(KeyModifiers::option);
  // Super can arrive as IBus's virtual Super bit or as Mod4, the X modifier it is commonly bound
  // to, so either counts as command.
  if (state & (IBUS_SUPER_MASK | IBUS_MOD4_MASK)) out.insert(KeyModifiers::command);
  if (state & IBUS_LOCK_MASK) out.insert(KeyModifiers::capsLock);
  return out;
}

std::optional<KeyEvent> IBusKeyTranslator::translate(const IBusKeyPress& press) {
  const bool released = (press.state & IBUS_RELEASE_MASK) != 0;
  if (isModifierKeyval(press.keyval)) {
    // A modifier event ends any run of repeats: the next press of the same key counts as a fresh
    // one.
    heldKey_.reset();
    const ModifierKey* key = modifierKey(press.keyval);
    // Starts from the state before the event; the branches below apply the key's own change to it.
    std::uint32_t after = press.state & ~static_cast<std::uint32_t>(IBUS_RELEASE_MASK);
    std::uint16_t keyCode = KeyCode::otherCharacter;
    // Keys without an entry, such as ISO_Level3_Shift, report the state unchanged under
    // otherCharacter, on press and on release.
    if (key != nullptr) {
      keyCode = key->keyCode;
      if (key->mask == IBUS_LOCK_MASK) {
        // Caps Lock toggles on its press; its release changes nothing.
        if (released) return std::nullopt;
        // The incoming state still shows the old lock: a press with the bit clear reports Caps
        // Lock on, and a press with it set reports it off.
        after ^= IBUS_LOCK_MASK;
      } else if (released) {
        after &= ~key->mask;
        // The other key of a pair may still hold the bit; X reports it again
        // with the next event, and a lone tap is what matters here.
      } else {
        // Pressing Shift while Control is held arrives with only the Control bit, and leaves here
        // with both.
        after |= key->mask;
      }
    }
    return KeyEvent(KeyEvent::Kind::flagsChanged, keyCode, std::nullopt, std::nullopt,
                    modifiers(after), false);
  }
  if (released) {
    // Only the release of the latest key ends its repeat. After press a, press b, release a, a
    // further b is still a repeat.
    if (heldKey_ == press.keyval) heldKey_.reset();
    return std::nullopt;
  }
  // Must be read before heldKey_ is overwritten below. An empty heldKey_ equals no keyval, so a
  // first press is never a repeat. The comparison is by keysym, so a and A count as different
  // keys.
  const bool isRepeat = heldKey_ == press.keyval;
  heldKey_ = press.keyval;
  KeyModifiers held = modifiers(press.state);
  if (const NamedKey* key = namedKey(press.keyval)) {
    // No IBus state bit maps to the function modifier, so it is added here from the table.
    if (key->function) held.insert(KeyModifiers::function);
    const std::string characters(key->characters);
    return KeyEvent(KeyEvent::Kind::keyDown, key->keyCode, characters, characters, held, isRepeat);
  }
  if (press.keyval == IBUS_KEY_space || press.keyval == IBUS_KEY_KP_Space) {
    return KeyEvent(KeyEvent::Kind::keyDown, SpecialKeyCode::space, " ", " ", held, isRepeat);
  }
  return characterKey(press, held, isRepeat);
}

}  // namespace brevanto
