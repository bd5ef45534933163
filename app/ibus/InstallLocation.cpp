/*
 * Reduces paths to one textual form so that a prefix test can tell where a program lies, without
 * touching the file system.
 */
#include "app/ibus/InstallLocation.h"

namespace brevanto::InstallLocation {

std::filesystem::path userInstallFolder(const std::filesystem::path& homeDirectory) {
  return std::filesystem::path(standardized(homeDirectory)) / ".local" / "lib" / "brevanto";
}

std::string standardized(const std::filesystem::path& path) {
  // Normalising keeps a trailing slash: "/a/../b/" becomes "/b/", then "/b".
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool isInsideInstallFolder(const std::filesystem::path& programPath,
                           const std::filesystem::path& homeDirectory) {
  const std::string program = standardized(programPath);
  for (const std::string& folder :
       {userInstallFolder(homeDirectory).string(), std::string(kSystemProgramFolder)}) {
    // The added slash keeps "/usr/binary/x" from matching "/usr/bin".
    if (program.starts_with(folder + "/")) return true;
  }
  return false;
}

}  // namespace brevanto::InstallLocation
