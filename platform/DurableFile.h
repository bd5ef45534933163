#pragma once

// Durable replacement of a small file: the new bytes go to a fresh temporary
// file beside the target (created exclusively, so nothing else is written
// through), are flushed to disk, and then renamed over the target, so a
// reader sees the old or the new content and never a torn one.

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace brevanto::platform {

// Creates `directory` and its missing parents, each level it creates with
// exactly `mode` whatever the umask. An existing directory keeps its mode
// unless `tighten` asks for `mode`; anything else in the way is an error.
std::error_code ensureDirectory(const std::filesystem::path& directory, mode_t mode, bool tighten);

// How every program of ours makes its folders: 0700 for each level it
// creates, whatever the umask, so the modes never depend on which program
// ran first. The folders that are always ours (the data folder, models/,
// secrets/, the defaults' folder) are also narrowed to 0700 when an earlier
// program left them wider; a folder the user named is kept as it is.
enum class ExistingFolder { narrow, keep };
std::error_code ensurePrivateDirectory(const std::filesystem::path& directory,
                                       ExistingFolder existing = ExistingFolder::narrow);

// Writes `bytes` to `name` inside the directory open as `directoryFd`, with
// `mode`, through an exclusive temporary file, fsync and rename; the
// directory is synced afterwards. Nothing is left behind on failure.
std::error_code writeFileDurably(int directoryFd, std::string_view name, std::string_view bytes,
                                    mode_t mode);
// The same for a path: opens its parent folder first.
std::error_code writeFileDurably(const std::filesystem::path& path, std::string_view bytes,
                                    mode_t mode);

// The names in the directory open as `directoryFd`, without "." and "..";
// empty when it cannot be listed. The descriptor stays open and unmoved.
std::vector<std::string> entryNamesIn(int directoryFd);

}  // namespace brevanto::platform
