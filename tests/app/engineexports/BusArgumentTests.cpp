/*
 * Sends raw method calls to an exported engine and judges them by the error reason that comes
 * back. The fixture's helpers build the argument tuples by hand, so a test can pass values the
 * settings pages would not, and call() turns the asynchronous reply into a return value. Fake
 * endpoint servers stand at the far end and record their requests, which shows what the engine
 * sent out as well as what it answered. Engine, client and servers share the test process, and
 * replies arrive only while the loop is spun.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/engineexports/BusArgumentBounds.h"
#include "app/engineexports/DictionaryInterface.h"
#include "app/engineexports/InputInterface.h"
#include "app/engineexports/ModelAreaService.h"
#include "app/engineexports/ModelAreaWire.h"
#include "platform/Uuid.h"
#include "tests/app/engineexports/EngineExportsTestSupport.h"
#include "tools/fakeendpoint/FakeEndpointServer.h"

// The engine's bus interface as any process on the session bus may call
// it: every argument bounded, the stored key never sent elsewhere, a flood
// of calls answered without a thread per call.

namespace brevanto {
namespace {

using enginebus::BusVariant;
using enginebus::CallResult;

class BusArgumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.setPreference("off");
    if (!engine.start()) GTEST_SKIP() << "no private dbus-daemon: " << engine.bus.problem();
  }

  // The callback fills the local result while spinUntil runs the loop on this thread. If nothing
  // arrives in time, the failure is recorded here and the caller gets a "no answer" error, so
  // later comparisons with "ok" have a value to work on.
  CallResult call(std::string_view area, std::string_view method, GVariant* args) {
    std::optional<CallResult> result;
    engine.client->call(area, method, BusVariant(args), [&result](CallResult r) { result = std::move(r); },
                        std::chrono::seconds(20));
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(engine.spinUntil([&result] { return result.has_value(); })) << area << "." << method;
    return result ? std::move(*result) : CallResult{{}, enginebus::BusError{"no answer", ""}};
  }
  // Folds success into the word "ok", so one string comparison covers both outcomes and a mismatch
  // prints the bus's reason.
  static std::string reason(const CallResult& result) { return result.error ? result.error->reason() : "ok"; }

  // The "@" inserts the encoded profile tuple as it is; the flag and the key follow it. With
  // replaceKey false the save asks to keep the key already stored under this id.
  static GVariant* profile(const std::string& id, const std::string& baseURL, bool replaceKey,
                           const std::string& key) {
    return g_variant_new("(@(ssssb)bs)",
                         settings::ModelAreaWire::encodeProfile({id, "toy", baseURL, "toy-model", false}),
                         static_cast<gboolean>(replaceKey), key.c_str());
  }
  // The key flag is fixed to FALSE and the key left empty, so this form asks for a test with the
  // stored key. A test that brings its own key has to build the tuple itself.
  static GVariant* test(const std::string& id, const std::string& baseURL, std::uint32_t seconds) {
    return g_variant_new("(sssbsu)", id.c_str(), baseURL.c_str(), "toy-model", FALSE, "", seconds);
  }
  // Linux lists one entry per thread in this directory. As the engine runs inside the test
  // process, its threads are counted along with those of the test.
  static std::size_t threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
  }

  testing::ExportedEngine engine;
};

// Every request the stand-in got that carried the key.
std::size_t keyedRequests(const fakeendpoint::FakeEndpointServer& server) {
  std::size_t count = 0;
  for (const fakeendpoint::RecordedRequest& request : server.requests()) {
    // A request without the header does not count, and the key is looked for anywhere in the
    // value, so a scheme word in front of it makes no difference.
    const std::string* authorization = request.header("authorization");
    if (authorization != nullptr && authorization->find("sk-stored") != std::string::npos) ++count;
  }
  return count;
}

TEST_F(BusArgumentTest, TheStoredKeyGoesOnlyToTheAddressItWasStoredWith) {
  fakeendpoint::FakeEndpointOptions toyOptions;
  toyOptions.toyModel = true;
  fakeendpoint::FakeEndpointServer stored(toyOptions), other(toyOptions);
  const std::string id = platform::Uuid::random().text();
  ASSERT_EQ(reason(call("Model", "SaveProfile", profile(id, stored.baseURL() + "/v1", true, "sk-stored"))), "ok");

  // A test of another address with the key kept: refused before a byte is sent.
  const CallResult elsewhere = call("Model", "TestEndpoint", test(id, other.baseURL() + "/v1", 5));
  // The bus call itself succeeds; the refusal travels in the probe verdict, which is why the reply
  // is decoded next.
  ASSERT_EQ(reason(elsewhere), "ok");
  const auto verdict = settings::ModelAreaWire::decodeProbe(elsewhere.value.get());
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->message, settings::ModelAreaService::keyNeededForNewAddress);
  EXPECT_EQ(other.requestCount(), 0U);

  // A save that keeps the key but points the profile elsewhere is refused,
  // and the profile still names the stored address.
  EXPECT_EQ(reason(call("Model", "SaveProfile", profile(id, other.baseURL() + "/v1", false, ""))), "Refused");
  // Only http and https, whatever happens to the key.
  EXPECT_EQ(reason(call("Model", "SaveProfile", profile(id, "file:///etc/passwd", true, "sk-new"))), "Refused");
  // Once with a new key and once keeping the old one, so the scheme rule is seen to hold apart
  // from the key rule.
  EXPECT_EQ(reason(call("Model", "SaveProfile", profile(id, "file:///etc/passwd", false, ""))), "Refused");

  // The stored address itself (written another way) gets the key.
  EXPECT_EQ(reason(call("Model", "TestEndpoint", test(id, stored.baseURL() + "/v1/", 5))), "ok");
  // Exactly one: the save sent no request with the key, and the test of "/v1/" was matched to the
  // stored "/v1" and sent it once.
  EXPECT_EQ(keyedRequests(stored), 1U);
  EXPECT_EQ(keyedRequests(other), 0U);
  // With the key typed again the new address may be tested and saved.
  const CallResult retyped = call("Model", "TestEndpoint",
                                  g_variant_new("(sssbsu)", id.c_str(), (other.baseURL() + "/v1").c_str(), "toy-model",
                                                TRUE, "sk-other", 5u));
  ASSERT_EQ(reason(retyped), "ok");
  const auto connected = settings::ModelAreaWire::decodeProbe(retyped.value.get());
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->kind, remote::RemoteProbeResult::Kind::success) << connected->message;
  EXPECT_EQ(reason(call("Model", "SaveProfile", profile(id, other.baseURL() + "/v1", true, "sk-other"))), "ok");
  // The other server has had a request by now, but with "sk-other", which does not contain
  // "sk-stored".
  EXPECT_EQ(keyedRequests(other), 0U);
}

TEST_F(BusArgumentTest, ArgumentsBeyondWhatThePagesSendAreRefusedAsInvalid) {
  // A valid style that serves as the base: copies of it below each break one limit, and at the end
  // it is itself filled up to the limits.
  PolishStyle style = PolishStyle::custom("mine", "我的", "短一点", {});
  const auto styleCall = [&](const PolishStyle& s) {
    return reason(call("Input", "UpdateStyle", g_variant_new("(@(sssa(ss)dxb))", inputbus::encodeStyle(s))));
  };
  // One entry more than the bound allows. The index makes the words differ (啊0, 啊1 and so on), so
  // the list cannot shrink by merging duplicates.
  std::vector<UserDictStore::LearnedWord> tooMany(busbounds::maxDeletedWords + 1);
  for (std::size_t i = 0; i < tooMany.size(); ++i) {
    tooMany[i].keySeq = "aa";
    tooMany[i].word = "啊" + std::to_string(i);
  }

  struct Case {
    const char* what;
    std::string_view area, method;
    GVariant* args;
  };
  const std::string huge(5 * 1024 * 1024, 'a');
  // These must fail as InvalidArgs, a different reason from the Refused of a well-formed save that
  // is turned down. Where one rule is meant, the rest is kept plausible: the seven Hanzi come with
  // fourteen key letters, two each, just as the accepted 你好 comes with the four letters nihc.
  const Case cases[] = {
      {"an empty manual word", "Dictionary", "AddManualWord", g_variant_new("(ss)", "", "")},
      {"keys that are no letters", "Dictionary", "AddManualWord", g_variant_new("(ss)", "ABC!!", "你好")},
      {"look-alike compatibility ideographs", "Dictionary", "AddManualWord",
       g_variant_new("(ss)", "nihc", "\uF900\uF901")},
      {"a key that is no reading of the word", "Dictionary", "AddManualWord", g_variant_new("(ss)", "nihc", "滚开")},
      {"a word with escapes and line breaks", "Dictionary", "AddManualWord",
       g_variant_new("(ss)", "nihc", "\x1b[2J\r\n")},
      {"seven Hanzi", "Dictionary", "AddManualWord", g_variant_new("(ss)", "yiersjsiwulqqi", "一二三四五六七")},
      {"a 5 MB word", "Dictionary", "AddManualWord", g_variant_new("(ss)", "nihc", huge.c_str())},
      {"a replacement that is no word", "Dictionary", "ReplaceWord",
       g_variant_new("(ssss)", "nihc", "你好", "nihc", "\x1b]0;x\x07")},
      {"too many words to delete", "Dictionary", "DeleteWords",
       g_variant_new("(@a(ss))", dictionarybus::encodePairs(tooMany))},
      {"a 5 MB base URL", "Model", "SaveProfile",
       profile(platform::Uuid::random().text(), "https://" + huge, true, "")},
      {"a 3000-byte base URL", "Model", "SaveProfile",
       profile(platform::Uuid::random().text(), "https://" + std::string(3000, 'a'), true, "")},
      {"a long preset name", "Model", "SetModelPreset", g_variant_new("(s)", std::string(1000, 'x').c_str())},
      {"a long style name", "Input", "AddStyle", g_variant_new("(s)", std::string(500, 'x').c_str())},
  };
  for (const Case& c : cases) EXPECT_EQ(reason(call(c.area, c.method, c.args)), "InvalidArgs") << c.what;

  PolishStyle longPrompt = style;
  // One past the limit: 501 characters are refused here, and 500 are accepted at the end of the
  // test. The examples work the same way, with 7 refused and 6 accepted.
  longPrompt.systemPrompt = std::string(501, 'x');
  EXPECT_EQ(styleCall(longPrompt), "InvalidArgs");
  PolishStyle manyShots = style;
  manyShots.shots.assign(7, PolishStyle::shot("原句", "改写"));
  EXPECT_EQ(styleCall(manyShots), "InvalidArgs");
  PolishStyle hugePrompt = style;
  hugePrompt.systemPrompt = std::string(4 * 1024 * 1024, 'x');
  EXPECT_EQ(styleCall(hugePrompt), "InvalidArgs");

  // Nothing of it was stored; what the pages send still works.
  EXPECT_TRUE(engine.environment->userDictionary()->learnedWords().empty());
  // The same key and word as in the refused rows, now paired correctly, which shows that the
  // refusals were about the pairing and not about either part.
  EXPECT_EQ(reason(call("Dictionary", "AddManualWord", g_variant_new("(ss)", "nihc", "你好"))), "ok");
  EXPECT_EQ(reason(call("Dictionary", "AddManualWord", g_variant_new("(ss)", "vsqk", "重庆"))), "ok");
  EXPECT_EQ(reason(call("Dictionary", "AddManualWord", g_variant_new("(ss)", "jira", "Jira"))), "ok");
  style.systemPrompt = std::string(500, 'x');
  style.shots.assign(6, PolishStyle::shot("原句", "改写"));
  EXPECT_EQ(styleCall(style), "ok");
}

TEST_F(BusArgumentTest, AFloodOfConnectionTestsIsAnsweredWithoutAThreadPerCall) {
  fakeendpoint::FakeEndpointOptions silentOptions;
  // Gives the server room for 100 requests, though far fewer than the 500 calls should reach it.
  silentOptions.maxRequests = 100;
  fakeendpoint::FakeEndpointServer silent(silentOptions);
  fakeendpoint::ScriptedReply hang;
  hang.behaviour = fakeendpoint::ScriptedReply::Behaviour::hangUntilDisconnect;
  silent.route("/v1/chat/completions", hang);

  // Taken once the engine and the silent server are up, so their own threads belong to the
  // baseline and only growth during the flood is measured.
  const std::size_t before = threads();
  constexpr int kCalls = 500;
  int answered = 0, busy = 0;
  std::size_t most = before;
  // All calls are issued before the loop is spun again, so they pile up instead of being answered
  // one by one.
  for (int i = 0; i < kCalls; ++i) {
    engine.client->call("Model", "TestEndpoint",
                        BusVariant(g_variant_new("(sssbsu)", "", (silent.baseURL() + "/v1").c_str(), "m", TRUE, "",
                                                 1u)),
                        [&](CallResult result) {
                          ++answered;
                          if (result.error && result.error->reason() == "Busy") ++busy;
                        },
                        std::chrono::seconds(30));
  }
  // The thread count is sampled on each turn of the loop to catch the peak, not just the final
  // number. spinUntil allows ten seconds, while 500 tests of one second run in sequence would need
  // over eight minutes, so this passes only if most calls are turned away early.
  ASSERT_TRUE(engine.spinUntil([&] {
    most = std::max(most, threads());
    return answered == kCalls;
  })) << answered << " of " << kCalls << " calls answered";
  // A few tests ran (at one second each), the rest were told to come back.
  EXPECT_GT(busy, kCalls / 2);
  EXPECT_LT(most, before + 20) << "threads grew from " << before << " to " << most;
}

}  // namespace
}  // namespace brevanto
