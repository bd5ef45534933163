#include "core/voice/PrivateFile.h"

#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

namespace brevanto::PrivateFile {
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
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

void createFolders(const std::filesystem::path& folder) {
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

std::optional<std::vector<std::uint8_t>> read(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("cannot read file", file, errno);
  }
  Descriptor descriptor(fd);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(descriptor.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read file", file, errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

}  // namespace brevanto::PrivateFile
