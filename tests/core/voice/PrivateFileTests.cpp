#include "core/voice/PrivateFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/voice/PendingVoiceStore.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFile, ReadsOnlyPlainFilesUpToTheLongestClip) {
  testing::TempDir dir;
  EXPECT_EQ(PrivateFile::read(dir.write("small", "abc")), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(PrivateFile::read(dir.path() / "missing"), std::nullopt);

  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path atLimit = dir.path() / "at-limit";
  const fs::path overLimit = dir.path() / "over-limit";
  fs::resize_file(dir.write("at-limit", ""), PrivateFile::maxReadBytes);
  fs::resize_file(dir.write("over-limit", ""), PrivateFile::maxReadBytes + 1);
  fs::create_symlink(dir.path() / "small", dir.path() / "link-to-file");
  fs::create_symlink("/dev/zero", dir.path() / "link-to-zero");

  EXPECT_EQ(PrivateFile::read(atLimit)->size(), PrivateFile::maxReadBytes);
  // A device that never ends, a FIFO that would block, links and a file
  // past the cap are refused with an error, never read.
  for (const fs::path& refused : {fs::path("/dev/zero"), fifo, overLimit, dir.path() / "link-to-file",
                                  dir.path() / "link-to-zero", dir.path()}) {
    EXPECT_THROW(PrivateFile::read(refused), fs::filesystem_error) << refused;
  }

  // A kept clip that is a link to /dev/zero is no clip to retry.
  fs::create_symlink("/dev/zero", dir.path() / "pending-dictation.wav");
  EXPECT_EQ(PendingVoiceStore(dir.path() / "pending-dictation.wav").load(), std::nullopt);
}

}  // namespace
}  // namespace brevanto
