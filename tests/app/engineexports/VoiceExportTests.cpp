/*
 * Runs the settings program's voice page against an engine whose dictation wiring uses fake
 * devices and a fake model server. Page actions cross the private bus and act in the engine, and
 * the page then follows the state the engine sends back. VoiceEngine adds the wiring between
 * building the engine's environment and exporting its interfaces, and its destructor takes the
 * parts down in dependency order. The tests compare the page's text with the wiring's own state.
 */
#include "app/engineexports/VoiceExport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include "app/engineexports/VoiceAreaWire.h"
#include "app/settings/VoiceLink.h"
#include "app/settings/VoicePageModel.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "llm/models/ModelPreset.h"
#include "platform/Log.h"
#include "tests/app/engineexports/EngineExportsTestSupport.h"
#include "tests/app/voice/VoiceFakes.h"
#include "tests/llm/fixtures/SpeechModel.h"

namespace brevanto {
namespace {

using settings::VoicePageModel;

// The model server: refuses every request, or holds it until the transfer
// is cancelled.
class FakeModelServer final : public remote::RemoteChatTransport {
 public:
  remote::HttpResponse send(const remote::HttpRequest&, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    if (!hold) return {404, "no such model"};
    // The condition is never true, so the wait ends only when a stop is requested on the token;
    // then the transfer reports itself as cancelled. The hold flag is read once on entry, so
    // clearing it affects later requests and not one already waiting.
    changed_.wait(lock, stop, [] { return false; });
    throw remote::TransportError(remote::TransportError::Kind::cancelled, 0, "cancelled");
  }
  // Atomic because the test sets it while send() may be running on another thread.
  std::atomic<bool> hold{false};

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
};

// A running engine with its dictation, as the IBus engine process wires it,
// and the voice page of a settings program that reaches it.
struct VoiceEngine : testing::ExportedEngine {
  std::shared_ptr<FakeModelServer> modelServer = std::make_shared<FakeModelServer>();
  std::unique_ptr<VoiceWiring> wiring;
  // Optional because both need the context, which exists only after start() has succeeded.
  std::optional<settings::VoiceLink> link;
  std::optional<VoicePageModel> page;

  std::filesystem::path models() const { return dir.path() / "speech"; }

