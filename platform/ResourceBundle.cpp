/*
 * Locates the folder of shipped files and resolves plain names inside it. The shared bundle picks
 * its folder once, on first use; after that url checks the disk on each lookup, and require turns
 * a miss into an exception.
 */
#include "platform/ResourceBundle.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#ifndef BREVANTO_SOURCE_RESOURCE_DIR
#define BREVANTO_SOURCE_RESOURCE_DIR ""
#endif

namespace brevanto::platform {

// The base is initialised before the member, so the message is built before fileName is moved
// from.
ResourceNotFound::ResourceNotFound(std::string fileName)
    : std::runtime_error("resource not found: " + fileName), fileName_(std::move(fileName)) {}

ResourceBundle::ResourceBundle(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::filesystem::path executableDirectory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

namespace {

// With the error_code overload a failed lookup counts as "not a directory" instead of throwing.
bool isDirectory(const std::filesystem::path& p) {
  std::error_code ec;
  return !p.empty() && std::filesystem::is_directory(p, ec);
}

std::filesystem::path findCoreResources() {
  // Taken without checking that it exists: a wrong value is not replaced by the later candidates.
  if (const char* env = std::getenv("BREVANTO_RESOURCE_DIR"); env != nullptr && *env != '\0') {
    return env;
  }
  const auto exeDir = executableDirectory();
  // For an executable in /opt/x/bin this tries /opt/x/bin/resources, then
  // /opt/x/share/brevanto/resources once normalised.
  for (const auto& candidate : {exeDir / "resources", exeDir / ".." / "share" / "brevanto" / "resources"}) {
    if (!exeDir.empty() && isDirectory(candidate)) return candidate.lexically_normal();
  }
  return BREVANTO_SOURCE_RESOURCE_DIR;
}

}  // namespace

const ResourceBundle& ResourceBundle::core() {
  // Initialised once, even with several threads calling; later changes to the environment have no
  // effect.
  static const ResourceBundle bundle(findCoreResources());
  return bundle;
}

std::optional<std::filesystem::path> ResourceBundle::url(std::string_view name,
                                                         std::string_view extension) const {
  // Without this, the name would be looked up relative to the working directory.
  if (directory_.empty()) return std::nullopt;
  std::string file(name);
  if (!extension.empty()) file.append(".").append(extension);
  // A resource name is a plain file name, never a path into other folders.
  if (file.find('/') != std::string::npos || file == "." || file == "..") return std::nullopt;
  auto candidate = directory_ / file;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(candidate, ec)) return std::nullopt;
  return candidate;
}

std::filesystem::path ResourceBundle::require(std::string_view name, std::string_view extension) const {
  if (auto found = url(name, extension)) return *found;
  // Rebuilds the name as url does, so the exception reports the file that was sought.
  std::string file(name);
  if (!extension.empty()) file.append(".").append(extension);
  throw ResourceNotFound(std::move(file));
}

}  // namespace brevanto::platform
