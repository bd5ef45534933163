#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevanto::platform {

// A named resource is missing; `fileName()` is the name with its extension,
// for example "lexicon.bin".
class ResourceNotFound : public std::runtime_error {
 public:
  explicit ResourceNotFound(std::string fileName);
  const std::string& fileName() const noexcept { return fileName_; }

 private:
  std::string fileName_;
};

// Stand-in for the core module's resource bundle: a folder of shipped files.
class ResourceBundle {
 public:
  explicit ResourceBundle(std::filesystem::path directory);

  // The shared bundle, found once: $BREVANTO_RESOURCE_DIR, else a "resources"
  // folder beside the executable, else ../share/brevanto/resources beside it,
  // else the source tree's resources folder recorded at build time.
  static const ResourceBundle& core();

  const std::filesystem::path& directory() const noexcept { return directory_; }

  // The file "name.extension" when it exists as a regular file.
  std::optional<std::filesystem::path> url(std::string_view name, std::string_view extension) const;
  // Same, or throws ResourceNotFound("name.extension").
  std::filesystem::path require(std::string_view name, std::string_view extension) const;

 private:
  std::filesystem::path directory_;
};

// Folder of the running executable (empty when it cannot be told).
std::filesystem::path executableDirectory();

}  // namespace brevanto::platform
