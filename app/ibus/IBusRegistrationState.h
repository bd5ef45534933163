#pragma once

// `--verify`/`--status`: whether the running ibus-daemon knows the engine,
// whether it is among IBus's preloaded engines (gsettings
// org.freedesktop.ibus.general preload-engines) and whether it is the
// daemon's engine now. IBus has one engine where macOS had a parent and a
// mode source, so both enabled flags read the preload list.

#include <ostream>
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

// The running daemon's view of the engine now; every flag false when no
// daemon answers or it does not know the engine.
IBusRegistrationState readIBusRegistrationState();

// Prints the registration line and returns 0 when enabled, 2 when
// registered but not enabled; not registered (or no daemon): a line on
// `err` and 1.
int runIBusVerify(std::ostream& out, std::ostream& err);

}  // namespace brevanto
