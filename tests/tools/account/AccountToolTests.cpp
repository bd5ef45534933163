#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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

fakeendpoint::FakeHostedOptions serviceOptions() {
  fakeendpoint::FakeHostedOptions options;
  options.fixedCode = "135790";
  options.server.maxRequests = 100;
  options.server.lifetime = std::chrono::seconds(60);
  return options;
}

class AccountToolTest : public ::testing::Test {
 protected:
  struct Run {
    int status;
    std::string out;
    std::string err;
  };
  Run run(std::vector<std::string> arguments, const std::string& input = "") {
    AccountToolContext context;
    context.defaults = &defaults;
    context.secrets = &secrets;
    context.transport = &transport;
    context.userDictionary = dir.path() / "userdict.sqlite";
    context.machineID = dir.path() / "no-machine-id";
    context.deviceName = "书房";
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = runAccountCommand(arguments, context, in, out, err);
    return {status, out.str(), err.str()};
  }

  brevanto::testing::TempDir dir;
  platform::DefaultsStore defaults{dir.path() / "defaults.json"};
  platform::FileSecretStore secrets{dir.path() / "secrets"};
  remote::CurlChatTransport transport;
  FakeHostedService service{serviceOptions()};
};

TEST_F(AccountToolTest, SignsInShowsTheAccountAndSignsOutLocally) {
  ASSERT_EQ(run({"service", service.baseURL()}).status, 0);
  const Run signedIn = run({"sign-in", "Me@Example.com"}, "135790\n");
  ASSERT_EQ(signedIn.status, 0) << signedIn.err;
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

  service.server().enqueue(FakeHostedService::htmlPage());
  const Run portal = run({"status"});
  EXPECT_NE(portal.out.find("  查不到设备列表，可能是网络不通。\n云端词库：查不到词库状态。\n"), std::string::npos);

  EXPECT_EQ(run({"sign-out"}).status, 0);
  EXPECT_NE(run({"status"}).out.find("还没有登录。\n"), std::string::npos);
  EXPECT_EQ(run({"sync"}).status, 1);
}

TEST_F(AccountToolTest, AFailedSignInStoresNothingAndShowsTheServiceMessage) {
  run({"service", service.baseURL()});
  const Run wrong = run({"sign-in", "me@example.com"}, "000000\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "验证码不对或已过期。\n");
  service.server().enqueue(FakeHostedService::serviceError(503, "维护中", std::nullopt));
  EXPECT_EQ(run({"sign-in", "me@example.com"}, "135790\n").err, "维护中\n");
  EXPECT_EQ(account::AccountCredentialStore(secrets).credential(), "");
}

TEST_F(AccountToolTest, RefusesMalformedCommandsAndAPlainHttpService) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"frobnicate"}, {"sign-in"}, {"revoke"}, {"status", "extra"}, {"service", "a", "b"}}) {
    EXPECT_EQ(run(arguments).status, 2);
  }
  EXPECT_EQ(run({"service", "http://svc.example"}).status, 2);
  EXPECT_FALSE(defaults.contains(remote::HostedBackend::Environment::baseURLKey));
  EXPECT_EQ(run({"service"}).out, std::string(remote::HostedBackend::baseURL) + "\n");
}

TEST_F(AccountToolTest, ARefusedServiceKeepsTheOverrideThatWasSet) {
  ASSERT_EQ(run({"service", service.baseURL()}).status, 0);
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

TEST_F(AccountToolTest, RemovesAnotherMachineAndDeletesTheCloudCopy) {
  run({"service", service.baseURL()});
  ASSERT_EQ(run({"sign-in", "me@example.com"}, "135790\n").status, 0);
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
  EXPECT_EQ(UserDictStore(dir.path() / "userdict.sqlite").learnedWords().size(), 1U);
}

// The built tools in two private homes against one fake service.
class AccountToolEndToEnd : public ::testing::Test {
 protected:
  struct Home {
    std::filesystem::path root;
    std::filesystem::path database() const {
      return root / "data" / platform::kBundleIdentifier / "userdict.sqlite";
    }
    std::filesystem::path defaults() const { return root / "config" / platform::kBundleIdentifier / "defaults.json"; }
  };

  int tool(const Home& home, const std::string& program, const std::string& arguments, const std::string& input = "") {
    const std::filesystem::path in = dir.path() / "stdin";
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
  ASSERT_EQ(tool(home, BREVANTO_APP_PATH, "--keys 'wogfnizdlnle{space}'"), 0) << lastOutput;
  EXPECT_NE(lastOutput.find("  commit: 我跟你在聊了"), std::string::npos) << lastOutput;
}

}  // namespace
}  // namespace brevanto::tools
