#pragma once

// What the running ibus-daemon knows of the engine: whether it lists it
// from an installed component, whether it is among IBus's preloaded
// engines and whether it is the daemon's engine now. IBus has one engine
// where macOS had a parent and a mode source, so both enabled flags read
// the preload list.

#include <string>

namespace brevanto {

struct IBusRegistrationState {
  bool registered = false;
  bool parentEnabled = false;
  bool modeEnabled = false;
  bool selected = false;

  // "Brevanto: registered=YES parent_enabled=true mode_enabled=true selected=false id=brevanto"
  std::string line() const;
};

}  // namespace brevanto
