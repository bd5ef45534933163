/*
 * Round-trips a single voice clip through a store backed by one WAV file, giving each test its own
 * temporary folder. Clips go in through save and come back through load, with the file system
 * inspected in between for modes, leftovers and deletions. Damaged input bypasses save and is
 * written straight to the store's path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/voice/PendingVoiceStore.h"
#include "core/voice/VoiceWAV.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

mode_t permissions(const std::filesystem::path& path) {
  // Zeroed so that a failed stat yields mode 0, which also fails the callers' comparisons; the
  // mask drops the file type bits.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(PendingVoiceStore, DefaultLocationIsTheAppFolderUnderApplicationSupport) {
  testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(PendingVoiceStore::applicationSupportDefault("org.brevanto.inputmethod.Brevanto"),
            dir.path() / "org.brevanto.inputmethod.Brevanto" / "pending-dictation.wav");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "it creates nothing";
  ::unsetenv("XDG_DATA_HOME");
}

TEST(PendingVoiceStore, SavesOwnerOnlyInNewOwnerOnlyFoldersAndReplaces) {
  testing::TempDir dir;
  const PendingVoiceStore store(dir.path() / "support" / "app" / "pending-dictation.wav");
  store.save(VoiceClip(std::vector<float>{0.5F, -0.5F}));
  EXPECT_EQ(permissions(store.fileURL()), 0600);
  // The outer folder is new too, so it must be as restricted as the one holding the clip.
  EXPECT_EQ(permissions(dir.path() / "support"), 0700);
  EXPECT_EQ(permissions(dir.path() / "support" / "app"), 0700);

  store.save(VoiceClip(std::vector<float>{0.25F, 0.25F, 0.25F}));
  const std::optional<VoiceClip> loaded = store.load();
  ASSERT_TRUE(loaded.has_value());
  // Three frames means replaced: appending would give 5, the old clip 2.
  EXPECT_EQ(loaded->frameCount(), 3u);
  // Three frames last less than one tick of the duration's unit, so the count is 0 for a clip that
  // is not empty.
  EXPECT_EQ(loaded->duration().count(), 0);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.fileURL().parent_path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";
}

TEST(PendingVoiceStore, CorruptOrEmptyClipsAreDeletedAndMissingOnesStayMissing) {
  testing::TempDir dir;
  const PendingVoiceStore store(dir.path() / "pending-dictation.wav");
  EXPECT_FALSE(store.load().has_value());
  EXPECT_FALSE(std::filesystem::exists(store.fileURL()));

  const std::vector<std::uint8_t> wav = VoiceWAV::data(std::vector<float>{0.1F});
  // 43 bytes is one short of the usual 44-byte PCM WAV header; the second case has a header but no
  // frames. Each load deletes the file, so every round writes it anew.
  for (const std::vector<std::uint8_t>& bytes :
       {std::vector<std::uint8_t>(wav.begin(), wav.begin() + 43), VoiceWAV::data({})}) {
    dir.write("pending-dictation.wav", bytes);
    EXPECT_FALSE(store.load().has_value());
    EXPECT_FALSE(std::filesystem::exists(store.fileURL()));
  }
}

TEST(PendingVoiceStore, SaveIntoAFolderThatCannotBeMadeThrowsAndClearIgnoresAbsence) {
  testing::TempDir dir;
  dir.write("file", std::string_view("x"));
  // The parent is a regular file, so creating the folder fails whatever the user's privileges.
  const PendingVoiceStore store(dir.path() / "file" / "pending-dictation.wav");
  EXPECT_THROW(store.save(VoiceClip(std::vector<float>{0.1F})), std::filesystem::filesystem_error);
  store.clear();
  EXPECT_FALSE(store.load().has_value());
}

}  // namespace
}  // namespace brevanto
