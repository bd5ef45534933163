#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevanto::platform {

// A file could not be opened, read or mapped.
class FileError : public std::runtime_error {
 public:
  FileError(std::filesystem::path path, int errorNumber, const std::string& action);
  const std::filesystem::path& path() const noexcept { return path_; }
  int errorNumber() const noexcept { return errorNumber_; }

 private:
  std::filesystem::path path_;
  int errorNumber_;
};

// Immutable bytes shared by every copy: an owned buffer or a read-only memory
// mapping that stays alive until the last copy is gone.
//
// Shipped files may be mapped; files a user can rewrite (the override folder)
// are read into owned memory, so a file truncated underneath us cannot fault.
class SharedBytes {
 public:
  SharedBytes() = default;

  static SharedBytes fromVector(std::vector<std::uint8_t> bytes);
  static SharedBytes copyOf(std::span<const std::uint8_t> bytes);
  static SharedBytes fromString(std::string_view text);
  // Whole-file read into owned memory.
  static SharedBytes readFile(const std::filesystem::path& path);
  // Whole-file read of a file anyone may have put in place (the override
  // folder): only a regular file (after following links) of at most
  // `maxSize` bytes. A FIFO, device or socket fails with EINVAL, a larger
  // file with EFBIG, both as FileError; opening never blocks.
  static SharedBytes readRegularFile(const std::filesystem::path& path, std::size_t maxSize);
  // Read-only private mapping of the whole file (an empty file maps to no
  // bytes). Only a regular file, opened as readRegularFile opens it: never
  // blocks on a FIFO.
  static SharedBytes mapFile(const std::filesystem::path& path);

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(data_), size_};
  }
  bool isMapped() const noexcept { return mapped_; }

 private:
  struct Storage;
  SharedBytes(std::shared_ptr<const Storage> storage, const std::uint8_t* data, std::size_t size,
              bool mapped);

  std::shared_ptr<const Storage> storage_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

// Whole-file text read (bytes as they are; callers decide on UTF-8 repair).
std::string readTextFile(const std::filesystem::path& path);
// The same under readRegularFile's rules, for files anyone may have put in
// place (model folders).
std::string readRegularTextFile(const std::filesystem::path& path, std::size_t maxSize);

// Writes bytes to a temporary file beside the target and renames it into place.
void writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace brevanto::platform
