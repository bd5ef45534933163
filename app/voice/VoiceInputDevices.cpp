/*
 * Turns the sound server's source list into recording devices and chooses one of them. available
 * fetches the list and fromSources filters it; resolve works on a ready list and asks no server. A
 * failed query and a server without microphones both give an empty list, for which resolve returns
 * none.
 */
#include "app/voice/VoiceInputDevices.h"

#include <algorithm>

namespace brevanto::VoiceInputDevices {

VoiceInputTransport transportOf(std::string_view bus) {
  if (bus == "usb") return VoiceInputTransport::externalWired;
  if (bus == "bluetooth") return VoiceInputTransport::externalWireless;
  return VoiceInputTransport::other;
}

std::vector<VoiceInputDevice> fromSources(const platform::PulseSourceList& list) {
  std::vector<VoiceInputDevice> devices;
  for (const platform::PulseSource& source : list.sources) {
    // A monitor carries what an output plays, and a source without channels has nothing to record.
    if (source.isMonitor || source.channels == 0) continue;
    VoiceInputDevice device;
    device.id = source.index;
    device.name = source.description.empty() ? std::string(unnamedDevice) : source.description;
    device.transport = transportOf(source.bus);
    // Without a default source no device is marked, and resolve falls back to the first.
    device.isSystemDefault = list.defaultSource && *list.defaultSource == source.name;
    device.sourceName = source.name;
    devices.push_back(std::move(device));
  }
  return devices;
}

std::vector<VoiceInputDevice> available() {
  const std::optional<platform::PulseSourceList> list = platform::listPulseSources();
  return list ? fromSources(*list) : std::vector<VoiceInputDevice>{};
}

std::optional<VoiceInputDevice> resolve(const std::vector<VoiceInputDevice>& devices, bool preferExternal) {
  std::optional<VoiceInputDevice> fallback;
  const auto isDefault = std::find_if(devices.begin(), devices.end(), [](const auto& d) { return d.isSystemDefault; });
  if (isDefault != devices.end()) {
    fallback = *isDefault;
  } else if (!devices.empty()) {
    fallback = devices.front();
  }
  if (!preferExternal) return fallback;
  const auto wired = std::find_if(devices.begin(), devices.end(),
                                  [](const auto& d) { return d.transport == VoiceInputTransport::externalWired; });
  if (wired != devices.end()) return *wired;
  // No wired device is left at this point, so this finds a wireless one. A built-in default with a
  // Bluetooth headset gives the headset.
  const auto external = std::find_if(devices.begin(), devices.end(),
                                     [](const auto& d) { return d.transport != VoiceInputTransport::other; });
  if (external != devices.end()) return *external;
  return fallback;
}

}  // namespace brevanto::VoiceInputDevices
