#pragma once

// The process entry of `brevanto-ibus`, the IBus engine. Without a verb it
// loads the engine data, builds what the sessions share (the session cache,
// the context ladder, the candidate renderer) and serves input contexts
// until the daemon goes away or the process is told to stop:
//   brevanto-ibus          connect to the running daemon and register the
//                          engine "brevanto" with it (for trying it out and
//                          for tests)
//   brevanto-ibus --ibus   started by the daemon from the installed
//                          component: take the component's bus name
//   brevanto-ibus --xml [PATH]  print the component description to install
//   brevanto-ibus --accessibility-reader  the engine's own child that reads
//                          other applications over AT-SPI (not for people)
// The other verbs (see EngineLaunchCommand and `--help`) run one operation
// and end the process without starting the engine.
// Lines meant for people begin with "Brevanto: ".

#include <ostream>
#include <string>
#include <vector>

namespace brevanto {

// The engine's name on the bus, as users select it ("ibus engine brevanto").
inline constexpr const char* kIBusEngineName = "brevanto";

// Makes this program the engine's accessibility reader.
inline constexpr const char* kAccessibilityReaderArgument = "--accessibility-reader";

int runIBusEngineProcess(const std::vector<std::string>& arguments, std::ostream& out,
                         std::ostream& err);

}  // namespace brevanto
