/*
 * Tests the account command against a fake hosted service, first in process and then through the
 * built programs. In process, AccountToolTest hands runAccountCommand its own stores and text
 * streams and compares exit status, output and errors. End to end, AccountToolEndToEnd starts the
 * programs through a shell, with data and config folders that belong to one pretend home. A test
 * first points the tool at the fake with "service", then signs in with the fixed code. Replies
 * queued on the fake answer the next requests in order, and once the queue is empty the fake
 * answers by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/account/AccountCredentialStore.h"
#include "app/account/AccountOperations.h"
#include "core/learning/UserDictStore.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "core/llm/remote/HostedBackend.h"
#include "platform/BundleIdentifier.h"
#include "tests/support/TempDir.h"
#include "tools/account/AccountCommand.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto::tools {
namespace {

using fakeendpoint::FakeHostedService;

// The fixed code lets a test type the six digits without having to read them from the service. The
// limits on requests and lifetime bound the fake server, so a test that loops or hangs cannot keep
// it up indefinitely.
fakeendpoint::FakeHostedOptions serviceOptions() {
  fakeendpoint::FakeHostedOptions options;
  options.fixedCode = "135790";
  options.server.maxRequests = 100;
  options.server.lifetime = std::chrono::seconds(60);
  return options;
}

// The file store with chosen accounts failing to write, as on a full disk.
class FailingSecretStore final : public platform::SecretStore {
 public:
  explicit FailingSecretStore(platform::SecretStore& inner) : inner_(&inner) {}
  // Consulted at each write, so a test can change the set between two commands. An empty set makes
  // this store behave like the inner one.
  std::set<std::string, std::less<>> failing;
  std::optional<std::string> read(std::string_view account) override { return inner_->read(account); }
  void write(std::string_view secret, std::string_view account) override {
    // ENOSPC is the errno for a full disk, and the command's message has to name that cause
    // (磁盘满了).
    if (failing.contains(account)) throw platform::SecretStoreError(ENOSPC);
    inner_->write(secret, account);
  }
  void remove(std::string_view account) override { inner_->remove(account); }

 private:
  platform::SecretStore* inner_;
};

// One object of this fixture is one computer: commands run in sequence share its defaults, secrets
// and dictionary, just as separate starts of the tool would.
class AccountToolTest : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  // Builds a new context for each command, so state passes from one to the next through the
  // members it points at and the service. The input stands for what the user types, here the code
  // followed by a newline.
  Run run(std::vector<std::string> arguments, const std::string& input = "") {
    AccountToolContext context;
    context.defaults = &defaults;
    context.secrets = activeSecrets;
    context.transport = &transport;
    context.userDictionary = dir.path() / "userdict.sqlite";
    // Names a file that the tests don't create, which keeps the result independent of the real
    // machine's identity.
    context.machineID = dir.path() / "no-machine-id";
    context.deviceName = "书房";
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runAccountCommand(arguments, context, in, out, err);
    return {status, out.str(), err.str()};
  }

  // Declared first because the paths of the stores below are built from it, and members are
  // initialised in order of declaration. It is also destroyed last, after the stores that use its
  // folder.
  brevanto::testing::TempDir dir;
  platform::DefaultsStore defaults{dir.path() / "defaults.json"};
  platform::FileSecretStore secrets{dir.path() / "secrets"};
  FailingSecretStore failingSecrets{secrets};
  // What run() hands to the command. Tests switch it to failingSecrets and back; both end in the
  // same files, so a credential stored through one is readable through the other.
  platform::SecretStore* activeSecrets = &secrets;
  remote::CurlChatTransport transport;
  FakeHostedService service{serviceOptions()};
};

TEST_F(AccountToolTest, SignsInShowsTheAccountAndSignsOutLocally) {
  // Has to come before the sign-in: without an override the command would use the built-in address
  // instead of the fake service.
  ASSERT_EQ(run({"service", service.baseURL()}).status, 0);
  const Run signedIn = run({"sign-in", "Me@Example.com"}, "135790\n");
  ASSERT_EQ(signedIn.status, 0) << signedIn.err;
  // The first line repeats the address as typed, while the last shows the lower-case form, which
  // is also what status prints afterwards.
  EXPECT_EQ(signedIn.out, "验证码发到 Me@Example.com 了，十分钟内有效。\n六位验证码：\n已登录 me@example.com\n");

  const Run status = run({"status"});
  EXPECT_EQ(status.out,
            std::string("这台电脑连的是测试服务器 127.0.0.1。在这里拿到的登录凭证在正式环境无效，反过来也一样。\n"
            "邮箱：me@example.com\n") +
            "本月用量：0 / 200,000 字（" + *account::chineseDate("2026-04-01") + "重置）\n"
            "今天的请求：2\n"
            "已登录的电脑：\n"
            "  书房（这台）  最近使用 " + *account::chineseDate("2026-03-05") + "\n"
            "云端词库：服务器上存着 0 个词、0 条纠错记录。\n");

  // A web page in place of JSON, as a network's login portal would return. Status must report that
  // the devices and dictionary could not be looked up, not fail or show the page.
  service.server().enqueue(FakeHostedService::htmlPage());
  const Run portal = run({"status"});
  EXPECT_NE(portal.out.find("  查不到设备列表，可能是网络不通。\n云端词库：查不到词库状态。\n"), std::string::npos);

  EXPECT_EQ(run({"sign-out"}).status, 0);
  EXPECT_NE(run({"status"}).out.find("还没有登录。\n"), std::string::npos);
  // Without a credential a sync exits with 1, the status for a command that was well formed but
  // could not be done; malformed ones exit with 2.
  EXPECT_EQ(run({"sync"}).status, 1);
}

TEST_F(AccountToolTest, AFailedSignInStoresNothingAndShowsTheServiceMessage) {
  run({"service", service.baseURL()});
  const Run wrong = run({"sign-in", "me@example.com"}, "000000\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "验证码不对或已过期。\n");
  // This reply is taken by the first request of the next sign-in, so the right code typed
  // afterwards makes no difference and the service's own text is what the user reads.
  service.server().enqueue(FakeHostedService::serviceError(503, "维护中", std::nullopt));
  EXPECT_EQ(run({"sign-in", "me@example.com"}, "135790\n").err, "维护中\n");
  // Reads the store directly, not through status, to show that neither of the two failed attempts
  // left a credential behind. An absent credential reads as an empty string.
  EXPECT_EQ(account::AccountCredentialStore(secrets, service.baseURL()).credential(), "");
}

// What a hostile service sends never reaches the terminal as control
// characters: addresses, machine names and dates from its replies and the
// messages of its refusals are shown with those characters spelled out, and
// counts below zero are shown as none.
TEST_F(AccountToolTest, ShowsWhatAHostileServiceSendsWithoutItsControlCharacters) {
  // A sequence that sets the window title, ended by BEL, then one that turns text bold red. The
  // second string clears the screen and adds a line break, which could forge a line of output.
  const std::string hostile = "\x1b]0;TITLE\x07\x1b[31;1m";
  const std::string clear = "\x1b[2J\r\n";
  // Places the sequences in the address, the reset date and the device's id, name and last use,
  // and gives negative counts down to the lowest 64-bit value, where negating would overflow.
  const nlohmann::json account = {
      {"email", hostile + "me@example.com" + clear},
      {"requests_today", INT64_MIN},
      {"quota_chars", 1000},
      {"used_chars", -5},
      {"resets_at", "2026-04-01" + hostile},
      {"devices", {{{"device_id", clear + "id-1"}, {"name", hostile + "书房"}, {"created_at", nullptr},
                    {"last_seen_at", hostile + "yesterday"}, {"this_device", true}}}},
      {"dictionary", {{"words", -3}, {"pairs", INT64_MIN}}}};
  const auto accountReply = [&] { return fakeendpoint::ScriptedReply::withStatus(200, account.dump()); };
  run({"service", service.baseURL()});
  // The sign-in takes three queued replies: an empty object for the request that sends the code,
  // the credential, then the account. One too few or too many would shift the replies for the
  // commands that follow.
  service.server().enqueue(fakeendpoint::ScriptedReply::withStatus(200, "{}"));
  service.server().enqueue(fakeendpoint::ScriptedReply::withStatus(
      200, nlohmann::json{{"token", "tok_1"}, {"email", hostile + "me@example.com"}, {"expires", "x"}}.dump()));
  service.server().enqueue(accountReply());
  const Run signedIn = run({"sign-in", "me@example.com"}, "135790\n");
  ASSERT_EQ(signedIn.status, 0) << signedIn.err;
  EXPECT_NE(signedIn.out.find("已登录 \\u{1B}]0;TITLE\\u{7}\\u{1B}[31;1mme@example.com\n"), std::string::npos)
      << signedIn.out;

  service.server().enqueue(accountReply());
  const Run status = run({"status"});
  service.server().enqueue(accountReply());
  const Run devices = run({"devices"});
  // A revoke first takes an account reply and then the answer to the removal itself, so the
  // refusal must be queued second.
  service.server().enqueue(accountReply());
  service.server().enqueue(FakeHostedService::serviceError(409, hostile + "不能移除" + clear, "conflict"));
  const Run refused = run({"revoke", "id-1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "\\u{1B}]0;TITLE\\u{7}\\u{1B}[31;1m不能移除\\u{1B}[2J\\u{D}\\u{A}\n");
  for (const Run* shown : {&signedIn, &status, &devices, &refused}) {
    // The line feed is left out because the tool ends its own lines with it. That an LF from the
    // service is escaped is shown by the exact comparison of refused.err above.
    for (const char control : {'\x1b', '\x07', '\r'}) {
      EXPECT_EQ((shown->out + shown->err).find(control), std::string::npos)
          << "control " << int(control) << " came through:\n" << shown->out << shown->err;
    }
  }
  // Used characters of -5 appear as 0, while the quota of 1000 keeps its value and gains a
  // thousands separator.
  EXPECT_NE(status.out.find("本月用量：0 / 1,000 字"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("今天的请求：0\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("  \\u{1B}]0;TITLE\\u{7}\\u{1B}[31;1m书房（这台）  最近使用 \\u{1B}]0;TITLE"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("服务器上存着 0 个词、0 条纠错记录。"), std::string::npos) << status.out;
  EXPECT_NE(devices.out.find("  \\u{1B}[2J\\u{D}\\u{A}id-1  "), std::string::npos) << devices.out;
}

// A credential that cannot be kept is a failed sign-in that says why, and
// leaves the earlier sign-in as it was.
TEST_F(AccountToolTest, ASignInWhoseCredentialCannotBeStoredFails) {
  run({"service", service.baseURL()});
  activeSecrets = &failingSecrets;
  // With both entries failing, nothing of the sign-in can be kept, so the status that follows must
  // find no account at all.
  failingSecrets.failing = {std::string(account::AccountCredentialStore::emailAccount),
                            std::string(account::AccountCredentialStore::credentialAccount)};
  const Run full = run({"sign-in", "me@example.com"}, "135790\n");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out.find("已登录"), std::string::npos) << full.out;
  EXPECT_NE(full.err.find("没能把登录凭证存到这台机器上（磁盘满了），没有登录。"), std::string::npos) << full.err;
  EXPECT_NE(run({"status"}).out.find("还没有登录。"), std::string::npos);

  activeSecrets = &secrets;
  ASSERT_EQ(run({"sign-in", "me@example.com"}, "135790\n").status, 0);
  const std::string earlier = account::AccountCredentialStore(secrets, service.baseURL()).credential();
  // Only the credential fails to write: the address of the earlier sign-in
  // is put back beside the earlier credential.
  activeSecrets = &failingSecrets;
  failingSecrets.failing = {std::string(account::AccountCredentialStore::credentialAccount)};
  EXPECT_EQ(run({"sign-in", "other@example.com"}, "135790\n").status, 1);
  EXPECT_EQ(account::AccountCredentialStore(secrets, service.baseURL()).credential(), earlier);
  EXPECT_EQ(account::AccountCredentialStore(secrets, service.baseURL()).email(), "me@example.com");
}

// A credential that could not go into a request header is refused: a first
// one fails the sign-in, a renewed one leaves the current one in use, and
// the account keeps answering.
TEST_F(AccountToolTest, RefusesACredentialThatCannotGoIntoAHeader) {
  // Covers a line break that would start a header of its own, a NUL, an escape sequence, a space,
  // a text-direction override outside ASCII, and excessive length. The NUL case passes its length
  // of 5, since the string would otherwise end at "tok" and be usable.
  const std::vector<std::string> unusable = {"tok\r\nX-Injected: 1", std::string("tok\0x", 5), "tok\x1b[2J",
                                             "tok en", "tok\xe2\x80\xae", std::string(9000, 'a')};
  run({"service", service.baseURL()});
  for (const std::string& credential : unusable) {
    service.server().enqueue(fakeendpoint::ScriptedReply::withStatus(200, "{}"));
    // The replace handler makes dump substitute ill-formed UTF-8 instead of throwing, so the loop
    // can carry arbitrary bytes.
    service.server().enqueue(fakeendpoint::ScriptedReply::withStatus(
        200, nlohmann::json{{"token", credential}, {"email", "me@example.com"}, {"expires", "x"}}
                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    const Run first = run({"sign-in", "me@example.com"}, "135790\n");
    EXPECT_EQ(first.status, 1) << first.out;
    EXPECT_EQ(first.err, "服务器的回复看不懂，稍后再试。\n");
    EXPECT_EQ(account::AccountCredentialStore(secrets, service.baseURL()).credential(), "");
  }

  // Nothing is queued here, so the fake issues a real credential, which the renewals below must
  // not displace.
  ASSERT_EQ(run({"sign-in", "me@example.com"}, "135790\n").status, 0);
  const std::string current = account::AccountCredentialStore(secrets, service.baseURL()).credential();
  for (const std::string& credential : unusable) {
    // An account reply may carry a new token beside the account data. The address must still be
    // shown, so a bad token is dropped without discarding the rest of the reply.
    nlohmann::json renewing = {{"email", "me@example.com"}, {"devices", nlohmann::json::array()},
                               {"token", credential}};
    service.server().enqueue(fakeendpoint::ScriptedReply::withStatus(
        200, renewing.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    EXPECT_NE(run({"status"}).out.find("邮箱：me@example.com"), std::string::npos);
    EXPECT_EQ(account::AccountCredentialStore(secrets, service.baseURL()).credential(), current);
  }
  // Answered by the fake itself and not from the queue: the device list appears because the kept
  // credential is still accepted.
  const Run after = run({"status"});
  EXPECT_NE(after.out.find("  书房（这台）"), std::string::npos) << after.out;
}

TEST_F(AccountToolTest, RefusesMalformedCommandsAndAPlainHttpService) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"sign-in"}, {"revoke"}, {"status", "extra"}, {"service", "a", "b"}}) {
    EXPECT_EQ(run(arguments).status, 2);
  }
  EXPECT_EQ(run({"service", "http://svc.example"}).status, 2);
  EXPECT_FALSE(defaults.contains(remote::HostedBackend::Environment::baseURLKey));
  // Without an argument, "service" prints the address in use, which is the built-in one as long as
  // no override is stored.
  EXPECT_EQ(run({"service"}).out, std::string(remote::HostedBackend::baseURL) + "\n");
}

TEST_F(AccountToolTest, ARefusedServiceKeepsTheOverrideThatWasSet) {
  ASSERT_EQ(run({"service", service.baseURL()}).status, 0);
  // One address with a wrong scheme, one with plain http to another host, and one that does not
  // parse. Each must be named in the error and leave the override alone.
  for (const char* refused : {"ftp://127.0.0.1/v1", "http://svc.example", "not a url"}) {
    const Run refusal = run({"service", refused});
    EXPECT_EQ(refusal.status, 2) << refused;
    EXPECT_NE(refusal.err.find(refused), std::string::npos) << refusal.err;
    EXPECT_EQ(defaults.string(remote::HostedBackend::Environment::baseURLKey), service.baseURL()) << refused;
    // A fresh read of the stored defaults sees it too.
    EXPECT_EQ(platform::DefaultsStore(dir.path() / "defaults.json").string(remote::HostedBackend::Environment::baseURLKey),
              service.baseURL())
        << refused;
  }
  EXPECT_EQ(run({"service"}).out, service.baseURL() + "\n");
}

// The credential belongs to the service that issued it: a changed service
// (by the tool, or by hand in defaults.json) never receives it, and an
// address with a user name before the host is refused.
TEST_F(AccountToolTest, TheCredentialNeverReachesAnotherService) {
  FakeHostedService other{serviceOptions()};
  // Looks through all requests a fake has received for an authorization header, so a credential
  // sent by any command up to that point is found.
  const auto bearerSeenBy = [](FakeHostedService& server) {
    for (const auto& request : server.server().requests()) {
      if (request.header("authorization") != nullptr) return true;
    }
    return false;
  };
  ASSERT_EQ(run({"service", service.baseURL()}).status, 0);
  ASSERT_EQ(run({"sign-in", "me@example.com"}, "135790\n").status, 0);

  // Takes what follows the last colon, so that the disguised addresses below would really lead to
  // the second service.
  const std::string port = other.baseURL().substr(other.baseURL().rfind(':') + 1);
  for (const std::string& disguised : {"http://good@127.0.0.1:" + port,
                                       service.baseURL().substr(7) + "@127.0.0.1:" + port,
                                       "http://" + service.baseURL().substr(7) + "@127.0.0.1:" + port,
                                       std::string("https:///v1")}) {
    const Run refused = run({"service", disguised});
    EXPECT_EQ(refused.status, 2) << disguised;
    EXPECT_NE(refused.err.find("no user name or password"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(run({"service"}).out, service.baseURL() + "\n");
  EXPECT_NE(run({"status"}).out.find("邮箱：me@example.com"), std::string::npos);

  // Set by hand: the stored credential is not this service's.
  defaults.setString(remote::HostedBackend::Environment::baseURLKey, other.baseURL());
  EXPECT_NE(run({"status"}).out.find("还没有登录。"), std::string::npos);
  EXPECT_EQ(run({"sync"}).status, 1);
  EXPECT_FALSE(bearerSeenBy(other));

  // Changed by the tool: it signs out first and says so.
  defaults.setString(remote::HostedBackend::Environment::baseURLKey, service.baseURL());
  EXPECT_NE(run({"status"}).out.find("邮箱：me@example.com"), std::string::npos);
  const Run changed = run({"service", other.baseURL()});
  EXPECT_EQ(changed.status, 0);
  EXPECT_EQ(changed.out, "已在这台电脑上退出登录：登录凭证只对发出它的服务器有效，换了服务器要重新登录。\n" +
                             other.baseURL() + "\n");
  EXPECT_NE(run({"status"}).out.find("还没有登录。"), std::string::npos);
  EXPECT_EQ(run({"sync"}).status, 1);
  EXPECT_FALSE(bearerSeenBy(other));
  // Back at the first service nothing is left to send either.
  run({"service", service.baseURL()});
  EXPECT_NE(run({"status"}).out.find("还没有登录。"), std::string::npos);
  EXPECT_EQ(account::AccountCredentialStore(secrets, service.baseURL()).credential(), "");
}

TEST_F(AccountToolTest, RemovesAnotherMachineAndDeletesTheCloudCopy) {
  run({"service", service.baseURL()});
  ASSERT_EQ(run({"sign-in", "me@example.com"}, "135790\n").status, 0);
  // Adds a second device to the account without the tool, since this fixture can only sign in as
  // one machine.
  service.signInDirectly("me@example.com", "other-machine", "客厅");
  EXPECT_NE(run({"devices"}).out.find("  other-machine  客厅"), std::string::npos);
  EXPECT_EQ(run({"revoke", "other-machine"}).out, "已移除。\n");
  EXPECT_EQ(run({"devices"}).out.find("客厅"), std::string::npos);
  EXPECT_EQ(run({"revoke", "other-machine"}).err, "找不到这台设备。\n");

  {
    UserDictStore store(dir.path() / "userdict.sqlite");
    store.addWord("vswf", "中文");
  }
  EXPECT_EQ(run({"sync"}).out, "云端词库：服务器上存着 1 个词、0 条纠错记录。\n");
  EXPECT_EQ(run({"delete-cloud-dictionary"}).out, "云端词库：服务器上存着 0 个词、0 条纠错记录。\n");
  // Deleting the cloud copy leaves the local dictionary as it was: the word added above is still
  // there.
  EXPECT_EQ(UserDictStore(dir.path() / "userdict.sqlite").learnedWords().size(), 1U);
}

// A pulled Chinese word stays only under a key its readings give.
TEST_F(AccountToolTest, APullKeepsWordsOnlyUnderKeysOfTheirReadings) {
  run({"service", service.baseURL()});
  ASSERT_EQ(run({"sign-in", "me@example.com"}, "135790\n").status, 0);
  // Two keys stand for one syllable: v is zh, s is ong and qk is qing, so vsqk spells zhong qing.
  // Likewise nihc spells ni hao, which neither 滚开 (gun kai) nor the look-alikes can be read as.
  const struct {
    const char* what;
    const char* keys;
    const char* word;
    bool kept;
  } cases[] = {
      {"look-alike compatibility ideographs", "nihc", "\uF900\uF901", false},
      {"a key that is no reading of the word", "nihc", "滚开", false},
      {"a polyphone under its second reading", "vsqk", "重庆", true},
      {"an English word", "jira", "Jira", true},
  };
  SyncRecords cloud;
  for (const auto& c : cases) cloud.words.push_back(SyncWord{c.keys, c.word, 5, 1'700'000'000});
  // Puts the words on the service directly, so the check under test is the one made on pulling.
  // The sync must still succeed although some of the words are dropped.
  service.setDictionary("me@example.com", cloud);
  ASSERT_EQ(run({"sync"}).status, 0);
  const auto stored = UserDictStore(dir.path() / "userdict.sqlite").learnedWords();
  for (const auto& c : cases) {
    const bool found = std::any_of(stored.begin(), stored.end(), [&](const UserDictStore::LearnedWord& word) {
      return word.keySeq == c.keys && word.word == c.word;
    });
    EXPECT_EQ(found, c.kept) << c.what;
  }
  // Equals the number of cases marked as kept, so a dropped word cannot have come in under some
  // other key.
  EXPECT_EQ(stored.size(), 2U);
}

// The built tools in two private homes against one fake service.
class AccountToolEndToEnd : public ::testing::Test {
 protected:
  // Stands for one user's computer. The programs find their folders through the XDG variables that
  // tool() sets, so two homes share nothing but the service.
  struct Home {
    std::filesystem::path root;
    std::filesystem::path database() const {
      return root / "data" / platform::kBundleIdentifier / "userdict.sqlite";
    }
    std::filesystem::path defaults() const { return root / "config" / platform::kBundleIdentifier / "defaults.json"; }
  };

  // Returns the exit status, or -1 if the program did not exit normally. The arguments are not
  // quoted here, so the shell splits them and honours quotes inside them. Standard output and
  // errors land together in lastOutput, which the next call overwrites.
  int tool(const Home& home, const std::string& program, const std::string& arguments, const std::string& input = "") {
    const std::filesystem::path in = dir.path() / "stdin";
    // The temporary stream is closed at the end of this statement, so the input is complete on
    // disk before the shell opens it.
    std::ofstream(in) << input;
    const std::string command = "XDG_DATA_HOME='" + (home.root / "data").string() + "' XDG_CONFIG_HOME='" +
                                (home.root / "config").string() + "' '" + program + "' " + arguments + " < '" +
                                in.string() + "' > '" + (dir.path() / "out").string() + "' 2>&1";
    const int raw = std::system(command.c_str());
    std::stringstream text;
    text << std::ifstream(dir.path() / "out").rdbuf();
    lastOutput = text.str();
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  int account(const Home& home, const std::string& arguments, const std::string& input = "") {
    return tool(home, BREVANTO_ACCOUNT_TOOL_PATH, arguments, input);
  }

  brevanto::testing::TempDir dir;
  FakeHostedService service{serviceOptions()};
  std::string lastOutput;
};

TEST_F(AccountToolEndToEnd, SyncCarriesALearnedWordFromOneHomeToTheOther) {
  const Home a{dir.path() / "a"};
  const Home b{dir.path() / "b"};
  for (const Home* home : {&a, &b}) {
    ASSERT_EQ(account(*home, "service " + service.baseURL()), 0) << lastOutput;
    ASSERT_EQ(account(*home, "sign-in me@example.com", "135790\n"), 0) << lastOutput;
  }
  {
    std::filesystem::create_directories(a.database().parent_path());
    UserDictStore store(a.database());
    store.addWord("vswf", "中文");
  }
  // The order matters: a has to push the word before b pulls, or b would find an empty cloud.
  ASSERT_EQ(account(a, "sync"), 0) << lastOutput;
  ASSERT_EQ(account(b, "sync"), 0) << lastOutput;
  const std::vector<UserDictStore::LearnedWord> carried = UserDictStore(b.database()).learnedWords();
  ASSERT_EQ(carried.size(), 1U);
  EXPECT_EQ(carried.front().word, "中文");

  // Clearing b's learning data empties the cloud at b's next sync rather
  // than pulling the word back.
  ASSERT_EQ(tool(b, BREVANTO_DICT_TOOL_PATH, "clear --yes"), 0) << lastOutput;
  ASSERT_EQ(account(b, "sync"), 0) << lastOutput;
  EXPECT_TRUE(UserDictStore(b.database()).learnedWords().empty());
  EXPECT_TRUE(service.dictionary("me@example.com").words.empty());
}

// The built tool with its data folder on a small file system that is full:
// the sign-in fails and says why, and nothing counts as signed in. Needs a
// private mount namespace (unshare); without one it is skipped.
TEST_F(AccountToolEndToEnd, ASignInOnAFullDiskFailsAndSaysWhy) {
  const Home home{dir.path() / "full"};
  ASSERT_EQ(account(home, "service " + service.baseURL()), 0) << lastOutput;
  const std::filesystem::path data = home.root / "data";
  // The folder must exist to serve as the mount point. The config folder stays outside the mount,
  // so the service address set above remains readable on the full disk.
  std::filesystem::create_directories(data);
  std::ofstream(dir.path() / "code") << "135790\n";
  // A failed mount exits before "mounted" is printed. Otherwise 1 MiB is written into a 64 KiB
  // file system, which fills it and makes head fail, hence its discarded errors. Then come the
  // sign-in, its exit status and a status command.
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 0; echo mounted; "
      "head -c 1048576 /dev/zero > \"$1/fill\" 2>/dev/null; "
      "XDG_DATA_HOME=\"$1\" XDG_CONFIG_HOME=\"$2\" \"$3\" sign-in me@example.com < \"$4\"; echo \"status=$?\"; "
      "XDG_DATA_HOME=\"$1\" XDG_CONFIG_HOME=\"$2\" \"$3\" status";
  // -r maps the user to root, which the mount needs, and -m gives a private mount namespace, so
  // the mount ends with the command. The second "sh" is $0; the data folder, config folder, tool
  // and code file follow as $1 to $4.
  const std::string command = "unshare -rm sh -c '" + script + "' sh '" + data.string() + "' '" +
                              (home.root / "config").string() + "' '" + BREVANTO_ACCOUNT_TOOL_PATH + "' '" +
                              (dir.path() / "code").string() + "' > '" + (dir.path() / "out").string() +
                              "' 2>&1";
  static_cast<void>(std::system(command.c_str()));
  std::stringstream text;
  text << std::ifstream(dir.path() / "out").rdbuf();
  const std::string output = text.str();
  // rfind with position 0 matches at the very start only, so other output mentioning the word does
  // not count.
  if (output.rfind("mounted\n", 0) != 0) GTEST_SKIP() << "no private mount namespace here: " << output;
  EXPECT_NE(output.find("没能把登录凭证存到这台机器上（磁盘满了），没有登录。"), std::string::npos) << output;
  EXPECT_NE(output.find("status=1\n"), std::string::npos) << output;
  // The trailing space matters: a successful sign-in prints "已登录 " and the address, while the
  // device heading 已登录的电脑 has no space there.
  EXPECT_EQ(output.find("已登录 "), std::string::npos) << output;
  EXPECT_NE(output.find("还没有登录。"), std::string::npos) << output;
}

// Signed in with the tool and with the back-end "hosted", the terminal's
// sentence comes from the relay, which receives the stored credential.
TEST_F(AccountToolEndToEnd, ASignedInTerminalCorrectsThroughTheRelay) {
  const Home home{dir.path() / "relay"};
  ASSERT_EQ(account(home, "service " + service.baseURL()), 0) << lastOutput;
  ASSERT_EQ(account(home, "sign-in me@example.com", "135790\n"), 0) << lastOutput;
  ASSERT_EQ(tool(home, BREVANTO_ENDPOINT_TOOL_PATH, "backend hosted"), 0) << lastOutput;
  // The engine reads 我跟你在聊了; the relay's toy model mends 在聊 into 再聊.
  ASSERT_EQ(tool(home, BREVANTO_APP_PATH, "--keys 'wogfnizdlnle{space}'"), 0) << lastOutput;
  EXPECT_NE(lastOutput.find("  row 0: \u2726 我跟你再聊了"), std::string::npos) << lastOutput;
  EXPECT_NE(lastOutput.find("  commit: 我跟你再聊了"), std::string::npos) << lastOutput;

  // Signed out, the same keys give the engine's own sentence.
  ASSERT_EQ(account(home, "sign-out"), 0) << lastOutput;
  // The back-end setting is still "hosted" here. The missing credential alone makes the terminal
  // fall back to the engine's sentence.
  ASSERT_EQ(tool(home, BREVANTO_APP_PATH, "--keys 'wogfnizdlnle{space}'"), 0) << lastOutput;
  EXPECT_NE(lastOutput.find("  commit: 我跟你在聊了"), std::string::npos) << lastOutput;
}

}  // namespace
}  // namespace brevanto::tools
