#pragma once

// One key as the terminal front end presses it: the events a session
// receives for it, in order, and the name a key script spells it with.
//
// The events are those the platform would deliver for the key on a US
// layout: a character key carries the key code of its physical key, an
// upper-case letter or a shifted symbol carries Shift, the navigation and
// function keys carry the function modifier, and Control with a letter types
// the control character while its base text stays the letter. A lone Shift
// press is two modifier changes: Shift down, then nothing held.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/KeyEvent.h"

namespace brevanto::terminal {

struct Keystroke {
  // Keys without a character of their own (Space and Tab included: their
  // script names are {space} and {tab}).
  enum class Named {
    space,
    returnKey,
    keypadEnter,
    tab,
    deleteKey,      // backward delete
    forwardDelete,
    escape,
    up,
    down,
    left,
    right,
    home,
    end,
    pageUp,
    pageDown,
    insert,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  };

  // "n", "A", "，", "{{", "{space}", "{ctrl-c}", "{shift}".
  std::string name;
  std::vector<KeyEvent> events;

  // One typed character (a single grapheme, UTF-8); `extra` adds Control,
  // Option or Command. A character outside ASCII gets a key code no session
  // rule looks at.
  static Keystroke character(std::string_view text, KeyModifiers extra = {});
  static Keystroke named(Named key, KeyModifiers extra = {});
  // Shift pressed and released with nothing else.
  static Keystroke loneShift();
  static Keystroke shiftPress();
  static Keystroke shiftRelease();
  // A mouse click into the field.
  static Keystroke click();

  // The key a script name stands for, given without its braces: "space",
  // "ctrl-c", "alt-up", "shift-tab", "f3", "shift"; absent when unknown.
  static std::optional<Keystroke> fromName(std::string_view name);

  // The single key-down event, when the keystroke is one.
  const KeyEvent* keyDown() const;

  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

}  // namespace brevanto::terminal
