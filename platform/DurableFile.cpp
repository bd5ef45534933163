/*
 * Creates folders with a set mode and replaces files so that readers find either the old content
 * or the new one. The bytes go to a temporary file in the target's folder, which is synced and
 * renamed over the target; syncing the folder last makes the new name durable too. Errors are
 * returned as errno codes, except that entryNamesIn gives an empty list when the folder cannot be
 * opened for reading.
 */
#include "platform/DurableFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace brevanto::platform {
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

// Appends 64 random bits as 16 hex digits, lowest four bits first. Each thread has its own
// generator, so no lock is needed.
std::string temporaryName(std::string_view name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = ".tmp-";
  out += name;
  out += '-';
  std::uint64_t bits = random();
  for (int i = 0; i < 16; ++i, bits >>= 4) out += kHex[bits & 0xF];
  return out;
}

// write may take only part of the bytes; the rest is offered again until none is left.
std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

namespace {

// A parent level may be a link to a folder (a home folder kept elsewhere);
// the folder asked for itself must be a folder.
std::error_code ensureLevel(const std::filesystem::path& directory, mode_t mode, bool tighten, bool isParent) {
  if (directory.empty()) return {ENOENT, std::generic_category()};
  // Creating before looking lets two processes make the same folder at once: the later one gets
  // EEXIST and checks what is there.
  if (::mkdir(directory.c_str(), mode) == 0) {
    // mkdir applies the umask; the mode asked for is what must hold.
    if (::chmod(directory.c_str(), mode) != 0) return lastError();
    return {};
  }
  if (errno == ENOENT && directory.has_parent_path() && directory.parent_path() != directory) {
    // For a/b/c with only a present, b is made first and c tried again. Existing parents keep
    // their mode, as tighten is false for them.
    if (std::error_code error = ensureLevel(directory.parent_path(), mode, false, true)) return error;
    return ensureLevel(directory, mode, tighten, isParent);
  }
  if (errno != EEXIST) return lastError();
  struct stat info{};
  if ((isParent ? ::stat(directory.c_str(), &info) : ::lstat(directory.c_str(), &info)) != 0) return lastError();
  if (!S_ISDIR(info.st_mode)) return {ENOTDIR, std::generic_category()};
  if (tighten && (info.st_mode & 07777) != mode && ::chmod(directory.c_str(), mode) != 0) return lastError();
  return {};
}

}  // namespace

std::error_code ensureDirectory(const std::filesystem::path& directory, mode_t mode, bool tighten) {
  return ensureLevel(directory, mode, tighten, /*isParent=*/false);
}

std::error_code ensurePrivateDirectory(const std::filesystem::path& directory, ExistingFolder existing) {
  return ensureDirectory(directory, 0700, existing == ExistingFolder::narrow);
}

std::error_code writeFileDurably(int directoryFd, std::string_view name, std::string_view bytes,
                                    mode_t mode) {
  const std::string temp = temporaryName(name);
  const int fd = ::openat(directoryFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return lastError();
  std::error_code error = writeAll(fd, bytes);
  // The umask may have cut the mode given to openat, so it is set again before the file appears
  // under its real name.
  if (!error && ::fchmod(fd, mode) != 0) error = lastError();
  // Without this sync before the rename, a crash could leave the new name on incomplete content.
  if (!error && ::fsync(fd) != 0) error = lastError();
  if (::close(fd) != 0 && !error) error = lastError();
  const std::string target(name);
  if (!error && ::renameat(directoryFd, temp.c_str(), directoryFd, target.c_str()) != 0) error = lastError();
  if (error) {
    ::unlinkat(directoryFd, temp.c_str(), 0);
    return error;
  }
  // A failure here comes after the rename, so the new content is already in place despite the
  // error.
  if (::fsync(directoryFd) != 0) return lastError();
  return {};
}

std::error_code writeFileDurably(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const int dirFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return lastError();
  const std::error_code error = writeFileDurably(dirFd, path.filename().string(), bytes, mode);
  ::close(dirFd);
  return error;
}

std::vector<std::string> entryNamesIn(int directoryFd) {
  std::vector<std::string> names;
  // readdir moves the descriptor it reads from; a copy leaves the caller's.
  const int copy = ::dup(directoryFd);
  if (copy < 0) return names;
  // On success the stream owns the descriptor and closedir closes it; on failure it must be closed
  // by hand.
  DIR* directory = ::fdopendir(copy);
  if (directory == nullptr) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(directory);
  return names;
}

}  // namespace brevanto::platform
