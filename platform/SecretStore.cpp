/*
 * Keeps each secret in a file named after its account. Each operation first validates the account,
 * then opens the folder and works relative to that descriptor, so the folder cannot change between
 * the steps of one call. System failures become SecretStoreError with the errno, while a missing
 * folder or file is an ordinary result for read and remove.
 */
#include "platform/SecretStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DurableFile.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace brevanto::platform {
namespace {

constexpr std::size_t kMaxAccountLength = 200;
constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// Owns the folder descriptor so that it is closed on each return and throw. Copying is deleted
// because two owners would close the same descriptor twice; a negative value means no folder and
// is not closed.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(int fd) : fd_(fd) {}
  ~DirectoryHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

void requireValidAccount(std::string_view account) {
  if (!FileSecretStore::isValidAccount(account)) throw SecretStoreError(EINVAL);
}

}  // namespace

SecretStoreError::SecretStoreError(int code)
    : std::runtime_error("secret store failed errno" + std::to_string(code)), code_(code) {}

std::string SecretStoreError::logToken() const { return "errno" + std::to_string(code_); }

FileSecretStore::FileSecretStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::filesystem::path FileSecretStore::defaultDirectory() { return appDataDirectory() / "secrets"; }

bool FileSecretStore::isValidAccount(std::string_view account) {
  // Refusing a leading dot also rules out "." and "..", which the character check alone would let
  // through.
  if (account.empty() || account.size() > kMaxAccountLength || account.front() == '.') return false;
  for (const char c : account) {
    const bool ok = isAsciiLetter(static_cast<unsigned char>(c)) || isAsciiDigit(static_cast<unsigned char>(c)) ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Returns a descriptor the caller must close. The result is -1 only when create is false and the
// folder does not exist; other failures throw. The folder is made or its mode tightened only when
// create is true.
int FileSecretStore::openDirectory(bool create) const {
  if (create) {
    if (const std::error_code error = ensurePrivateDirectory(directory_)) {
      throw SecretStoreError(error.value());
    }
  }
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, and O_CLOEXEC
  // keeps the descriptor out of programs started later.
  const int fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (!create && errno == ENOENT) return -1;
    throw SecretStoreError(errno);
  }
  return fd;
}

std::optional<std::string> FileSecretStore::read(std::string_view account) {
  requireValidAccount(account);
  const DirectoryHandle directory(openDirectory(/*create=*/false));
  if (directory.get() < 0) return std::nullopt;
  // A string_view need not end in NUL, which openat requires.
  const std::string name(account);
  const int fd = ::openat(directory.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw SecretStoreError(errno);
  }
  std::string bytes;
  char buffer[4096];
  int failure = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is tried again.
      if (errno == EINTR) continue;
      // Saved at once because the close below may overwrite errno; throwing waits until the
      // descriptor is closed.
      failure = errno;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Checked after each chunk, so memory stays within one buffer of the limit. A file of exactly
    // 65536 bytes is accepted.
    if (bytes.size() > kMaxSecretBytes) {
      failure = EFBIG;
      break;
    }
  }
  ::close(fd);
  if (failure != 0) throw SecretStoreError(failure);
  if (!isValidUtf8(bytes)) return std::nullopt;
  return bytes;
}

void FileSecretStore::write(std::string_view secret, std::string_view account) {
  requireValidAccount(account);
  // The same limit as in read, so a secret is not stored that would be too large to read back. It
  // is tested before the folder is created.
  if (secret.size() > kMaxSecretBytes) throw SecretStoreError(EFBIG);
  const DirectoryHandle directory(openDirectory(/*create=*/true));
  if (const std::error_code error = writeFileDurably(directory.get(), account, secret, 0600)) {
    throw SecretStoreError(error.value());
  }
}

void FileSecretStore::remove(std::string_view account) {
  requireValidAccount(account);
  const DirectoryHandle directory(openDirectory(/*create=*/false));
  if (directory.get() < 0) return;
  const std::string name(account);
  if (::unlinkat(directory.get(), name.c_str(), 0) != 0) {
    // The file may be absent or already removed by another process; either way the account now has
    // nothing stored.
    if (errno == ENOENT) return;
    throw SecretStoreError(errno);
  }
  ::fsync(directory.get());
}

}  // namespace brevanto::platform
