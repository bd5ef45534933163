#include "app/ibus/IBusRegistrationState.h"

#include "app/ibus/IBusEngineProcess.h"

namespace brevanto {

std::string IBusRegistrationState::line() const {
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  return std::string("Brevanto: registered=") + (registered ? "YES" : "NO") + " parent_enabled=" +
         flag(parentEnabled) + " mode_enabled=" + flag(modeEnabled) + " selected=" + flag(selected) +
         " id=" + kIBusEngineName;
}

}  // namespace brevanto
