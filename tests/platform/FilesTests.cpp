/*
 * Checks the file layer on a real disk: folder and file modes, reading and mapping bytes, atomic
 * replacement, lookup of bundled resources and paths taken from the environment. Each test that
 * touches the disk builds its files in its own temporary folder, calls the platform function, then
 * compares modes, bytes or errno values. The umask and the XDG variables belong to the whole
 * process, so the tests that set them change state which other code in the same process can see.
 */
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/DurableFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/ResourceBundle.h"
#include "platform/SecretStore.h"
#include "platform/SharedBytes.h"
#include "tests/support/TempDir.h"

namespace brevanto::platform {
namespace {

using testing::fileMode;

// Holds the process umask at a given value for one scope. umask() returns the mask it replaces,
// and the destructor puts that back, so a failed ASSERT that leaves the test early restores it
// too.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  // A copy would restore the old mask a second time, perhaps while another scope still relies on
  // its own.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

TEST(PrivateDirectory, EveryFolderWeCreateIsOwnerOnlyWhateverTheUmaskAndTheProgram) {
  // 0000 takes nothing away, so a folder made with a wide mode would show it; 0077 already strips
  // group and other. The result must be 0700 under all three.
  for (const mode_t mask : {mode_t{0000}, mode_t{0022}, mode_t{0077}}) {
    SCOPED_TRACE(mask);
    // Declared before the temporary folder, so that folder is made, and later removed, while the
    // mask is in force.
    const ScopedUmask umask(mask);
    testing::TempDir dir;
    const auto deep = dir.path() / "a" / "b" / "c";
    // The result is an error code, so false means success.
    ASSERT_FALSE(ensurePrivateDirectory(deep));
    for (const auto& level : {dir.path() / "a", dir.path() / "a" / "b", deep}) EXPECT_EQ(fileMode(level), 0700u);

    // A folder of ours left wider by an earlier program is narrowed; its
    // parents and a folder the user named keep their modes.
    ::chmod((dir.path() / "a").c_str(), 0755);
    ::chmod(deep.c_str(), 0755);
    ASSERT_FALSE(ensurePrivateDirectory(deep));
    EXPECT_EQ(fileMode(deep), 0700u);
    // Only the last folder of the path is narrowed: "a" was widened to 0755 above and stays so,
    // because it existed before this call.
    EXPECT_EQ(fileMode(dir.path() / "a"), 0755u);
    ::chmod(deep.c_str(), 0750);
    ASSERT_FALSE(ensurePrivateDirectory(deep, ExistingFolder::keep));
    EXPECT_EQ(fileMode(deep), 0750u);

    // Whichever program comes first makes the data folder the same way: the
    // secret store (the endpoint tool) and the terminal's log file.
    const auto data = dir.path() / "share" / "org.brevanto.inputmethod.Brevanto";
    // The value comes first and the account second: this stores "k" in a file named "a". The write
    // also has to create both "secrets" and the data folder above it.
    FileSecretStore(data / "secrets").write("k", "a");
    EXPECT_EQ(fileMode(data), 0700u);
    EXPECT_EQ(fileMode(data / "secrets"), 0700u);
    { FileSink log(data / "terminal.log"); }
    EXPECT_EQ(fileMode(data / "terminal.log"), 0600u);
  }
  testing::TempDir dir;
  const auto file = dir.write("file", "x");
  // A plain file gives ENOTDIR both as the target itself and as a parent of the target.
  EXPECT_EQ(ensurePrivateDirectory(file).value(), ENOTDIR);
  EXPECT_EQ(ensurePrivateDirectory(file / "below").value(), ENOTDIR);
  std::filesystem::create_symlink(dir.path(), dir.path() / "link");
  // The link points to a real folder and is still refused, so the mode of a folder elsewhere is
  // not changed through a link.
  EXPECT_EQ(ensurePrivateDirectory(dir.path() / "link").value(), ENOTDIR);
  // An older log readable by others is narrowed when it is opened again.
  const auto older = dir.write("old.log", "line\n");
  ::chmod(older.c_str(), 0644);
  { FileSink log(older); }
  EXPECT_EQ(fileMode(older), 0600u);
}

TEST(SharedBytes, ReadAndMapGiveTheSameBytesAndOutliveTheFile) {
  testing::TempDir dir;
  // The length is given because the data ends in a zero byte; without it the view would stop at
  // five bytes instead of six.
  const auto path = dir.write("data.bin", std::string_view("BVX1\x01\x00", 6));
  const SharedBytes owned = SharedBytes::readFile(path);
  const SharedBytes mapped = SharedBytes::mapFile(path);
  EXPECT_FALSE(owned.isMapped());
  EXPECT_TRUE(mapped.isMapped());
  ASSERT_EQ(owned.size(), 6u);
  EXPECT_EQ(owned.view(), mapped.view());
  SharedBytes copy = mapped;
  // Removing the path drops only the name. The mapping keeps the contents alive, and the copy
  // shares the same address instead of holding bytes of its own.
  std::filesystem::remove(path);
  EXPECT_EQ(copy.view().substr(0, 4), "BVX1");
  EXPECT_EQ(copy.data(), mapped.data());
}

TEST(SharedBytes, EmptyMissingAndDirectory) {
  testing::TempDir dir;
  const auto empty = dir.write("empty.bin", std::string_view());
  // mmap refuses a length of zero, yet an empty file must come back as an empty value and not as
  // an error.
  EXPECT_TRUE(SharedBytes::mapFile(empty).empty());
  EXPECT_TRUE(SharedBytes::readFile(empty).empty());
  EXPECT_THROW(SharedBytes::readFile(dir.path() / "missing"), FileError);
  EXPECT_THROW(SharedBytes::mapFile(dir.path() / "missing"), FileError);
  EXPECT_THROW(SharedBytes::readFile(dir.path()), FileError);
}

TEST(SharedBytes, ReadRegularFileRefusesSpecialFilesAndOversizedOnes) {
  testing::TempDir dir;
  const auto data = dir.write("data.bin", std::string_view("0123456789"));
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto linked = dir.path() / "linked";
  std::filesystem::create_symlink(data, linked);

  // The limit is inclusive: ten bytes pass with a limit of 10 and fail below with EFBIG at 9.
  // Links to regular files are followed, so the refusals depend on what a link leads to.
  EXPECT_EQ(SharedBytes::readRegularFile(data, 10).view(), "0123456789");
  EXPECT_EQ(SharedBytes::readRegularFile(linked, 10).view(), "0123456789");
  EXPECT_EQ(SharedBytes::mapFile(linked).view(), "0123456789");
  EXPECT_EQ(readRegularTextFile(linked, 10), "0123456789");
  using Reader = std::function<void(const std::filesystem::path&, std::size_t)>;
  const std::vector<std::pair<const char*, Reader>> readers = {
      {"readRegularFile", [](const auto& path, std::size_t maxSize) { SharedBytes::readRegularFile(path, maxSize); }},
      {"readRegularTextFile", [](const auto& path, std::size_t maxSize) { readRegularTextFile(path, maxSize); }},
      {"mapFile", [](const auto& path, std::size_t) { SharedBytes::mapFile(path); }},
  };
  for (const auto& [name, read] : readers) {
    // Gives the errno carried by the exception, or 0 when the read succeeds, so a reader that
    // wrongly accepts a path fails the comparison as well.
    const auto errorOf = [&read](const std::filesystem::path& path, std::size_t maxSize) {
      try {
        read(path, maxSize);
      } catch (const FileError& error) {
        return error.errorNumber();
      }
      return 0;
    };
    // mapFile takes no size limit, and its wrapper ignores the argument.
    if (std::string_view(name) != "mapFile") {
      EXPECT_EQ(errorOf(data, 9), EFBIG) << name;
    }
    EXPECT_EQ(errorOf(fifo, 1 << 20), EINVAL) << name;  // must not block waiting for a writer
    EXPECT_EQ(errorOf(zero, 1 << 20), EINVAL) << name;  // must not read until memory runs out
    EXPECT_EQ(errorOf(dir.path(), 1 << 20), EISDIR) << name;
    EXPECT_EQ(errorOf(dir.path() / "missing", 1 << 20), ENOENT) << name;
  }
}

TEST(SharedBytes, AtomicWriteReplacesTheFile) {
  testing::TempDir dir;
  const auto path = dir.write("f.txt", std::string_view("old"));
  const std::string fresh = "new contents";
  writeFileAtomically(path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(fresh.data()), fresh.size()));
  EXPECT_EQ(readTextFile(path), fresh);
}

TEST(ResourceBundle, FindsFilesAndNamesTheMissingOne) {
  testing::TempDir dir;
  dir.write("lexicon.bin", std::string_view("x"));
  const ResourceBundle bundle(dir.path());
  EXPECT_EQ(bundle.url("lexicon", "bin"), dir.path() / "lexicon.bin");
  EXPECT_EQ(bundle.url("readings", "bin"), std::nullopt);
  EXPECT_EQ(bundle.url("../lexicon", "bin"), std::nullopt);
  // Caught by hand because the name inside the exception is checked too; FAIL is reached only if
  // nothing is thrown.
  try {
    bundle.require("readings", "bin");
    FAIL() << "expected ResourceNotFound";
  } catch (const ResourceNotFound& e) {
    EXPECT_EQ(e.fileName(), "readings.bin");
  }
}

TEST(Paths, FollowXdgVariables) {
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-config", 1);
  EXPECT_EQ(applicationSupportDirectory(), "/tmp/xdg-data");
  EXPECT_EQ(lexiconOverrideDirectory(), "/tmp/xdg-data/Brevanto");
  EXPECT_EQ(appDataDirectory(), "/tmp/xdg-data/org.brevanto.inputmethod.Brevanto");
  EXPECT_EQ(userDefaultsPath(), "/tmp/xdg-config/org.brevanto.inputmethod.Brevanto/defaults.json");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  ::setenv("HOME", "/home/someone", 1);
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and the path falls back to
  // .local/share under HOME.
  EXPECT_EQ(applicationSupportDirectory(), "/home/someone/.local/share");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace brevanto::platform
