#pragma once

// The settings program, `brevanto-settings`: found beside the engine's
// executable, else on the PATH, and started on its own (no shell). When
// there is none, the engine logs where the settings live and does nothing
// else.

#include <filesystem>
#include <optional>
#include <string_view>

namespace brevanto::SettingsProgram {

inline constexpr const char* kProgramName = "brevanto-settings";

// `searchPath` is a PATH value (folders joined by ":").
std::optional<std::filesystem::path> find(const std::filesystem::path& engineFolder,
                                          std::string_view searchPath);

// Finds it for the running engine and starts it; false (and logged) when
// there is none or it cannot be started.
bool open();

}  // namespace brevanto::SettingsProgram
