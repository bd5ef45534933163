#pragma once

// The scripted mode: presses keystrokes through a host and writes, for each
// key, what it caused (a focus move to the other field, texts committed
// into the field, texts sent from it, commit observer calls, a
// language-mode change, a key passed on to the field) and then what the
// focused field and the candidate window show; after each key one poll
// interval of the learning loop passes; at the end the field closes and
// the final committed text follows. The caret is drawn as "|"; line breaks
// and tabs in texts as "\n" and "\t".
//
//   key n
//     marked: n|
//     committed: |
//     row 0: 你
//     words: 1 你  2 呢  3 那  4 年  5 能  6 女  (第 1/12 页)
//   ...
//   end
//     observer: sessionDidEnd
//   final committed text: 你好，我的

#include <ostream>
#include <vector>

#include "app/terminal/Keystroke.h"
#include "app/terminal/TerminalHost.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto::terminal {

class ScriptTranscript {
 public:
  // Stops early at a quit key ("  quit"). Runs the loop's ready jobs after
  // every key.
  static void run(TerminalHost& host, runtime::MainLoop& loop, const std::vector<Keystroke>& keys,
                  std::ostream& out);
};

}  // namespace brevanto::terminal
