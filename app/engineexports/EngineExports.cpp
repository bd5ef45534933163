#include "app/engineexports/EngineExports.h"

namespace brevanto {

bool exportEngineInterfaces(enginebus::EngineBusServer& server, AppEnvironment& environment, std::string* problem) {
  // Each area's export adds its interface here, in the order of the
  // settings window's tabs.
  (void)server;
  (void)environment;
  (void)problem;
  return true;
}

}  // namespace brevanto
