/*
 * Computes SHA-256 digests with one OpenSSL context per object: the constructor starts it, update
 * feeds it, and finishHex closes it and spells the result. The file digests open a path, or a name
 * inside an open folder, and pass the descriptor to digestOfRegular, which turns away what is not
 * a regular file. The bytes are then read by digestOfDescriptor, which starts at the descriptor's
 * current position.
 */
#include "llm/download/Sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>

namespace brevanto::llm {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // The destructor does not run when a constructor throws, so the context is freed here.
  // EVP_MD_CTX_free accepts null, which lets both failures share this branch.
  if (context_ == nullptr || EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw std::runtime_error("SHA-256 unavailable");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

std::string Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0x3A becomes "3" and then "a".
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xF]);
  }
  return text;
}

std::optional<std::string> Sha256::digestOfDescriptor(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  Sha256 hash;
  const auto block = std::make_unique<char[]>(readBlockBytes);
  for (;;) {
    const ssize_t n = ::read(fd, block.get(), readBlockBytes);
    // A signal that interrupts the read is not the end of the file, so the same block is asked for
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hash.update(std::string_view(block.get(), static_cast<std::size_t>(n)));
  }
  return hash.finishHex();
}

namespace {

// Only a regular file has a digest: opened without blocking (a FIFO in a
// model folder cannot hang the check) and blocking again for the reads.
std::optional<std::string> digestOfRegular(int fd) {
  // A failed open arrives as a negative number, so both callers can pass the result of open on
  // unchecked.
  if (fd < 0) return std::nullopt;
  struct stat info {};
  const int flags = ::fcntl(fd, F_GETFL);
  std::optional<std::string> digest;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 &&
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    digest = Sha256::digestOfDescriptor(fd);
  }
  ::close(fd);
  return digest;
}

}  // namespace

std::optional<std::string> Sha256::digestOfFile(const std::filesystem::path& path) {
  return digestOfRegular(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

std::optional<std::string> Sha256::digestOfFile(int directoryFd, const std::string& name) {
  return digestOfRegular(::openat(directoryFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

}  // namespace brevanto::llm
