#pragma once

// Streaming SHA-256 over OpenSSL's EVP interface, and the digest of a file
// read in blocks of at most 1 MiB, so memory stays bounded for any size.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace brevanto::llm {

class Sha256 {
 public:
  static constexpr std::size_t readBlockBytes = 1024 * 1024;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the hash cannot be fed afterwards.
  std::string finishHex();

  // Nothing when the file cannot be opened; a failed read ends the input
  // there. `directoryFd` and `name` open relative to a folder without
  // following a final symbolic link.
  static std::optional<std::string> digestOfFile(const std::filesystem::path& path);
  static std::optional<std::string> digestOfFile(int directoryFd, const std::string& name);
  static std::optional<std::string> digestOfDescriptor(int fd);

 private:
  evp_md_ctx_st* context_;
};

}  // namespace brevanto::llm
