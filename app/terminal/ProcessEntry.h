#pragma once

// The process entry of `brevanto` on Linux: reads the command line, runs the
// terminal front end, the scripted mode or the help, and gives the exit
// status. Lines meant for people begin with "Brevanto: ".

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/EngineData.h"

namespace brevanto::terminal {

// `out` and `err` stand for standard output and standard error; the
// interactive front end always uses the process's terminal.
int runProcess(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

// The scripted mode over loaded data: 0, 2 for a malformed script, or 1
// when the user dictionary does not open (said on `err`).
int runScript(std::string_view script, const EngineData& data, std::ostream& out,
              std::ostream& err);

}  // namespace brevanto::terminal
