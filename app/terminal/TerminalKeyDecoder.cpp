#include "app/terminal/TerminalKeyDecoder.h"

#include <optional>

#include "platform/Text.h"

namespace brevanto::terminal {
namespace {

using Named = Keystroke::Named;

// A CSI sequence longer than this is noise, not a key.
constexpr std::size_t kMaxSequence = 32;

constexpr unsigned char kEscape = 0x1b;
constexpr unsigned char kShiftStandIn = 0x14;  // Ctrl-T

// The key of a control byte (below 0x20, or DEL), with `extra` held.
std::optional<Keystroke> controlKey(unsigned char byte, KeyModifiers extra) {
  switch (byte) {
    case '\r':
    case '\n': return Keystroke::named(Named::returnKey, extra);
    case '\t': return Keystroke::named(Named::tab, extra);
    case 0x7f:
    case 0x08: return Keystroke::named(Named::deleteKey, extra);
    case kEscape: return Keystroke::named(Named::escape, extra);
    case 0x00: return Keystroke::character(" ", extra | KeyModifiers::control);
    case 0x1c: return Keystroke::character("\\", extra | KeyModifiers::control);
    case 0x1d: return Keystroke::character("]", extra | KeyModifiers::control);
    case 0x1e: return Keystroke::character("6", extra | KeyModifiers::control);
    case 0x1f: return Keystroke::character("-", extra | KeyModifiers::control);
    default: break;
  }
  if (byte >= 0x01 && byte <= 0x1a) {
    const char letter = static_cast<char>('a' + byte - 1);
    return Keystroke::character(std::string_view(&letter, 1), extra | KeyModifiers::control);
  }
  return std::nullopt;
}

// The modifiers of an xterm modifier parameter (1 + a bit set).
KeyModifiers xtermModifiers(int parameter) {
  if (parameter < 2) return {};
  const int bits = parameter - 1;
  KeyModifiers m;
  if (bits & 1) m |= KeyModifiers::shift;
  if (bits & 2) m |= KeyModifiers::option;
  if (bits & 4) m |= KeyModifiers::control;
  if (bits & 8) m |= KeyModifiers::command;
  return m;
}

std::optional<Named> letterKey(char final) {
  switch (final) {
    case 'A': return Named::up;
    case 'B': return Named::down;
    case 'C': return Named::right;
    case 'D': return Named::left;
    case 'H': return Named::home;
    case 'F': return Named::end;
    case 'P': return Named::f1;
    case 'Q': return Named::f2;
    case 'R': return Named::f3;
    case 'S': return Named::f4;
    default: return std::nullopt;
  }
}

std::optional<Named> tildeKey(int number) {
  switch (number) {
    case 1:
    case 7: return Named::home;
    case 2: return Named::insert;
    case 3: return Named::forwardDelete;
    case 4:
    case 8: return Named::end;
    case 5: return Named::pageUp;
    case 6: return Named::pageDown;
    case 11: return Named::f1;
    case 12: return Named::f2;
    case 13: return Named::f3;
    case 14: return Named::f4;
    case 15: return Named::f5;
    case 17: return Named::f6;
    case 18: return Named::f7;
    case 19: return Named::f8;
    case 20: return Named::f9;
    case 21: return Named::f10;
    case 23: return Named::f11;
    case 24: return Named::f12;
    default: return std::nullopt;
  }
}

// F12 is the stand-in for a lone Shift press.
Keystroke namedOrShift(Named key, KeyModifiers modifiers) {
  if (key == Named::f12 && modifiers.isEmpty()) return Keystroke::loneShift();
  return Keystroke::named(key, modifiers);
}

// The numbers of a parameter text such as "1;5"; an empty field is 0.
std::vector<int> parameters(std::string_view text) {
  std::vector<int> out(1, 0);
  for (const char c : text) {
    if (c == ';') {
      out.push_back(0);
    } else if (c >= '0' && c <= '9') {
      if (out.back() < 10000) out.back() = out.back() * 10 + (c - '0');
    } else {
      return {};  // private parameters ("<", "?"): not a key
    }
  }
  return out;
}

}  // namespace

std::vector<Keystroke> TerminalKeyDecoder::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<Keystroke> out;
  while (!pending_.empty()) {
    const std::size_t used = decodeOne(out, false);
    if (used == 0) break;
    pending_.erase(0, used);
  }
  return out;
}

