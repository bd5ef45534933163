#include "app/engineexports/EngineExports.h"

#include "app/engineexports/ModelExport.h"

namespace brevanto {

bool exportEngineInterfaces(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem) {
  // Each area's export adds its interface here, in the order of the
  // settings window's tabs.
  if (!addModelInterface(server, environment, problem)) return false;
  return true;
}

}  // namespace brevanto
