/*
 * Runs AccountOperations against a fake hosted service over libcurl, with secrets, defaults and an
 * SQLite dictionary in a temporary directory. Machines in one test share the service and nothing
 * else, so whatever passes between them goes through the cloud copy. A test signs in, changes
 * local or service state, calls an operation, then checks the credential, the account snapshot and
 * the callback counts. A reply put in the service's queue answers the next request in place of the
 * normal handling, so it must be queued right before the call it is meant for.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/account/AccountOperations.h"
#include "core/learning/UserDictStore.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "platform/Log.h"
#include "tests/support/TempDir.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto::account {
namespace {

using fakeendpoint::FakeHostedService;
using fakeendpoint::ScriptedReply;

// One machine: its own secrets, defaults and user dictionary, signed in to
// the shared fake service through the operations under test.
class Machine {
 public:
  // The seams hold pointers to this object's members, and their lambdas capture `this`, so a
  // Machine must stay where it was built. That is why the fixture hands it out through a
  // unique_ptr.
  Machine(FakeHostedService& service, remote::RemoteChatTransport& transport, const std::filesystem::path& home,
          UserDictStore::Limits limits = {})
      : secrets(home / "secrets"),
        defaults(home / "defaults.json"),
        store(home / "userdict.sqlite", nullptr, UserDictStore::systemSeconds, limits) {
    AccountOperations::Seams seams;
    seams.secrets = &secrets;
    seams.defaults = &defaults;
    seams.session = &transport;
    seams.hostedBaseURL = service.baseURL();
    // The flag is read at each export, so a test can make the local dictionary unreadable and
    // readable again midway.
    seams.exportForSync = [this] {
      if (exportFails) throw std::runtime_error("disk I/O error");
      return store.exportForSync();
    };
    seams.mergeFromSync = [this](const SyncRecords& records) { return store.mergeFromSync(records.words, records.pairs); };
    // Keeps only the words, in the order in which they are applied.
    seams.applyBoosts = [this](std::vector<BoostUpdate> updates) {
      for (const BoostUpdate& update : updates) boosts.push_back(update.word);
    };
    seams.rewire = [this] { ++rewirings; };
    seams.accountChanged = [this](const AccountState&) { ++notifications; };
    operations.emplace(std::move(seams));
  }

  // ASSERT macros need a function returning void, and on failure they leave only this helper: the
  // calling test carries on. The device ID also serves as the device name.
  void signIn(FakeHostedService& service, const std::string& email, const std::string& deviceID) {
    ASSERT_EQ(operations->requestCode(email), std::nullopt);
    const std::optional<std::string> code = service.codeFor(normalisedEmail(email));
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(operations->signIn(email, *code, deviceID, deviceID), std::nullopt);
  }

  void learn(const std::string& keySeq, const std::string& word) {
    store.addWord(keySeq, word);  // a manual word counts twice: active at once
  }
  std::vector<std::string> words() {
    std::vector<std::string> list;
    for (const auto& word : store.learnedWords()) list.push_back(word.word);
    // Sorted so that tests need not know the store's order. Strings compare by their UTF-8 bytes,
    // which puts 中文 (E4…) before 输入法 (E8…).
    std::sort(list.begin(), list.end());
    return list;
  }

  platform::FileSecretStore secrets;
  platform::DefaultsStore defaults;
  UserDictStore store;
  // Built last, once the seams are filled in. Being declared after the stores it points to, it is
  // also destroyed before them.
  std::optional<AccountOperations> operations;
  bool exportFails = false;
  int rewirings = 0;
  int notifications = 0;
  std::vector<std::string> boosts;
};

class AccountOperationsTest : public ::testing::Test {
 protected:
  // Static, so it can initialise `service` below and serve as the base for a test that needs a
  // service of its own.
  static fakeendpoint::FakeHostedOptions options() {
    fakeendpoint::FakeHostedOptions o;
    o.server.maxRequests = 200;
    o.server.lifetime = std::chrono::seconds(60);
    o.quotaChars = 1000;
    return o;
  }
  std::unique_ptr<Machine> machine(const std::string& name) {
    return std::make_unique<Machine>(service, transport, dir.path() / name);
  }

  // Declared first and so removed last, after the machines, which are locals of the tests, have
  // closed their files.
  brevanto::testing::TempDir dir;
  FakeHostedService service{options()};
  remote::CurlChatTransport transport;
};

// A cloud copy that would take the dictionary past its bounds merges
// nothing, and the sync says why.
TEST_F(AccountOperationsTest, APullPastTheDictionarysBoundsMergesNothingAndSaysSo) {
  UserDictStore::Limits limits;
  // Three cloud words against room for two: all three are refused, not just the third. The three
  // are still there after this machine has pushed its empty dictionary, so a push adds to the
  // cloud copy and does not replace it.
  limits.words = 2;
  Machine a(service, transport, dir.path() / "a", limits);
  a.signIn(service, "me@example.com", "d-a");
  service.setDictionary("me@example.com",
                        SyncRecords{{{"nihc", "你好", 3, 1}, {"wode", "我的", 3, 1}, {"uiui", "实施", 3, 1}}, {}});
  const std::optional<AccountFailure> failure = a.operations->syncDictionary();
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, "dictionary_full");
  // The figures in the message are fixed text and do not follow the limit of 2 set above.
  EXPECT_EQ(failure->message, "云端词库合并进来会超过本机词库的上限（30 万个词、20 万条纠错记录），这次没有合并。");
  EXPECT_TRUE(a.words().empty());
  EXPECT_TRUE(a.boosts.empty());
}

TEST_F(AccountOperationsTest, SignInStoresTheCredentialOwnerOnlyAndNeverInTheDefaultsOrTheLog) {
  // Opened before the sign-in, so the records checked at the end cover the sign-in, the refresh
  // and the sync.
  platform::ScopedLogCapture capture;
  auto a = machine("a");
  a->signIn(service, " Me@Example.com", "d-a");
  const std::string credential = a->operations->credential();
  ASSERT_FALSE(credential.empty());
  EXPECT_EQ(a->operations->email(), "me@example.com");
  EXPECT_EQ(a->operations->account().email, "me@example.com");
  EXPECT_EQ(a->rewirings, 1);

  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "a" / "secrets" / AccountCredentialStore::credentialAccount).c_str(), &info), 0);
  // The mask drops the file-type bits and leaves the permissions; 0600 lets only the owner read
  // and write.
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  std::stringstream defaults;
  defaults << std::ifstream(dir.path() / "a" / "defaults.json").rdbuf();
  EXPECT_EQ(defaults.str().find(credential), std::string::npos);

  a->operations->refreshAccount();
  static_cast<void>(a->operations->syncDictionary());
  for (const platform::LogRecord& record : capture.sink().records()) {
    EXPECT_EQ(record.message.find(credential), std::string::npos) << record.message;
  }
}

// Five replies that say nothing against the credential come first, then one that does. The first
// of the five and the final refusal are both 503 and differ in the code "suspended", so the status
// alone must not decide.
TEST_F(AccountOperationsTest, ARefusalSignsOutButAnUnreachableServiceKeepsTheCredential) {
  auto a = machine("a");
  a->signIn(service, "me@example.com", "d-a");
  const std::string credential = a->operations->credential();
  // Signing in has already re-wired, so later counts are taken relative to this one.
  const int before = a->rewirings;
  for (ScriptedReply reply : {FakeHostedService::serviceError(503, "维护中", std::nullopt), FakeHostedService::htmlPage(),
                              FakeHostedService::accountWithBadDevice(), ScriptedReply::withStatus(429),
                              ScriptedReply::withStatus(407)}) {
    service.server().enqueue(std::move(reply));
    a->operations->refreshAccount();
    EXPECT_EQ(a->operations->credential(), credential);
    EXPECT_EQ(a->operations->account(), AccountState::unreachable);
  }
  // The refreshes above flipped nothing and renewed nothing.
  EXPECT_EQ(a->rewirings, before);

  service.server().enqueue(FakeHostedService::serviceError(503, "停用了", "suspended"));
  a->operations->refreshAccount();
  EXPECT_EQ(a->operations->credential(), "");
  EXPECT_EQ(a->operations->email(), std::nullopt);
  EXPECT_EQ(a->operations->account(), AccountState::signedOut);
  EXPECT_EQ(a->rewirings, before + 1);

  // Signed out: nothing is asked of the service.
  const std::size_t sent = service.server().requestCount();
  a->operations->refreshAccount();
  // Without a credential the sync reports no failure, so a caller cannot tell this from a sync
  // that ran.
  EXPECT_EQ(a->operations->syncDictionary(), std::nullopt);
  a->operations->pullDictionaryAfterSignIn();
  EXPECT_EQ(service.server().requestCount(), sent);
}

TEST_F(AccountOperationsTest, ARenewedCredentialIsStoredAndTheQuotaFlipIsLoggedOnce) {
  fakeendpoint::FakeHostedOptions renewing = options();
  renewing.renewCredentials = true;
  FakeHostedService renewer(renewing);
  Machine a(renewer, transport, dir.path() / "a");
  a.signIn(renewer, "me@example.com", "d-a");
  // The sign-in's own refresh received the renewal: stored, then re-wired.
  EXPECT_EQ(a.rewirings, 2);
  const std::string renewed = a.operations->credential();
  ASSERT_TRUE(a.operations->account().renewedKey.has_value());
  EXPECT_EQ(renewed, *a.operations->account().renewedKey);

  // Starts after the sign-in, so the "model" messages compared below come from the refreshes
  // alone.
  platform::ScopedLogCapture capture;
  a.operations->refreshAccount();
  EXPECT_EQ(a.operations->credential(), renewed);  // the renewed one is accepted
  // Exactly the quota set in options(), 1000 of 1000: reaching it already counts as used up.
  renewer.setUsedChars("me@example.com", 1000);
  a.operations->refreshAccount();
  // Nothing has changed since the refresh before, so this one must add no second message.
  a.operations->refreshAccount();
  const std::vector<std::string> flipped{"cloud quota flipped exhausted=true — rebuilding backend"};
  EXPECT_EQ(capture.messages("model"), flipped);
  EXPECT_TRUE(a.operations->account().isQuotaExhausted());
  // Unreachable counts as not used up: the back-end is resolved again.
  renewer.server().enqueue(ScriptedReply::withStatus(502));
  a.operations->refreshAccount();
  EXPECT_EQ(capture.messages("model").back(), "cloud quota flipped exhausted=false — rebuilding backend");
  // Two from signing in, one when the quota ran out and one when it no longer counted as used up.
  // The two refreshes that changed nothing add none.
  EXPECT_EQ(a.rewirings, 4);
}

TEST_F(AccountOperationsTest, AnEqualSnapshotNotifiesNobody) {
  auto a = machine("a");
  a->signIn(service, "me@example.com", "d-a");
  service.server().enqueue(ScriptedReply::withStatus(503));
  a->operations->refreshAccount();
  // Counted after the first 503, which itself changes the snapshot from signed in to unreachable.
  // The second one produces an equal snapshot.
  const int notified = a->notifications;
  service.server().enqueue(ScriptedReply::withStatus(503));
  a->operations->refreshAccount();
  EXPECT_EQ(a->notifications, notified);
}

// A sync pushes first and pulls afterwards, so each machine also gets back its own words. The
// boosts name only the word that was new to the machine, not the one it had learned itself.
TEST_F(AccountOperationsTest, SyncCarriesWordsBothWaysAndAppliesTheBoosts) {
  auto a = machine("a");
  auto b = machine("b");
  a->signIn(service, "me@example.com", "d-a");
  b->signIn(service, "me@example.com", "d-b");
  a->learn("vswf", "中文");
  b->learn("uurufa", "输入法");
  EXPECT_EQ(a->operations->syncDictionary(), std::nullopt);
  EXPECT_EQ(b->operations->syncDictionary(), std::nullopt);
  // The first sync of `a` ran before `b` had pushed, so `a` needs another one to receive 输入法.
  EXPECT_EQ(a->operations->syncDictionary(), std::nullopt);
  const std::vector<std::string> both{"中文", "输入法"};
  EXPECT_EQ(a->words(), both);
  EXPECT_EQ(b->words(), both);
  EXPECT_EQ(a->boosts, std::vector<std::string>{"输入法"});
  EXPECT_EQ(b->boosts, std::vector<std::string>{"中文"});
}

// Goes through the steps in order: reading the local dictionary, pushing, pulling. A failure in
// one is returned as it is and the later steps are not run.
TEST_F(AccountOperationsTest, ASyncStopsAtTheFirstFailure) {
  auto a = machine("a");
  a->signIn(service, "me@example.com", "d-a");
  a->exportFails = true;
  const std::size_t sent = service.server().requestCount();
  EXPECT_EQ(a->operations->syncDictionary(), (AccountFailure{"local_read", "读不到本机词库。", {}}));
  // The local read comes before any traffic, so its failure leaves the request count unchanged.
  EXPECT_EQ(service.server().requestCount(), sent);
  a->exportFails = false;

  service.server().enqueue(FakeHostedService::serviceError(503, "维护中", std::nullopt));
  EXPECT_EQ(a->operations->syncDictionary(), (AccountFailure{"http_503", "维护中", {}}));
  EXPECT_EQ(service.server().requests().back().method, "PUT");  // nothing pulled after a failed push

  a->learn("vswf", "中文");
  service.server().enqueue(ScriptedReply{});  // the push succeeds…
  service.server().enqueue(FakeHostedService::htmlPage());  // …and the pull reads a web page
  EXPECT_EQ(a->operations->syncDictionary()->code, "bad_response");
}

// Clearing the store does not touch the cloud copy, which would bring the words back at the next
// pull. A mark in the defaults therefore holds back pulling until the cloud copy has been deleted,
// and it goes away only after that has worked.
TEST_F(AccountOperationsTest, ClearedLearningDataDoesNotComeBackFromTheCloud) {
  auto a = machine("a");
  a->signIn(service, "me@example.com", "d-a");
  a->learn("vswf", "中文");
  ASSERT_EQ(a->operations->syncDictionary(), std::nullopt);
  ASSERT_EQ(service.dictionary("me@example.com").words.size(), 1U);

  a->store.clearAll();
  // The store knows nothing of the defaults, so whoever clears it has to set the mark as well.
  AccountOperations::noteLearningDataCleared(a->defaults);
  a->operations->pullDictionaryAfterSignIn();
  EXPECT_TRUE(a->words().empty());
  // A failed deletion keeps the mark and stops the sync before the pull.
  service.server().enqueue(ScriptedReply::withStatus(500));
  EXPECT_EQ(a->operations->syncDictionary()->code, "http_500");
  EXPECT_TRUE(a->words().empty());

  a->learn("uurufa", "输入法");
  EXPECT_EQ(a->operations->syncDictionary(), std::nullopt);
  EXPECT_EQ(a->words(), std::vector<std::string>{"输入法"});
  // One word and not two: the old 中文 was deleted in the cloud before 输入法 was pushed.
  EXPECT_EQ(service.dictionary("me@example.com").words.size(), 1U);
  EXPECT_FALSE(a->defaults.contains(AccountOperations::cloudClearPendingKey));
}

TEST_F(AccountOperationsTest, RemovingThisMachineSignsOutOnlyAfterTheServiceAgreed) {
  auto a = machine("a");
  auto b = machine("b");
  a->signIn(service, "me@example.com", "d-a");
  b->signIn(service, "me@example.com", "d-b");
  a->operations->refreshAccount();
  ASSERT_EQ(a->operations->account().devices.size(), 2U);
  // A copy, because the revocations below change the account's device list.
  const AccountDevice self = a->operations->account().devices.front();
  ASSERT_TRUE(self.thisDevice);

  service.server().enqueue(ScriptedReply::withStatus(503));
  // The service did not agree, so the machine stays signed in and the same call can be made again.
  EXPECT_EQ(a->operations->revokeDevice(self)->code, "http_503");
  EXPECT_FALSE(a->operations->credential().empty());

  // The other machine is last in the list. Revoking it leaves `a` signed in, with the shorter list
  // in its snapshot.
  ASSERT_EQ(a->operations->revokeDevice(a->operations->account().devices.back()), std::nullopt);
  EXPECT_EQ(a->operations->account().devices.size(), 1U);
  b->operations->refreshAccount();  // b's credential was withdrawn with its machine
  EXPECT_EQ(b->operations->credential(), "");

  EXPECT_EQ(a->operations->revokeDevice(self), std::nullopt);
  EXPECT_EQ(a->operations->credential(), "");
  EXPECT_EQ(a->operations->account(), AccountState::signedOut);
}

TEST_F(AccountOperationsTest, TheLaunchTaskRefreshesThenSyncs) {
  auto a = machine("a");
  a->signIn(service, "me@example.com", "d-a");
  a->learn("vswf", "中文");
  const std::size_t sent = service.server().requestCount();
  // Joining waits until the task is done; reading the requests earlier could miss some of them.
  a->operations->startLaunchTask().join();
  std::vector<std::string> calls;
  const auto requests = service.server().requests();
  // Starts at the count taken before the launch task, which leaves out the requests made by
  // signing in.
  for (std::size_t i = sent; i < requests.size(); ++i) calls.push_back(requests[i].method + " " + requests[i].path);
  EXPECT_EQ(calls, (std::vector<std::string>{"GET /v1/account", "PUT /v1/dictionary", "GET /v1/dictionary"}));
}

}  // namespace
}  // namespace brevanto::account
