#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "core/llm/remote/RemoteLLMProfileStore.h"
#include "platform/Log.h"
#include "tests/support/TempDir.h"

namespace brevanto::remote {
namespace {

using platform::Uuid;

// An in-memory secret store whose operations can be made to fail.
class MemorySecrets final : public RemoteSecretStore {
 public:
  std::optional<std::string> read(std::string_view account) override {
    ++reads;
    if (failReads) throw SecretStoreError(5);
    const auto it = items.find(std::string(account));
    if (it == items.end()) return std::nullopt;
    if (corruptReadBack && account != RemoteSecretAccounts::legacyAccount) return it->second + "?";
    return it->second;
  }
  void write(std::string_view secret, std::string_view account) override {
    if (failWrites) throw SecretStoreError(28);
    items[std::string(account)] = std::string(secret);
  }
  void remove(std::string_view account) override {
    if (failRemoves) throw SecretStoreError(13);
    items.erase(std::string(account));
  }

  std::map<std::string, std::string> items;
  int reads = 0;
  bool failReads = false;
  bool failWrites = false;
  bool failRemoves = false;
  bool corruptReadBack = false;
};

class ProfileStoreTest : public ::testing::Test {
 protected:
  RemoteLLMProfile profile(std::string name, std::string key = "") {
    return RemoteLLMProfile{Uuid::random(), std::move(name), RemoteLLMConfig{"http://127.0.0.1:8080", "qwen", std::move(key)},
                            false};
  }
  void setLegacy(std::string_view base, std::string_view model) {
    defaults.setString(RemoteLLMProfileStore::legacyBaseURLKey, base);
    defaults.setString(RemoteLLMProfileStore::legacyModelKey, model);
  }

