#pragma once

// The controlling terminal in raw mode on the alternate screen, for the
// lifetime of the object; the previous mode and screen come back on
// destruction, and also when the process is ended by SIGINT, SIGTERM,
// SIGHUP or SIGQUIT (restored from the signal handler, then the signal's
// own action), and around a stop by SIGTSTP (raw mode is entered again on
// SIGCONT). Terminal-generated signals are off in raw mode, so Ctrl-C and
// Ctrl-Z arrive as keys; suspend() stops the process as Ctrl-Z would.
// Without job control (no parent shell in our session to continue us)
// SIGTSTP is ignored and suspend() does nothing: a stop could never be
// undone there.
//
// Resizes and continues after a stop are reported through wakeFd(): a
// byte 'w' (window size changed) or 'c' (continued; redraw everything)
// becomes readable there. One object at a time.

#include <string>
#include <utility>

namespace brevanto::terminal {

class RawTerminal {
 public:
  // Throws std::runtime_error when standard input or output is not a
  // terminal or the mode cannot be set.
  RawTerminal();
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  // Columns and rows; (80, 24) when the terminal does not say.
  std::pair<int, int> size() const;
  // Read end of the notification pipe.
  int wakeFd() const noexcept;
  // Writes one more byte into the pipe, to wake a reader (any thread).
  void wake(char byte) const;
  // Writes the bytes to the terminal whole.
  void write(const std::string& bytes) const;
  // False when there is no job control and so no stop.
  bool suspend() const;
};

}  // namespace brevanto::terminal
