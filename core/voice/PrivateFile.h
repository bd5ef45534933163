#pragma once

// Files only their owner may read: dictation audio and the journal. They are
// created owner-only from the first byte (never briefly readable by others)
// and replaced atomically, so a crash leaves either the old or the new file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace brevanto::PrivateFile {

// Creates `folder` and its missing parents, each new folder with mode 0700.
// Folders that exist keep their mode. Throws std::filesystem::filesystem_error.
void createFolders(const std::filesystem::path& folder);

// Writes `bytes` to a temporary file created with mode 0600 beside `target`,
// then renames it over `target`. Throws std::filesystem::filesystem_error; on
// failure `target` is as it was and the temporary file is gone.
void writeAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// The most read() takes: the WAV of the longest clip (300 s of 16 kHz mono
// 16-bit samples and its 44-byte header); the journal's records are far
// smaller.
inline constexpr std::size_t maxReadBytes = 44 + 300 * 16000 * 2;

// The whole file; nothing when it does not exist. Only a regular file, never
// through a symbolic link, of at most `limit` bytes: anything else (a link, a
// FIFO, a device, a larger file) throws std::filesystem::filesystem_error,
// as do other failures.
std::optional<std::vector<std::uint8_t>> read(const std::filesystem::path& file, std::size_t limit = maxReadBytes);

}  // namespace brevanto::PrivateFile