  platform::DefaultsStore defaults;
  MemorySecrets secrets;
  RemoteLLMProfileStore store{defaults, secrets};
};

TEST_F(ProfileStoreTest, FirstStartIsEmptyAndWritesNothing) {
  EXPECT_EQ(store.loadMetadata(), RemoteLLMProfileSet::empty);
  EXPECT_EQ(store.loadActive(), RemoteLLMProfileSet::empty);
  EXPECT_EQ(defaults.writeCount(), 0u);
  EXPECT_EQ(secrets.reads, 0);
}

TEST_F(ProfileStoreTest, SaveKeepsKeysOutOfTheDefaultsAndActivatesTheFirst) {
  const RemoteLLMProfile first = profile("本机", "sk-one");
  const RemoteLLMProfile second = profile("", "sk-two");
  store.save(first, /*makeActive=*/false);
  store.save(second, /*makeActive=*/false);
  EXPECT_EQ(secrets.items.at(RemoteSecretAccounts::account(first.id)), "sk-one");
  const std::string stored = *defaults.data(RemoteLLMProfileStore::profilesKey);
  EXPECT_EQ(stored.find("sk-"), std::string::npos);
  EXPECT_NE(stored.find("\"reasoningEffortRejected\":false"), std::string::npos);

  const RemoteLLMProfileSet metadata = store.loadMetadata();
  ASSERT_EQ(metadata.profiles.size(), 2u);
  EXPECT_EQ(metadata.activeID, first.id);
  EXPECT_EQ(metadata.profiles[1].config.apiKey, "");
  EXPECT_EQ(metadata.profiles[1].displayName(), "127.0.0.1:8080");

  const RemoteLLMProfileSet active = store.loadActive();
  EXPECT_EQ(active.active()->config.apiKey, "sk-one");
  EXPECT_EQ(store.loadProfile(second.id)->config.apiKey, "sk-two");
  EXPECT_EQ(store.loadProfile(Uuid::random()), std::nullopt);

  // Replacing keeps the position; an empty key removes the stored one.
  RemoteLLMProfile renamed = second;
  renamed.name = "改名";
  renamed.config.apiKey = "";
  store.save(renamed, /*makeActive=*/true);
  const RemoteLLMProfileSet after = store.loadMetadata();
  ASSERT_EQ(after.profiles.size(), 2u);
  EXPECT_EQ(after.profiles[1].name, "改名");
  EXPECT_EQ(after.activeID, second.id);
  EXPECT_FALSE(secrets.items.contains(RemoteSecretAccounts::account(second.id)));
}

TEST_F(ProfileStoreTest, FailedOrRefusedSavesChangeNothing) {
  secrets.failWrites = true;
  EXPECT_THROW(store.save(profile("a", "sk"), true), SecretStoreError);
  secrets.failWrites = false;
  EXPECT_FALSE(defaults.contains(RemoteLLMProfileStore::profilesKey));

  // A key that would split a header line.
  try {
    store.save(profile("a", "sk-1\r\nX-Injected: 1"), true);
    ADD_FAILURE();
  } catch (const RemoteProfileStoreError& error) {
    EXPECT_EQ(error.token(), "invalidKey");
  }
  EXPECT_TRUE(secrets.items.empty());

  // Metadata that cannot be encoded leaves no orphaned key behind.
  platform::ScopedLogCapture capture;
  try {
    store.save(profile(std::string("\xff\xfe", 2), "sk-orphan"), true);
    ADD_FAILURE();
  } catch (const RemoteProfileStoreError& error) {
    EXPECT_EQ(error.token(), "metadataEncodeFailed");
  }
  EXPECT_TRUE(secrets.items.empty());
  EXPECT_FALSE(defaults.contains(RemoteLLMProfileStore::profilesKey));
  EXPECT_EQ(capture.messages("model"), std::vector<std::string>{"remote profile metadata encode failed"});
}

TEST_F(ProfileStoreTest, DeleteMovesTheActiveProfileAndLeavesAnEmptyArray) {
  const RemoteLLMProfile a = profile("a", "ka");
  const RemoteLLMProfile b = profile("b", "kb");
  store.save(a, true);
  store.save(b, false);
  secrets.failRemoves = true;
  EXPECT_THROW(store.remove(a.id), SecretStoreError);
  EXPECT_EQ(store.loadMetadata().profiles.size(), 2u);
  secrets.failRemoves = false;
  store.remove(a.id);
  EXPECT_EQ(store.loadMetadata().activeID, b.id);
  store.remove(b.id);
  EXPECT_EQ(store.loadMetadata(), RemoteLLMProfileSet::empty);
  EXPECT_FALSE(defaults.contains(RemoteLLMProfileStore::activeIDKey));
  EXPECT_EQ(defaults.data(RemoteLLMProfileStore::profilesKey), "[]");
  EXPECT_TRUE(secrets.items.empty());
}

TEST_F(ProfileStoreTest, DanglingActiveIdentifierFallsBackToTheFirst) {
  const RemoteLLMProfile a = profile("a", "ka");
  store.save(a, true);
  store.save(profile("b"), false);
  store.setActive(Uuid::random());
  EXPECT_EQ(store.loadMetadata().active()->id, a.id);
  EXPECT_EQ(store.loadActive().activeID, a.id);
  defaults.setString(RemoteLLMProfileStore::activeIDKey, "not an id");
  EXPECT_EQ(store.loadMetadata().activeID, std::nullopt);
}

TEST_F(ProfileStoreTest, ReasoningEffortFlagIsWrittenOnlyWhenItChanges) {
  const RemoteLLMProfile a = profile("a");
  store.save(a, true);
  const auto before = defaults.writeCount();
  store.setReasoningEffortRejected(true, a.id);
  store.setReasoningEffortRejected(true, a.id);
  store.setReasoningEffortRejected(true, Uuid::random());
  EXPECT_EQ(defaults.writeCount(), before + 2);  // the array and the active identifier, once
  EXPECT_TRUE(store.loadMetadata().profiles[0].reasoningEffortRejected);
}

TEST_F(ProfileStoreTest, UnreadableArraysLoadAsNoProfiles) {
  const std::string_view arrays[] = {
      R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","baseURL":"b","model":"m"}])",
      R"([{"id":"nope","name":"a","baseURL":"b","model":"m","reasoningEffortRejected":false}])",
      R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":1,"baseURL":"b","model":"m","reasoningEffortRejected":false}])",
      R"({"profiles":[]})",
      "[",
  };
  for (const std::string_view bytes : arrays) {
    defaults.setData(RemoteLLMProfileStore::profilesKey, bytes);
    EXPECT_EQ(store.loadMetadata(), RemoteLLMProfileSet::empty) << bytes;
  }
  defaults.setData(RemoteLLMProfileStore::profilesKey,
                   R"([{"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","name":"a","baseURL":"b","model":"m",)"
                   R"("reasoningEffortRejected":true,"extra":[1]}])");
  const auto set = store.loadMetadata();
  ASSERT_EQ(set.profiles.size(), 1u);
  EXPECT_EQ(set.profiles[0].id.text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

TEST_F(ProfileStoreTest, ABadEntryHidesNoOtherAndIsKeptThroughTheNextSave) {
  const std::string bad = R"({"id":"nope","name":"x","baseURL":"b","model":"m","reasoningEffortRejected":false})";
  const std::string stored = R"([{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"a","baseURL":"b","model":"m",)"
                             R"("reasoningEffortRejected":false},)" + bad + "]";
  defaults.setData(RemoteLLMProfileStore::profilesKey, stored);
  ASSERT_EQ(store.loadMetadata().profiles.size(), 1u);

  const RemoteLLMProfile added = profile("b", "kb");
  store.save(added, false);
  const auto set = store.loadMetadata();
  ASSERT_EQ(set.profiles.size(), 2u);
  EXPECT_EQ(set.profiles[0].name, "a");
  EXPECT_EQ(set.profiles[1].id, added.id);
  // The entry that could not be read is written back as it was, and the
  // array as first found is kept aside.
  const auto array = nlohmann::json::parse(*defaults.data(RemoteLLMProfileStore::profilesKey));
  ASSERT_EQ(array.size(), 3u);
  EXPECT_EQ(array[2], nlohmann::json::parse(bad));
  EXPECT_EQ(defaults.data(std::string(RemoteLLMProfileStore::profilesKey) + ".damaged"), stored);

  // A blob that is no array at all is kept aside, not lost.
  defaults.setData(RemoteLLMProfileStore::profilesKey, "[{cut");
  store.save(profile("c"), false);
  EXPECT_EQ(store.loadMetadata().profiles.size(), 1u);
  EXPECT_EQ(defaults.data(std::string(RemoteLLMProfileStore::profilesKey) + ".damaged-2"), "[{cut");
}

TEST(ProfileStoreAcrossProcesses, AStaleCopyDoesNotDropAProfileAddedElsewhere) {
  testing::TempDir dir;
  const auto path = dir.path() / "defaults.json";
  MemorySecrets secrets;
  platform::DefaultsStore runningDefaults(path);
  RemoteLLMProfileStore running(runningDefaults, secrets);
  const RemoteLLMProfile a{Uuid::random(), "a", RemoteLLMConfig{"http://127.0.0.1:1", "m", ""}, false};
  running.save(a, true);

  // The endpoint tool, another process, adds B while the running one waits.
  const RemoteLLMProfile b{Uuid::random(), "b", RemoteLLMConfig{"http://127.0.0.1:2", "m", ""}, false};
  {
    platform::DefaultsStore toolDefaults(path);
    RemoteLLMProfileStore tool(toolDefaults, secrets);
    tool.save(b, false);
  }
  running.setReasoningEffortRejected(true, a.id);
  platform::DefaultsStore after(path);
  const auto set = RemoteLLMProfileStore(after, secrets).loadMetadata();
  ASSERT_EQ(set.profiles.size(), 2u);
  EXPECT_TRUE(set.profiles[0].reasoningEffortRejected);
  EXPECT_EQ(set.profiles[1].id, b.id);
}

TEST_F(ProfileStoreTest, LegacyEndpointMigratesOnceWithItsKey) {
  platform::ScopedLogCapture capture;
  setLegacy("https://api.example.com", "gpt");
  secrets.items[std::string(RemoteSecretAccounts::legacyAccount)] = "sk-legacy";
  const RemoteLLMProfileSet set = store.loadMetadata();
  ASSERT_EQ(set.profiles.size(), 1u);
  const RemoteLLMProfile& migrated = set.profiles[0];
  EXPECT_EQ(migrated.name, "");
  EXPECT_EQ(migrated.displayName(), "api.example.com");
  EXPECT_EQ(set.activeID, migrated.id);
  EXPECT_EQ(secrets.items.at(RemoteSecretAccounts::account(migrated.id)), "sk-legacy");
  EXPECT_FALSE(secrets.items.contains(std::string(RemoteSecretAccounts::legacyAccount)));
  EXPECT_EQ(capture.messages("model"), std::vector<std::string>{"migrated the 0.5.0 remote configuration into a profile"});
  EXPECT_EQ(store.loadMetadata(), set);  // no second migration
  EXPECT_EQ(capture.messages("model").size(), 1u);
  // The key never reaches a log line.
  for (const auto& record : capture.sink().records()) EXPECT_EQ(record.message.find("sk-"), std::string::npos);
}

TEST_F(ProfileStoreTest, LegacyModelAloneMigratesEmptyTextsDoNot) {
  setLegacy("", "");
  EXPECT_EQ(store.loadMetadata(), RemoteLLMProfileSet::empty);
  setLegacy("", "gpt");
  const auto set = store.loadMetadata();
  ASSERT_EQ(set.profiles.size(), 1u);
  EXPECT_EQ(set.profiles[0].displayName(), "新配置");
}

TEST_F(ProfileStoreTest, UnverifiedLegacyKeyStaysAndIsCopiedAtALaterLoad) {
  platform::ScopedLogCapture capture;
  setLegacy("http://127.0.0.1:1234", "qwen");
  secrets.items[std::string(RemoteSecretAccounts::legacyAccount)] = "sk-legacy";
  secrets.corruptReadBack = true;
  const RemoteLLMProfileSet first = store.loadMetadata();
  ASSERT_EQ(first.profiles.size(), 1u);
  const Uuid id = first.profiles[0].id;
  EXPECT_TRUE(secrets.items.contains(std::string(RemoteSecretAccounts::legacyAccount)));
  EXPECT_FALSE(secrets.items.contains(RemoteSecretAccounts::account(id)));
  EXPECT_EQ(capture.messages("model"),
            std::vector<std::string>{"remote profile migration kept the legacy credential: copy unverified"});

  secrets.corruptReadBack = false;
  EXPECT_EQ(store.loadMetadata(), first);
  EXPECT_EQ(store.loadActive().active()->config.apiKey, "sk-legacy");
  EXPECT_FALSE(secrets.items.contains(std::string(RemoteSecretAccounts::legacyAccount)));
  EXPECT_FALSE(defaults.contains(RemoteLLMProfileStore::legacyKeyPendingKey));
}

TEST_F(ProfileStoreTest, UnreadableLegacyItemIsKeptAndRetried) {
  setLegacy("http://127.0.0.1:1234", "qwen");
  secrets.items[std::string(RemoteSecretAccounts::legacyAccount)] = "sk-legacy";
  secrets.failReads = true;
  const auto set = store.loadMetadata();
  ASSERT_EQ(set.profiles.size(), 1u);
  secrets.failReads = false;
  EXPECT_TRUE(secrets.items.contains(std::string(RemoteSecretAccounts::legacyAccount)));
  EXPECT_EQ(store.loadActive().active()->config.apiKey, "sk-legacy");
}

TEST_F(ProfileStoreTest, ASecretReadFailureLoadsAnEmptyKeyAndLogsTheToken) {
  const RemoteLLMProfile a = profile("a", "sk-a");
  store.save(a, true);
  secrets.failReads = true;
  platform::ScopedLogCapture capture;
  EXPECT_EQ(store.loadActive().active()->config.apiKey, "");
  EXPECT_EQ(capture.messages("model"), std::vector<std::string>{"remote secret read failed status=errno5"});
}

}  // namespace
}  // namespace brevanto::remote
