/*
 * Runs the terminal front end and its back-end selection against a fake chat endpoint served by
 * the test itself. A case first prepares a temporary home and writes the preference, and where
 * needed an endpoint profile, into its stores; code built afterwards picks its back-end from them.
 * Most cases then look at the transcript block of one key, while the last two ask a live
 * TerminalHost or ModelBackends directly. The order matters: home folders in force, then settings,
 * then the object under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/environment/ModelBackends.h"
#include "app/terminal/KeyScript.h"
#include "app/terminal/TerminalHost.h"
#include "core/llm/remote/RemoteLLMProfileStore.h"
#include "llm/backend/LLMBackendPreference.h"
#include "platform/DefaultsStore.h"
#include "platform/Paths.h"
#include "platform/SecretStore.h"
#include "tests/app/AppTestSupport.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

namespace brevanto::terminal::testing {
namespace {

namespace fs = std::filesystem;

// Sets up a custom endpoint as `brevanto-endpoint add` and `use` do, in the
// stores of the home folders in force.
void configureEndpoint(const std::string& baseURL, std::string_view preference = "remote") {
  // The path depends on the home folders in force, so a caller keeps a HomeFolders alive across
  // this call.
  platform::DefaultsStore defaults(platform::userDefaultsPath());
  platform::FileSecretStore secrets;
  remote::RemoteLLMProfileStore store(defaults, secrets);
  remote::RemoteLLMProfile profile;
  profile.id = platform::Uuid::random();
  profile.name = "toy";
  profile.config = {baseURL, "toy-model", "sk-local"};
  store.save(profile, true);
  // Written last, so the profile is already stored when the preference starts to name a back-end.
  defaults.setString(llm::backendPreferenceKey, preference);
}

// Compares whole lines, so the indent and the row mark count: "  row 0: 我跟你再聊了" does not match "
// row 0: ✦ 我跟你再聊了".
bool contains(const std::vector<std::string>& lines, const std::string& wanted) {
  for (const std::string& line : lines) {
    if (line == wanted) return true;
  }
  return false;
}

TEST(TerminalModelBackendTest, AConfiguredEndpointCorrectsPolishesAndCompletesInTheRows) {
  fakeendpoint::FakeEndpointOptions options;
  options.toyModel = true;
  // Must equal the key that configureEndpoint stores; with a different one the requests are
  // refused, as the status line test shows.
  options.requiredBearer = "sk-local";
  options.maxRequests = 200;
  options.lifetime = std::chrono::seconds(60);
  fakeendpoint::FakeEndpointServer server(options);

  const brevanto::testing::TempDir home;
  {
    // In force only while the settings are written; transcriptIn is given the same path itself.
    const HomeFolders folders(home.path());
    configureEndpoint(server.baseURL());
  }
  // The engine reads 我跟你在聊了; the toy model mends 在聊 into 再聊.
  const std::vector<std::string> lines = transcriptIn(home.path(), "wogfnizdlnle{space}");
  // The script has a single "e", its last letter, so this block shows the rows once all six
  // syllables (wo gf ni zd ln le) are typed.
  const std::vector<std::string> typed = keyBlock(lines, "e");
  ASSERT_FALSE(typed.empty());
  EXPECT_TRUE(contains(typed, "  row 0: ✦ 我跟你再聊了")) << ::testing::PrintToString(typed);
  EXPECT_TRUE(contains(typed, "  row 1: ✧ 我跟你再聊了。")) << ::testing::PrintToString(typed);
  EXPECT_TRUE(contains(typed, "  row 2: ✚ 我跟你再聊了一下")) << ::testing::PrintToString(typed);
  const std::vector<std::string> committed = keyBlock(lines, "{space}");
  EXPECT_TRUE(contains(committed, "  commit: 我跟你再聊了")) << ::testing::PrintToString(committed);
  // The model's sentence was the one taken, over the engine's.
  EXPECT_TRUE(contains(committed, "  observer: didAcceptCorrections 我跟你在聊了>我跟你再聊了"))
      << ::testing::PrintToString(committed);

  // Every request carried the key and went to the chat endpoint.
  const std::vector<fakeendpoint::RecordedRequest> requests = server.requests();
  // Without this the loop below would also pass when no request was made at all.
  ASSERT_FALSE(requests.empty());
  for (const fakeendpoint::RecordedRequest& request : requests) {
    EXPECT_EQ(request.path, "/v1/chat/completions");
    // Has to stop the test on a missing header, because the next line dereferences the pointer.
    ASSERT_NE(request.header("authorization"), nullptr);
    EXPECT_EQ(*request.header("authorization"), "Bearer sk-local");
  }
}

TEST(TerminalModelBackendTest, WithoutAnEndpointTheRowsStayOff) {
  fakeendpoint::FakeEndpointServer server;
  const brevanto::testing::TempDir home;
  {
    const HomeFolders folders(home.path());
    // The preference alone does not make an endpoint.
    platform::DefaultsStore defaults(platform::userDefaultsPath());
    defaults.setString(llm::backendPreferenceKey, "remote");
  }
  const std::vector<std::string> lines = transcriptIn(home.path(), "wogfnizdlnle");
  const std::vector<std::string> typed = keyBlock(lines, "e");
  // No ✦ before the sentence: this is the engine's own reading, still with 在聊.
  EXPECT_TRUE(contains(typed, "  row 0: 我跟你在聊了")) << ::testing::PrintToString(typed);
  EXPECT_FALSE(contains(typed, "  row 1: ✧ 我跟你再聊了。"));
  EXPECT_EQ(server.requestCount(), 0U);
}

// A new user with nothing configured and no model on the machine: "auto"
// finds nothing usable, so no model rows (and no placeholders) push the
// words down, and nothing is fetched.
TEST(TerminalModelBackendTest, AFreshHomeTypesWithoutModelRowsAndFetchesNothing) {
  const brevanto::testing::TempDir home;
  fs::create_directories(home.path() / "config/org.brevanto.inputmethod.Brevanto");
  std::ofstream(home.path() / "config/org.brevanto.inputmethod.Brevanto/defaults.json") << "{}\n";
  // Points the model cache at a folder this test never creates, so models already on the machine
  // running the tests cannot change the result.
  setenv("HF_HUB_CACHE", (home.path() / "hub").c_str(), 1);
  const std::vector<std::string> lines = transcriptIn(home.path(), "nihc");
  unsetenv("HF_HUB_CACHE");
  const std::vector<std::string> typed = keyBlock(lines, "c");
  EXPECT_TRUE(contains(typed, "  row 0: 你好")) << ::testing::PrintToString(typed);
  // Looks for the prefix alone, so a model row or a placeholder fails the test whatever its text.
  EXPECT_FALSE(std::any_of(typed.begin(), typed.end(), [](const std::string& l) { return l.starts_with("  row 1"); }))
      << ::testing::PrintToString(typed);
  // Words are numbered on from the sentence rows, so a list starting at 1 means that only row 0
  // stands above it. The space after the 1 keeps 10 and up from matching.
  EXPECT_TRUE(std::any_of(typed.begin(), typed.end(), [](const std::string& l) { return l.starts_with("  words: 1 "); }))
      << ::testing::PrintToString(typed);
}

TEST(TerminalModelBackendTest, TheStatusLineNamesTheBackEndAndWhyItFails) {
  fakeendpoint::FakeEndpointOptions options;
  options.requiredBearer = "another-key";  // so ours is refused
  fakeendpoint::FakeEndpointServer server(options);
  const brevanto::testing::TempDir home;
  const HomeFolders folders(home.path());
  // Declared before both hosts, which are given it by reference, so it outlives them.
  runtime::MainLoop loop;
  {
    platform::DefaultsStore(platform::userDefaultsPath()).setString(llm::backendPreferenceKey, "off");
    TerminalHost host(shippedData(), loop, TerminalHost::ModelTime::scripted);
    loop.runUntilIdle();
    EXPECT_EQ(host.statusNotice(), "模型：不用模型");
  }
  // The default preference replaces the "off" stored above. The first host is gone by now, and the
  // second one starts from the new settings.
  configureEndpoint(server.baseURL());
  TerminalHost host(shippedData(), loop, TerminalHost::ModelTime::scripted);
  loop.runUntilIdle();
  EXPECT_EQ(host.statusNotice(), "模型：自定义远端");
  // The endpoint answers 401: the status says so once a request failed.
  for (const Keystroke& key : KeyScript::parse("wobuxkzdlnle")) host.press(key);
  // Settling comes before the refresh, so that the status is taken after the refused requests have
  // come back.
  host.settleModels();
  host.environment().refreshBackendStatus();
  EXPECT_EQ(host.statusNotice(), "模型：自定义远端 · 自定义远端：现在用不了。");
  host.environment().developerMode().setOn(true);
  // Developer mode words the same failure with the model name and the error code. Only the start
  // of the line is compared; what follows is left open.
  EXPECT_EQ(host.statusNotice().rfind("LLM：自定义远端 · toy-model · 失败：unauthorized", 0), 0U) << host.statusNotice();
}

TEST(TerminalModelBackendTest, AChangeOfTheStoredSettingsResolvesAgain) {
  fakeendpoint::FakeEndpointServer server;
  const brevanto::testing::TempDir home;
  const HomeFolders folders(home.path());
  configureEndpoint(server.baseURL());
  // The list and its mutex are declared before the back-ends, whose callback captures them by
  // reference, so they are destroyed after it.
  std::vector<LLMBackendID> handed;
  std::mutex mutex;
  ModelBackends::Sources sources;
  // Short against the ten-second deadline below, which leaves room for hundreds of checks.
  sources.watchInterval = std::chrono::milliseconds(20);
  ModelBackends backends(
      sources, {},
      [&](const std::shared_ptr<LLMCorrectionProvider>& provider) {
        std::lock_guard lock(mutex);
        handed.push_back(provider->id());
      },
      nullptr, nullptr);
  // Already true without waiting: the constructor resolves once from the stored settings.
  EXPECT_EQ(backends.currentID(), LLMBackendID::remote);

  // As `brevanto-endpoint backend off` does, from another process.
  platform::DefaultsStore(platform::userDefaultsPath()).setString(llm::backendPreferenceKey, "off");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (backends.currentID() != LLMBackendID::null && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asked again because the loop also ends when the deadline passes.
  EXPECT_EQ(backends.currentID(), LLMBackendID::null);
  // A change that the back-end does not depend on resolves nothing.
  platform::DefaultsStore(platform::userDefaultsPath()).setString("BrevantoUnrelated", "x");
  EXPECT_FALSE(backends.reloadNow());
  std::lock_guard lock(mutex);
  // One entry from the start and one from the switch to off; resolving for the unrelated key would
  // have added a third.
  EXPECT_EQ(handed, (std::vector<LLMBackendID>{LLMBackendID::remote, LLMBackendID::null}));
}

}  // namespace
}  // namespace brevanto::terminal::testing
