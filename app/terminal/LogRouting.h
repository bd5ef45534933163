#pragma once

// Where the front end's log lines go. The scripted mode's standard output is
// its transcript and the interactive mode's terminal is its screen, so
// neither gets log lines unless they were asked for.

namespace brevanto::terminal {

// The scripted mode: log lines reach standard error only when
// $BREVANTO_LOG_LEVEL asks for a level (or $BREVANTO_LOG_FILE names a
// file); by default there are none.
void keepLogsOffTheTranscript();

// The interactive mode: "terminal.log" in the app's data folder, or
// $BREVANTO_LOG_FILE; nothing is written to the terminal.
void sendLogsAwayFromTheScreen();

}  // namespace brevanto::terminal