  bool startWithVoice() {
    // start() calls this after creating the environment and before exporting the interfaces. That
    // is the moment to set the voice pointer, which start() hands to the export.
    beforeExport = [this](AppEnvironment& root) {
      VoiceWiring::Sources sources;
      VoiceWiring::SpeechModelSource speech;
      speech.cacheDirectory = models();
      speech.hubCache = models() / "hub";
      speech.documentsCache = models() / "documents";
      speech.modelsBaseURL = "https://models.invalid";
      speech.transport = modelServer;
      sources.speechModel = speech;
      sources.transport = std::make_shared<remote::CurlChatTransport>();
      sources.service.badge = std::make_shared<voicefakes::FakeBadge>();
      sources.service.recorder = std::make_shared<voicefakes::FakeRecorder>();
      sources.service.inserter = std::make_shared<voicefakes::FakeInserter>();
      // Asks the environment each time instead of keeping a copy, so a switch flipped over the bus
      // counts from the next query.
      sources.service.isEnabled = [&root] { return root.voiceEnabled(); };
      wiring = std::make_unique<VoiceWiring>(std::move(sources), loop);
      root.refreshVoiceRegistration = [this] { wiring->service().refreshRegistration(); };
      voice = wiring.get();
    };
    if (!start()) return false;
    // Nothing of this machine is read while the engine answers.
    link.emplace(*context, settings::VoiceLink::Seams{[] {
                   ADD_FAILURE() << "devices listed in the settings program";
                   return std::vector<VoiceInputDevice>{};
                 },
                                                      [] {
                                                        ADD_FAILURE() << "disk read in the settings program";
                                                        return false;
                                                      }});
    page.emplace(*context, *link);
    return true;
  }
  // This body runs before the base's members are destroyed, so the order is set by hand. The page
  // goes before the link it uses, the callback that reaches into the wiring is cleared, and the
  // server goes before the wiring its interfaces were given. The environment is null if start()
  // gave up early.
  ~VoiceEngine() {
    page.reset();
    link.reset();
    if (environment) environment->refreshVoiceRegistration = nullptr;
    server.reset();
    wiring.reset();
  }
};

TEST(VoiceExportTest, AModelStateSurvivesTheBusAndAnotherShapeIsRefused) {
  for (const VoiceModelState& state : {VoiceModelState::downloading(0.25), VoiceModelState::failed("HTTP 503"),
                                       VoiceModelState::missing(), VoiceModelState::ready()}) {
    GVariant* encoded = g_variant_ref_sink(voicebus::encodeModelState(state));
    EXPECT_EQ(voicebus::decodeModelState(encoded), state);
    g_variant_unref(encoded);
  }
  // The first has the wrong type; the second has the right type but a state word that does not
  // exist. Both must give no value.
  for (GVariant* other : {g_variant_new("(s)", "ready"), g_variant_new("(sds)", "loaded", 0.0, "")}) {
    g_variant_ref_sink(other);
    EXPECT_EQ(voicebus::decodeModelState(other), std::nullopt);
    g_variant_unref(other);
  }
}

TEST(VoiceExportTest, TheDictationSwitchActsInTheRunningEngine) {
  VoiceEngine engine;
  // Capturing starts before the engine does, because the first registration is logged during
  // startup and is part of the expected sequence.
  platform::ScopedLogCapture log;
  if (!engine.startWithVoice()) GTEST_SKIP() << "no private dbus-daemon: " << engine.bus.problem();
  VoicePageModel& page = *engine.page;
  ASSERT_TRUE(engine.link->engineRunning());
  EXPECT_TRUE(page.voiceEnabled());

  page.setVoiceEnabled(false);
  ASSERT_TRUE(engine.spinUntil([&] { return !engine.environment->voiceEnabled(); }));
  page.setVoiceEnabled(true);
  ASSERT_TRUE(engine.spinUntil([&] { return engine.environment->voiceEnabled(); }));
  std::vector<std::string> hotKey = log.messages("voice");
  // Keeps only the hotkey lines. Startup registers, switching off releases and switching on
  // registers again, which makes the three entries below.
  std::erase_if(hotKey, [](const std::string& line) { return !line.starts_with("voice hotkey"); });
  EXPECT_EQ(hotKey, (std::vector<std::string>{"voice hotkey registered", "voice hotkey released",
                                                             "voice hotkey registered"}));
  page.setPrefersExternalMicrophone(false);
  ASSERT_TRUE(engine.spinUntil([&] { return !engine.environment->prefersContinuityMicrophone(); }));
  EXPECT_EQ(engine.defaults().boolean(AppEnvironment::preferContinuityMicrophoneKey), false);

  // The engine's own choice of device, by the recorder's rule.
  const std::optional<VoiceInputDevice> chosen = VoiceInputDevices::resolve(VoiceInputDevices::available(), false);
  // Worked out with the same rule and the same false preference the page has just set, so the test
  // also holds on a machine with no microphone, where the line for no device is expected.
  const std::string expected = VoicePageModel::deviceLine(chosen ? std::optional(chosen->name) : std::nullopt);
  int changes = 0;
  page.onChange = [&] { ++changes; };
  page.appeared();
  // Waiting for fewer changes could compare the device line before its reply has come in.
  ASSERT_TRUE(engine.spinUntil([&] { return changes >= 3; }));  // switches, device, model state
  EXPECT_EQ(page.deviceLine(), expected);
  EXPECT_FALSE(page.prefersExternalMicrophone());
}

TEST(VoiceExportTest, TheDownloadRunsInTheEngineAndThePageFollowsIt) {
  VoiceEngine engine;
  // Set before the engine starts, so the download stays open until it is cancelled and the 0%
  // state can be observed without a race.
  engine.modelServer->hold = true;
  if (!engine.startWithVoice()) GTEST_SKIP() << "no private dbus-daemon: " << engine.bus.problem();
  VoicePageModel& page = *engine.page;
  page.appeared();
  ASSERT_TRUE(engine.spinUntil([&] { return page.modelRow().text == "还没下载"; }));

  page.press(VoicePageModel::Action::download);
  ASSERT_TRUE(engine.spinUntil([&] { return page.modelRow().text == "正在下载 0%"; }));
  EXPECT_FALSE(page.modelNotice().has_value());
  EXPECT_EQ(engine.wiring->modelState().kind, VoiceModelState::Kind::downloading);
  page.press(VoicePageModel::Action::cancel);
  // The page goes back at once, without a spin; the engine's transfer ends later and is waited for
  // on the next line.
  EXPECT_EQ(page.modelRow().text, "还没下载");
  ASSERT_TRUE(engine.spinUntil([&] { return engine.wiring->modelState() == VoiceModelState::missing(); }));

  // A refused download: the failure, with its text in developer mode.
  engine.modelServer->hold = false;
  page.press(VoicePageModel::Action::download);
  // With the hold released the server answers 404, which ends the download as failed.
  ASSERT_TRUE(engine.spinUntil([&] { return page.modelState().kind == VoiceModelState::Kind::failed; }));
  EXPECT_EQ(page.modelRow().text, "下载失败，检查一下网络再试");
  engine.context->developerMode.setOn(true);
  // The state is the same as before; only the wording depends on developer mode, so no new reply
  // from the engine is needed.
  EXPECT_EQ(page.modelRow().text, "下载失败（" + engine.wiring->modelState().reason + "）");

  // The model put on disk meanwhile: the next appearance finds it.
  llm::fixtures::SpeechModelSpec spec;
  spec.chain = llm::fixtures::niHaoChain();
  // Placed under the cache directory the wiring was given, in "models" and then the model's id.
  // Writing the files does not notify the page, so appeared() is called again to have the engine
  // look.
  llm::fixtures::writeSpeechModel(engine.models() / "models" / std::string(llm::VoiceModel::modelID), spec);
  page.appeared();
  EXPECT_TRUE(engine.spinUntil([&] { return page.modelRow().text == "模型已经在这台电脑上"; }));
}

}  // namespace
}  // namespace brevanto
