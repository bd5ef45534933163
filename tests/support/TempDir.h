#pragma once

#include <filesystem>
#include <span>
#include <string_view>
#include <cstdint>

namespace brevanto::testing {

// A fresh directory removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::filesystem::path write(std::string_view name, std::span<const std::uint8_t> bytes) const;
  std::filesystem::path write(std::string_view name, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

// The permission bits of a file or folder (fails the test when it is missing).
unsigned fileMode(const std::filesystem::path& path);

}  // namespace brevanto::testing
