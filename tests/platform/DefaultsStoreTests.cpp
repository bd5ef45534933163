#include <gtest/gtest.h>

#include "platform/DefaultsStore.h"
#include "platform/SharedBytes.h"
#include "tests/support/TempDir.h"

namespace brevanto::platform {
namespace {

using testing::fileMode;

TEST(DefaultsStore, ValuesSurviveAReloadWithTheirKinds) {
  testing::TempDir dir;
  const auto path = dir.path() / "config" / "defaults.json";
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
  EXPECT_TRUE(store.contains("k"));
  EXPECT_EQ(store.boolean("k"), std::nullopt);
  EXPECT_EQ(store.integer("k"), std::nullopt);
  EXPECT_EQ(store.data("k"), std::nullopt);
  store.setBoolean("k", false);
  EXPECT_EQ(store.string("k"), std::nullopt);
  store.setData("k", "abc");
  EXPECT_EQ(store.string("k"), std::nullopt);
  EXPECT_EQ(store.data("k"), "abc");
}

TEST(DefaultsStore, DamagedFilesReadAsEmptyAndAreKeptAside) {
  for (const std::string_view damaged : {"{not json", "[1,2]", "\"text\""}) {
    testing::TempDir dir;
    const auto path = dir.write("defaults.json", damaged);
    DefaultsStore store(path);
    EXPECT_FALSE(store.contains("a"));
    store.setString("a", "b");
    EXPECT_EQ(readTextFile(dir.path() / "defaults.json.damaged"), damaged);
    EXPECT_EQ(DefaultsStore(path).string("a"), "b");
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
  EXPECT_FALSE(running.contains("theirs"));
  EXPECT_TRUE(running.reload());
  EXPECT_EQ(running.string("theirs"), "2");
  EXPECT_FALSE(running.reload());

  dir.write("defaults.json", "{cut sho");
  EXPECT_FALSE(running.reload());
  EXPECT_EQ(running.string("mine"), "1");
  std::filesystem::remove(path);
  EXPECT_TRUE(running.reload());
  EXPECT_FALSE(running.contains("mine"));
}

TEST(DefaultsStore, HandWrittenDataValuesMustBeCanonicalBase64) {
  testing::TempDir dir;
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
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes) << n;
    bytes.push_back(static_cast<char>(0xF0 + n));
  }
  EXPECT_EQ(base64Encode("hi"), "aGk=");
}

}  // namespace
}  // namespace brevanto::platform
