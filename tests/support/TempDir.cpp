/*
 * Gives a test its own directory under the system's temporary folder, writes files into it and
 * removes the tree on destruction. Paths handed out by write are therefore good only while the
 * object lives.
 */
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace brevanto::testing {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("brevanto-test-" + std::to_string(rd()));
    // Returns false when the name is already there, so an existing folder is never adopted and
    // another number is tried.
    if (std::filesystem::create_directory(candidate)) {
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("TempDir: cannot create a temporary directory");
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view name, std::span<const std::uint8_t> bytes) const {
  const auto file = path_ / name;
  // The name may contain folders, as in "Brevanto/bigram.bin".
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("TempDir: cannot write " + file.string());
  return file;
}

std::filesystem::path TempDir::write(std::string_view name, std::string_view text) const {
  return write(name, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

unsigned fileMode(const std::filesystem::path& path) {
  struct stat info{};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  // Masks off the file type: a regular file's 0100644 becomes 0644. After a failed stat the zeroed
  // struct gives 0.
  return info.st_mode & 07777;
}

}  // namespace brevanto::testing
