#pragma once

// `brevanto` with no verb: types into a field drawn in this terminal, with
// the real engine, until Esc twice or Ctrl-C. The session runs on a main
// loop on this thread; a reader task decodes the terminal's bytes and
// posts the keys to it. Logs go to "terminal.log" in the app's data folder
// (or to $BREVANTO_LOG_FILE), never onto the screen. On the way out the
// committed text is printed to standard output.

#include <ostream>

namespace brevanto::terminal {

// The exit status: 0, or 1 when there is no terminal or the data does not
// load (said on `err`).
int runInteractiveTerminal(std::ostream& err);

}  // namespace brevanto::terminal
