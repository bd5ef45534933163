#pragma once

// This machine's identifier on the hosted account: 32 lower-case hex digits
// of a salted SHA-256 of the machine identity, so the same machine always
// gives the same identifier and the identity itself never leaves it. The
// identity is the systemd machine id (world-readable; never a root-only
// file); where it cannot be read, a random UUID kept in the user defaults
// stands in for it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DefaultsStore.h"

namespace brevanto::account {

struct DeviceIdentity {
  // Every identifier already issued depends on it: never change it.
  static constexpr std::string_view salt = "brevanto-device-k7|";
  static constexpr std::string_view fallbackKey = "BrevantoDeviceIDFallback";
  static constexpr std::string_view machineIDPath = "/etc/machine-id";

  static std::string current(platform::DefaultsStore& defaults,
                             const std::filesystem::path& machineID = std::filesystem::path(machineIDPath));
  // The first 32 hex digits of SHA-256(salt + uuid), the text as it stands.
  static std::string digest(std::string_view uuid);
  // The machine id: 32 hex digits on the file's first line; none otherwise.
  static std::optional<std::string> machineUUID(const std::filesystem::path& path);
};

}  // namespace brevanto::account
