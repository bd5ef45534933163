#pragma once

// The IBus component that describes the engine: the daemon reads it from a
// component folder (or the engine registers it on the bus itself) and
// starts `programPath --ibus` when the engine is first used.

#include <string>

#include <ibus.h>

namespace brevanto {

// A new component naming `programPath`; the caller unrefs it.
IBusComponent* makeIBusComponent(const std::string& programPath);

// The component as the XML of a component file.
std::string ibusComponentXml(const std::string& programPath);

// The running executable's path ("brevanto-ibus" when it cannot be told).
std::string engineExecutablePath();

}  // namespace brevanto
