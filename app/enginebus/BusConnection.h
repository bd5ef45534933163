#pragma once

// A connection to the session bus, or to the bus at `address` (tests), that
// does not end the process when the bus goes away. Null with `problem` set
// when there is no such bus.

#include <gio/gio.h>

#include <string>

namespace brevanto::enginebus {

GDBusConnection* connectToBus(const std::string& address, std::string* problem);

}  // namespace brevanto::enginebus
