#include "platform/SharedBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace brevanto::platform {

FileError::FileError(std::filesystem::path path, int errorNumber, const std::string& action)
    : std::runtime_error("cannot " + action + " " + path.string() + ": " +
                         std::generic_category().message(errorNumber)),
      path_(std::move(path)),
      errorNumber_(errorNumber) {}

struct SharedBytes::Storage {
  std::vector<std::uint8_t> owned;
  void* mapping = nullptr;
  std::size_t mappingSize = 0;

  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    if (mapping != nullptr) ::munmap(mapping, mappingSize);
  }
};

SharedBytes::SharedBytes(std::shared_ptr<const Storage> storage, const std::uint8_t* data,
                         std::size_t size, bool mapped)
    : storage_(std::move(storage)), data_(data), size_(size), mapped_(mapped) {}

SharedBytes SharedBytes::fromVector(std::vector<std::uint8_t> bytes) {
  auto storage = std::make_shared<Storage>();
  storage->owned = std::move(bytes);
  const auto* data = storage->owned.data();
  const auto size = storage->owned.size();
  return SharedBytes(std::move(storage), data, size, false);
}

SharedBytes SharedBytes::copyOf(std::span<const std::uint8_t> bytes) {
  return fromVector(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

SharedBytes SharedBytes::fromString(std::string_view text) {
  return fromVector(std::vector<std::uint8_t>(text.begin(), text.end()));
}

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) throw FileError(path, errno, "open");
  }
  ~FileDescriptor() { ::close(fd_); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::size_t regularFileSize(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw FileError(path, errno, "stat");
  if (S_ISDIR(st.st_mode)) throw FileError(path, EISDIR, "read");
  return static_cast<std::size_t>(st.st_size);
}

}  // namespace

SharedBytes SharedBytes::readFile(const std::filesystem::path& path) {
  FileDescriptor fd(path);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(regularFileSize(fd.get(), path));
  // Read until end of file rather than trusting the size: the file may change.
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(path, errno, "read");
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return fromVector(std::move(bytes));
}

SharedBytes SharedBytes::mapFile(const std::filesystem::path& path) {
  FileDescriptor fd(path);
  const std::size_t size = regularFileSize(fd.get(), path);
  auto storage = std::make_shared<Storage>();
  if (size == 0) return SharedBytes(std::move(storage), nullptr, 0, true);
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (mapping == MAP_FAILED) throw FileError(path, errno, "map");
  storage->mapping = mapping;
  storage->mappingSize = size;
  return SharedBytes(std::move(storage), static_cast<const std::uint8_t*>(mapping), size, true);
}

std::string readTextFile(const std::filesystem::path& path) {
  const auto bytes = SharedBytes::readFile(path);
  return std::string(bytes.view());
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const auto temporary = path.string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw FileError(temporary, errno, "create");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) throw FileError(temporary, errno, "write");
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary);
    throw FileError(path, ec.value(), "replace");
  }
}

}  // namespace brevanto::platform
