/*
 * Checks the store that keeps each secret in a file named after its account, and the parsing of
 * UUID text. The store tests write through the store and then inspect the folder directly, for
 * modes, leftover files and link targets. An absent secret is an empty result, while a refused
 * name or a failed read is an exception whose log token carries only the errno.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/SecretStore.h"
#include "platform/Uuid.h"
#include "tests/support/TempDir.h"

namespace brevanto::platform {
namespace {

using testing::fileMode;

TEST(FileSecretStore, AbsentThenWrittenThenReplacedThenRemoved) {
  testing::TempDir dir;
  FileSecretStore store(dir.path() / "app" / "secrets");
  // The folder does not exist yet: reading gives nothing, and removing is silent instead of
  // failing.
  EXPECT_EQ(store.read("remote-llm-api-key"), std::nullopt);
  EXPECT_NO_THROW(store.remove("remote-llm-api-key"));
  store.write("sk-first", "remote-llm-api-key");
  store.write("sk-second", "remote-llm-api-key");
  EXPECT_EQ(store.read("remote-llm-api-key"), "sk-second");
  EXPECT_EQ(fileMode(store.directory()), 0700u);
  EXPECT_EQ(fileMode(store.directory() / "remote-llm-api-key"), 0600u);
  // Only the account's file: no temporary files are left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.directory()), {}), 1);
  store.remove("remote-llm-api-key");
  EXPECT_EQ(store.read("remote-llm-api-key"), std::nullopt);
}

TEST(FileSecretStore, AWiderFolderIsTightenedOnWrite) {
  testing::TempDir dir;
  const auto folder = dir.path() / "secrets";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  FileSecretStore store(folder);
  store.write("k", "a");
  EXPECT_EQ(fileMode(folder), 0700u);
}

TEST(FileSecretStore, NonUtf8ReadsAsAbsentAndFailuresAreErrnoTokens) {
  testing::TempDir dir;
  FileSecretStore store(dir.path());
  dir.write("bad", std::string_view("\xff\xfe", 2));
  // 0xFF and 0xFE never occur in UTF-8, so the file exists but its content is reported as absent.
  EXPECT_EQ(store.read("bad"), std::nullopt);

  // An empty name, a parent path, a leading dot, a slash and a space are all refused with EINVAL,
  // which is 22 on Linux.
  for (const std::string_view account : {"", "../escape", ".hidden", "a/b", "sp ace"}) {
    try {
      store.write("secret", account);
      ADD_FAILURE() << account;
    } catch (const SecretStoreError& error) {
      EXPECT_EQ(error.logToken(), "errno22");
      EXPECT_EQ(std::string(error.what()).find("secret\""), std::string::npos);
    }
  }
  std::filesystem::create_directory(dir.path() / "isdir");
  try {
    store.read("isdir");
    ADD_FAILURE();
  } catch (const SecretStoreError& error) {
    EXPECT_EQ(error.logToken(), "errno21");  // EISDIR
  }
}

TEST(FileSecretStore, ASymlinkedAccountIsNotFollowed) {
  testing::TempDir dir;
  const auto outside = dir.write("outside", "not a secret");
  std::filesystem::create_directory(dir.path() / "secrets");
  std::filesystem::create_symlink(outside, dir.path() / "secrets" / "acct");
  FileSecretStore store(dir.path() / "secrets");
  // Reading through the link would return the contents of a file outside the folder, so it must
  // throw.
  EXPECT_THROW(store.read("acct"), SecretStoreError);
  store.write("new", "acct");  // replaces the link itself
  EXPECT_EQ(store.read("acct"), "new");
  // The target keeps its text, which shows that the write did not go through the link.
  std::ifstream in(outside);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "not a secret");
}

TEST(Uuid, CanonicalTextParsesInEitherCase) {
  const Uuid id = Uuid::random();
  const std::string text = id.text();
  ASSERT_EQ(text.size(), 36u);
  // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group (8 + 1 + 4 + 1), the
  // version, which is 4 for random UUIDs.
  EXPECT_EQ(text[14], '4');
  EXPECT_EQ(Uuid::parse(text), id);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Uuid::parse(lower), id);
  EXPECT_NE(Uuid::random(), id);
  // In turn: empty, plain words, one digit short, the right length of 36 but with the first hyphen
  // missing, and a G that is not a hex digit.
  for (const std::string_view bad : {"", "not-a-uuid", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8C36C-495A-93FC-0C247A3E6E5F0",
                                     "G621E1F8-C36C-495A-93FC-0C247A3E6E5F"}) {
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brevanto::platform
