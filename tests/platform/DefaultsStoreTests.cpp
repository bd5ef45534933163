/*
 * Tests a store of typed values kept in a JSON file. Most tests write through one DefaultsStore
 * and open another on the same path, which shows what really reached the disk. They cover value
 * kinds, damaged files that are set aside, stores and processes that write the same file, and
 * reloading. The tests that use files work in temporary folders of their own, so their order does
 * not matter. The last ones check the base64 form in which binary data is held.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/DefaultsStore.h"
#include "platform/SharedBytes.h"
#include "tests/support/TempDir.h"

namespace brevanto::platform {
namespace {

using testing::fileMode;

TEST(DefaultsStore, ValuesSurviveAReloadWithTheirKinds) {
  testing::TempDir dir;
  // The folder "config" does not exist yet, so the store has to create it.
  const auto path = dir.path() / "config" / "defaults.json";
  // The length is given because the data begins with a zero byte, which would otherwise end the
  // string at once.
  const std::string bytes("\x00\xff[{\"id\":1}]\n", 13);
  {
    DefaultsStore store(path);
    store.setString("text", "云端");
    store.setBoolean("flag", true);
    store.setInteger("count", -42);
    store.setReal("ratio", 0.25);
    store.setData("blob", bytes);
    store.setString("gone", "x");
    store.remove("gone");
  }
  DefaultsStore reloaded(path);
  EXPECT_EQ(reloaded.string("text"), "云端");
  EXPECT_EQ(reloaded.boolean("flag"), true);
  EXPECT_EQ(reloaded.integer("count"), -42);
  EXPECT_EQ(reloaded.real("ratio"), 0.25);
  EXPECT_EQ(reloaded.data("blob"), bytes);
  EXPECT_FALSE(reloaded.contains("gone"));
  EXPECT_EQ(fileMode(path), 0600u);
  EXPECT_EQ(fileMode(path.parent_path()), 0700u);
}

TEST(DefaultsStore, AValueOfAnotherKindReadsAsAbsent) {
  DefaultsStore store;
  store.setString("k", "true");
  // Asks only whether the key exists, whatever its kind.
  EXPECT_TRUE(store.contains("k"));
  // The text "true" is not converted to a boolean.
  EXPECT_EQ(store.boolean("k"), std::nullopt);
  EXPECT_EQ(store.integer("k"), std::nullopt);
  EXPECT_EQ(store.data("k"), std::nullopt);
  store.setBoolean("k", false);
  EXPECT_EQ(store.string("k"), std::nullopt);
  store.setData("k", "abc");
  EXPECT_EQ(store.string("k"), std::nullopt);
  EXPECT_EQ(store.data("k"), "abc");
}

// The damaged copies kept beside `path`, oldest name first.
std::vector<std::string> damagedCopies(const std::filesystem::path& folder) {
  std::vector<std::string> texts;
  std::vector<std::filesystem::path> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("defaults.json.damaged-")) names.push_back(entry.path());
  }
  // Directory order is unspecified, so the names are sorted to make the comparison stable.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) texts.push_back(readTextFile(name));
  return texts;
}

TEST(DefaultsStore, DamagedFilesReadAsEmptyAndAreKeptAside) {
  // A value nested thousands deep under an unrelated key would be written
  // back at every save, indented, at a size that grows with the square.
  const std::string deep = R"({"a":"kept","junk":)" + std::string(3000, '[') + std::string(3000, ']') + "}";
  for (const std::string_view damaged : {std::string_view("{not json"), std::string_view("[1,2]"),
                                         std::string_view("\"text\""), std::string_view(deep)}) {
    // A new folder for each input, so exactly one damaged copy is expected below.
    testing::TempDir dir;
    const auto path = dir.write("defaults.json", damaged);
    DefaultsStore store(path);
    // The deep input does hold "a", but the file is refused as a whole and nothing is salvaged
    // from it.
    EXPECT_FALSE(store.contains("a"));
    store.setString("a", "b");
    EXPECT_EQ(damagedCopies(dir.path()), std::vector<std::string>{std::string(damaged)});
    EXPECT_EQ(DefaultsStore(path).string("a"), "b");
    // The deep input alone is over 6000 bytes, so a small file shows that the junk was not written
    // back.
    EXPECT_LT(std::filesystem::file_size(path), 100u);
  }
}

TEST(DefaultsStore, ASecondDamagedFileKeepsTheFirstCopy) {
  testing::TempDir dir;
  const auto path = dir.write("defaults.json", "{first");
  DefaultsStore(path).setString("a", "1");
  // Damages the file that the first store has just made good again.
  dir.write("defaults.json", "{second");
  DefaultsStore(path).setString("a", "2");
  EXPECT_EQ(damagedCopies(dir.path()), (std::vector<std::string>{"{first", "{second"}));
}

TEST(DefaultsStore, WritersSharingTheFileKeepEachOthersKeys) {
  testing::TempDir dir;
  const auto path = dir.path() / "defaults.json";
  // Each store read the file before the other wrote; a stale copy must not
  // be written back over the other's key.
  DefaultsStore running(path);
  DefaultsStore tool(path);
  tool.setString("profile-b", "B");
  // This store has never seen profile-b, so its write has to take in the file's present contents
  // first.
  running.setString("latch-a", "A");
  running.remove("missing");
  EXPECT_EQ(DefaultsStore(path).string("profile-b"), "B");
  EXPECT_EQ(DefaultsStore(path).string("latch-a"), "A");
  // The other store's key arrived through this store's own changes; reload was not called.
  EXPECT_EQ(running.string("profile-b"), "B");

  // Two processes changing keys at the same time lose none.
  constexpr int kWrites = 40;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child opens its own store and leaves through _exit, which skips destructors; a normal
  // return would carry on with the test and remove the folder the parent still uses.
  if (child == 0) {
    DefaultsStore store(path);
    for (int i = 0; i < kWrites; ++i) store.setInteger("child-" + std::to_string(i), i);
    ::_exit(0);
  }
  for (int i = 0; i < kWrites; ++i) running.setInteger("parent-" + std::to_string(i), i);
  int status = 0;
  // The child must have finished before its keys are counted.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const DefaultsStore after(path);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(after.integer("child-" + std::to_string(i)), i);
    EXPECT_EQ(after.integer("parent-" + std::to_string(i)), i);
  }
}

TEST(DefaultsStore, AReloadSeesWhatAnotherWriterStoredAndKeepsValuesOverADamagedFile) {
  testing::TempDir dir;
  const auto path = dir.path() / "defaults.json";
  DefaultsStore running(path);
  running.setString("mine", "1");
  {
    DefaultsStore other(path);
    other.setString("theirs", "2");
  }
  // Another store's write is not seen until reload is called.
  EXPECT_FALSE(running.contains("theirs"));
  EXPECT_TRUE(running.reload());
  EXPECT_EQ(running.string("theirs"), "2");
  // The result says whether anything changed, and a second reload finds nothing new.
  EXPECT_FALSE(running.reload());

  dir.write("defaults.json", "{cut sho");
  // An unreadable file counts as no change, so the values in memory stay.
  EXPECT_FALSE(running.reload());
  EXPECT_EQ(running.string("mine"), "1");
  std::filesystem::remove(path);
  // A missing file, unlike a damaged one, is taken as an empty store.
  EXPECT_TRUE(running.reload());
  EXPECT_FALSE(running.contains("mine"));
}

TEST(DefaultsStore, HandWrittenDataValuesMustBeCanonicalBase64) {
  testing::TempDir dir;
  // Only the first entry is valid. The others have a character outside the alphabet, lack the
  // padding, or carry a second member.
  const auto path = dir.write("defaults.json",
                              R"({"ok":{"base64":"aGk="},"bad":{"base64":"a*k="},"short":{"base64":"aGk"},)"
                              R"("extra":{"base64":"aGk=","x":1}})");
  DefaultsStore store(path);
  EXPECT_EQ(store.data("ok"), "hi");
  EXPECT_EQ(store.data("bad"), std::nullopt);
  EXPECT_EQ(store.data("short"), std::nullopt);
  EXPECT_EQ(store.data("extra"), std::nullopt);
}

TEST(Base64, RoundTripsEveryLengthAroundThePadding) {
  std::string bytes;
  // Lengths 0 to 7 meet each remainder of division by 3, and so each amount of padding, at least
  // twice.
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << n;
    bytes.push_back(static_cast<char>(0xF0 + n));
  }
  // A fixed result is needed too, since an encoder and decoder with the same mistake would still
  // round-trip.
  EXPECT_EQ(base64Encode("hi"), "aGk=");
}

}  // namespace
}  // namespace brevanto::platform
