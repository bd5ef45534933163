/*
 * Reads and writes small owner-only files. Writing is left to the platform helpers, whose error
 * codes become filesystem_error here. read() opens the file once and makes its checks on that
 * descriptor, so the file checked is the file read, and Descriptor closes it on each way out,
 * including a throw from fail().
 */
#include "core/voice/PrivateFile.h"

#include "core/voice/VoiceTypes.h"
#include "core/voice/VoiceWAV.h"
#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace brevanto::PrivateFile {

// Stops the build when the clip length or sample rate changes without the cap: 44 + 300,000 ms *
// 16,000 / 1000 * 2 = 9,600,044 bytes.
static_assert(maxReadBytes == 44 + static_cast<std::size_t>(VoiceClip::maxDuration.count()) * VoiceWAV::sampleRate / 1000 * 2,
              "the read cap is the WAV of the longest clip");

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, and by then it might belong to another open file.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

void createFolders(const std::filesystem::path& folder) {
  // A bare file name has an empty parent path, and there is nothing to create for it.
  if (folder.empty()) return;
  if (const std::error_code error = platform::ensurePrivateDirectory(folder, platform::ExistingFolder::keep)) {
    fail(error.value() == ENOTDIR ? "not a folder" : "cannot create folder", folder, error.value());
  }
}

void writeAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (const std::error_code error = platform::writeFileDurably(target, view, 0600)) {
    throw std::filesystem::filesystem_error("cannot write file", target, error);
  }
}

std::optional<std::vector<std::uint8_t>> read(const std::filesystem::path& file, std::size_t limit) {
  // Never through a link, never blocking on a FIFO at open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail(errno == ELOOP ? "not a plain file (a link)" : "cannot read file", file, errno);
  }
  Descriptor descriptor(fd);
  struct stat info {};
  if (::fstat(descriptor.get(), &info) != 0) fail("cannot read file", file, errno);
  if (!S_ISREG(info.st_mode)) fail("not a plain file", file, EINVAL);
  // Refuses an oversized file before memory is reserved for it; a file of exactly limit bytes
  // passes.
  if (static_cast<std::uintmax_t>(info.st_size) > limit) fail("file larger than the longest clip", file, EFBIG);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(descriptor.get(), buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before it took any bytes, so it is simply repeated.
      if (errno == EINTR) continue;
      fail("cannot read file", file, errno);
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the cap too.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) fail("file larger than the longest clip", file, EFBIG);
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

}  // namespace brevanto::PrivateFile
