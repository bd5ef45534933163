#pragma once

// The devices a dictation can record from, and the one it records from.
// On Linux they are the PulseAudio (or PipeWire) sources, monitors of
// outputs left out. The preference for an external microphone picks a
// wired one (a USB source) before a wireless one (Bluetooth), and
// otherwise the server's default source.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pulse/PulseSources.h"

namespace brevanto {

enum class VoiceInputTransport { externalWired, externalWireless, other };

struct VoiceInputDevice {
  std::uint32_t id = 0;
  std::string name;
  VoiceInputTransport transport = VoiceInputTransport::other;
  bool isSystemDefault = false;
  // The server's name of the source, which a recording connects to.
  std::string sourceName;
  friend bool operator==(const VoiceInputDevice&, const VoiceInputDevice&) = default;
};

namespace VoiceInputDevices {

inline constexpr std::string_view unnamedDevice = "未命名的输入设备";

// From the source's "device.bus" property: "usb" wired, "bluetooth"
// wireless, anything else (pci, none) other.
VoiceInputTransport transportOf(std::string_view bus);
// The recording devices of a source list, in the server's order.
std::vector<VoiceInputDevice> fromSources(const platform::PulseSourceList& list);
// Asks the server; empty without one.
std::vector<VoiceInputDevice> available();
// The default (else the first) device, or with the preference on the
// first wired external one, else the first wireless one, else that.
std::optional<VoiceInputDevice> resolve(const std::vector<VoiceInputDevice>& devices, bool preferExternal);

}  // namespace VoiceInputDevices

// The install state of the local speech model.
struct VoiceModelState {
  enum class Kind { downloading, failed, missing, ready };
  Kind kind = Kind::missing;
  double fraction = 0;  // downloading
  std::string reason;   // failed

  static VoiceModelState downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
  static VoiceModelState failed(std::string reason) { return {Kind::failed, 0, std::move(reason)}; }
  static VoiceModelState missing() { return {}; }
  static VoiceModelState ready() { return {Kind::ready, 0, {}}; }
  friend bool operator==(const VoiceModelState& a, const VoiceModelState& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == Kind::downloading) return a.fraction == b.fraction;
    if (a.kind == Kind::failed) return a.reason == b.reason;
    return true;
  }
};

}  // namespace brevanto
