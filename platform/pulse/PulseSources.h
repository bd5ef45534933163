#pragma once

// The sources of the PulseAudio server (PipeWire's pulse server speaks the
// same protocol) as the server lists them: each with its name, its
// description, the bus it hangs on and whether it only mirrors an output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::platform {

struct PulseSource {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  // The "device.bus" property ("usb", "bluetooth", "pci"); empty when unset.
  std::string bus;
  bool isMonitor = false;
  std::uint32_t channels = 0;
};

struct PulseSourceList {
  std::vector<PulseSource> sources;
  std::optional<std::string> defaultSource;
};

// Nothing when no server answers within a few seconds.
std::optional<PulseSourceList> listPulseSources();

}  // namespace brevanto::platform
