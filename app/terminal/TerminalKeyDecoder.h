#pragma once

// Raw terminal bytes (the terminal in raw mode, xterm-style sequences) into
// keystrokes. Feed bytes as they arrive; a lone Escape cannot be told from
// the start of a sequence until the next bytes come, so the caller calls
// flush() when no more bytes arrived within a short wait. Escape followed
// by bytes that are no sequence is Escape and those keys, never Alt.
//
// Ctrl-T and F12, which a terminal delivers but no session rule uses, stand
// in for a lone Shift press, which a terminal cannot report.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/terminal/Keystroke.h"

namespace brevanto::terminal {

class TerminalKeyDecoder {
 public:
  // The keys completed by these bytes.
  std::vector<Keystroke> feed(std::string_view bytes);
  // Ends what is pending: a lone Escape, or a cut sequence (Escape, then its
  // bytes as keys); an unfinished UTF-8 character is U+FFFD.
  std::vector<Keystroke> flush();
  // Bytes are held back, waiting for the rest of a sequence.
  bool hasPending() const noexcept { return !pending_.empty(); }

 private:
  // Decodes one key from the front of pending_: the bytes it used, 0 when
  // the pending bytes are not yet a whole key. Unknown sequences use their
  // bytes and give no key.
  std::size_t decodeOne(std::vector<Keystroke>& out, bool atEnd);
  std::size_t decodeEscape(std::vector<Keystroke>& out, bool atEnd);
  std::size_t decodeUtf8(std::vector<Keystroke>& out, bool atEnd);

  std::string pending_;
};

}  // namespace brevanto::terminal
