/*
 * Gets file contents and in-memory bytes into one shared, immutable holder, and writes files by
 * replacement. The in-memory factories and both reading paths end in fromVector, which moves the
 * buffer into a reference-counted Storage; mapFile puts a mapping there instead. Storage releases
 * what it holds when the last copy goes. Files are opened for reading through FileDescriptor,
 * whose destructor closes them, so a failing step can simply throw FileError. readRegularFile and
 * mapFile share openRegularFile, which checks the type on the open descriptor before reading or
 * mapping.
 */
#include "platform/SharedBytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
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
  // A copy would hold the same mapping and unmap it a second time.
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    // The pointer is null for owned and empty contents, so only a real mapping is released.
    if (mapping != nullptr) ::munmap(mapping, mappingSize);
  }
};

SharedBytes::SharedBytes(std::shared_ptr<const Storage> storage, const std::uint8_t* data,
                         std::size_t size, bool mapped)
    : storage_(std::move(storage)), data_(data), size_(size), mapped_(mapped) {}

SharedBytes SharedBytes::fromVector(std::vector<std::uint8_t> bytes) {
  auto storage = std::make_shared<Storage>();
  storage->owned = std::move(bytes);
  // Pointer and size are taken before the call below moves `storage` away, because argument
  // evaluation order is unspecified.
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
  explicit FileDescriptor(const std::filesystem::path& path, int extraFlags = 0)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags)) {
    // Throwing from the constructor means the destructor does not run, so close is not called on a
    // negative descriptor.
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
  // A directory can be opened with O_RDONLY, so it is turned away here. Other types pass, as
  // readToEnd uses the size only as a hint.
  if (S_ISDIR(st.st_mode)) throw FileError(path, EISDIR, "read");
  return static_cast<std::size_t>(st.st_size);
}

// Reads until end of file rather than trusting the size, since the file may
// change; more than `maxSize` bytes fail with EFBIG.
std::vector<std::uint8_t> readToEnd(int fd, const std::filesystem::path& path,
                                    std::size_t expected, std::size_t maxSize) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::min(expected, maxSize));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      // A signal arrived before any data was transferred, so retrying loses nothing.
      if (errno == EINTR) continue;
      throw FileError(path, errno, "read");
    }
    if (n == 0) break;
    // bytes.size() never exceeds maxSize here, so the subtraction cannot wrap. With a maxSize of
    // 100000, a first chunk of 65536 leaves room for 34464: a next read of 34464 passes, one of
    // 34465 fails.
    if (static_cast<std::size_t>(n) > maxSize - bytes.size()) throw FileError(path, EFBIG, "read");
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

}  // namespace

SharedBytes SharedBytes::readFile(const std::filesystem::path& path) {
  FileDescriptor fd(path);
  const std::size_t size = regularFileSize(fd.get(), path);
  return fromVector(readToEnd(fd.get(), path, size, std::numeric_limits<std::size_t>::max()));
}

namespace {

// Opens a regular file (after following links) without ever blocking: with
// O_NONBLOCK a FIFO without a writer cannot hang the open, and the type is
// checked on the descriptor, so a link swapped in between cannot slip by.
// The descriptor is blocking again for the reads that follow.
struct RegularFile {
  FileDescriptor fd;
  std::size_t size = 0;
};

std::unique_ptr<RegularFile> openRegularFile(const std::filesystem::path& path) {
  // FileDescriptor can be neither copied nor moved, so it is built directly inside the aggregate;
  // make_unique would have to move it in.
  std::unique_ptr<RegularFile> file(new RegularFile{FileDescriptor(path, O_NONBLOCK), 0});
  struct stat st {};
  if (::fstat(file->fd.get(), &st) != 0) throw FileError(path, errno, "stat");
  if (S_ISDIR(st.st_mode)) throw FileError(path, EISDIR, "read");
  if (!S_ISREG(st.st_mode)) throw FileError(path, EINVAL, "read non-regular file");
  const int flags = ::fcntl(file->fd.get(), F_GETFL);
  // Only the O_NONBLOCK bit is cleared; the other status flags are written back as they were read.
  if (flags < 0 || ::fcntl(file->fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw FileError(path, errno, "read");
  }
  file->size = static_cast<std::size_t>(st.st_size);
  return file;
}

}  // namespace

SharedBytes SharedBytes::readRegularFile(const std::filesystem::path& path, std::size_t maxSize) {
  const std::unique_ptr<RegularFile> file = openRegularFile(path);
  // Refuses a large file before reading it. readToEnd applies the limit again, since the file may
  // grow after the size was taken.
  if (file->size > maxSize) throw FileError(path, EFBIG, "read");
  return fromVector(readToEnd(file->fd.get(), path, file->size, maxSize));
}

SharedBytes SharedBytes::mapFile(const std::filesystem::path& path) {
  const std::unique_ptr<RegularFile> file = openRegularFile(path);
  const std::size_t size = file->size;
  auto storage = std::make_shared<Storage>();
  // mmap rejects a length of zero, so an empty file gets no mapping but still reports isMapped().
  if (size == 0) return SharedBytes(std::move(storage), nullptr, 0, true);
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file->fd.get(), 0);
  if (mapping == MAP_FAILED) throw FileError(path, errno, "map");
  // Recorded only after success: MAP_FAILED is not null, so the destructor would try to unmap it.
  // The mapping stays valid after the descriptor closes on return.
  storage->mapping = mapping;
  storage->mappingSize = size;
  return SharedBytes(std::move(storage), static_cast<const std::uint8_t*>(mapping), size, true);
}

std::string readTextFile(const std::filesystem::path& path) {
  const auto bytes = SharedBytes::readFile(path);
  return std::string(bytes.view());
}

std::string readRegularTextFile(const std::filesystem::path& path, std::size_t maxSize) {
  return std::string(SharedBytes::readRegularFile(path, maxSize).view());
}

void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // The temporary shares the target's directory, so the rename stays within one file system. For
  // process 4711, "a.json" is written as "a.json.tmp-4711".
  const auto temporary = path.string() + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw FileError(temporary, errno, "create");
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out now, so that a failed write shows in the stream state checked
    // next. The enclosing block then closes the stream before the rename.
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