std::vector<Keystroke> TerminalKeyDecoder::flush() {
  std::vector<Keystroke> out;
  while (!pending_.empty()) {
    const std::size_t used = decodeOne(out, true);
    pending_.erase(0, used == 0 ? pending_.size() : used);
  }
  return out;
}

std::size_t TerminalKeyDecoder::decodeOne(std::vector<Keystroke>& out, bool atEnd) {
  const auto byte = static_cast<unsigned char>(pending_[0]);
  if (byte == kEscape) return decodeEscape(out, atEnd);
  if (byte == kShiftStandIn) {
    out.push_back(Keystroke::loneShift());
    return 1;
  }
  if (byte < 0x20 || byte == 0x7f) {
    if (std::optional<Keystroke> key = controlKey(byte, {})) out.push_back(std::move(*key));
    return 1;
  }
  if (byte < 0x80) {
    out.push_back(Keystroke::character(pending_.substr(0, 1)));
    return 1;
  }
  return decodeUtf8(out, atEnd);
}

std::size_t TerminalKeyDecoder::decodeUtf8(std::vector<Keystroke>& out, bool atEnd) {
  const platform::Utf8Step step = platform::decodeUtf8At(pending_, 0);
  // A sequence cut by the end of what has arrived waits for the rest.
  if (step.truncated && !atEnd) return 0;
  // Each ill-formed part (a bad lead byte, a cut sequence, an over-long or
  // surrogate form) is one U+FFFD.
  if (!step.valid) {
    out.push_back(Keystroke::character("\uFFFD"));
  } else {
    out.push_back(Keystroke::character(std::string_view(pending_).substr(0, step.length)));
  }
  return step.length;
}

std::size_t TerminalKeyDecoder::decodeEscape(std::vector<Keystroke>& out, bool atEnd) {
  // A person typing fast sends Escape and the next key within one read, so
  // Escape stays a key of its own unless the bytes can only be a sequence
  // (a terminal's Alt prefix looks the same and is given up for it).
  const auto escapeAlone = [&out] {
    out.push_back(Keystroke::named(Named::escape));
    return std::size_t{1};
  };
  if (pending_.size() == 1) {
    if (!atEnd) return 0;
    return escapeAlone();
  }
  const auto next = static_cast<unsigned char>(pending_[1]);
  if (next != '[' && next != 'O') return escapeAlone();
  // CSI: parameters and intermediates, then a final byte; SS3: one final.
  std::size_t end = 2;
  if (next == '[') {
    while (end < pending_.size() && end < kMaxSequence &&
           static_cast<unsigned char>(pending_[end]) >= 0x20 &&
           static_cast<unsigned char>(pending_[end]) <= 0x3f) {
      ++end;
    }
  }
  if (end >= pending_.size()) {
    if (!atEnd) return 0;
    // Escape and "[" or "O" typed, or a cut sequence: Escape, then the
    // bytes as the keys they are.
    return escapeAlone();
  }
  const auto final = static_cast<unsigned char>(pending_[end]);
  // Not a sequence after all (too long, or a control byte inside).
  if (final < 0x40 || final > 0x7e) return escapeAlone();
  const std::size_t used = end + 1;
  if (next == 'O') {
    if (final == 'M') {
      out.push_back(Keystroke::named(Named::keypadEnter));
      return used;
    }
    const std::optional<Named> key = letterKey(static_cast<char>(final));
    if (!key) return escapeAlone();
    out.push_back(namedOrShift(*key, {}));
    return used;
  }
  const bool bare = end == 2;
  const std::vector<int> numbers = parameters(std::string_view(pending_).substr(2, end - 2));
  if (numbers.empty()) return used;
  const KeyModifiers modifiers = xtermModifiers(numbers.size() > 1 ? numbers[1] : 0);
  if (final == '~') {
    if (const std::optional<Named> key = tildeKey(numbers[0])) out.push_back(namedOrShift(*key, modifiers));
  } else if (final == 'Z') {
    out.push_back(Keystroke::named(Named::tab, KeyModifiers::shift));
  } else if (const std::optional<Named> key = letterKey(static_cast<char>(final))) {
    out.push_back(namedOrShift(*key, modifiers));
  } else if (bare) {
    // Escape, "[" and a letter that no terminal sends together: typed.
    return escapeAlone();
  }
  return used;
}

}  // namespace brevanto::terminal
