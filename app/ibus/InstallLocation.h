#pragma once

// Whether a program runs from an installed copy: the user's install folder
// (~/.local/lib/brevanto, what `--install-to-user` fills) or the system's
// program folder of `make install PREFIX=/usr` (/usr/bin). A plain,
// case-sensitive prefix test on the standardised paths; the folders
// themselves are outside, anything below them inside.

#include <filesystem>
#include <string>

namespace brevanto::InstallLocation {

// <home>/.local/lib/brevanto
std::filesystem::path userInstallFolder(const std::filesystem::path& homeDirectory);

inline constexpr const char* kSystemProgramFolder = "/usr/bin";

// Empty and "." components dropped, ".." resolved against the component
// before it, a trailing "/" dropped.
std::string standardized(const std::filesystem::path& path);

bool isInsideInstallFolder(const std::filesystem::path& programPath,
                           const std::filesystem::path& homeDirectory);

}  // namespace brevanto::InstallLocation
