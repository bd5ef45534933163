/*
 * Checks the voice settings page without an engine, a real microphone or a real model folder.
 * VoicePage holds devices, disk state and microphone access as plain fields, which the link and
 * the page read through callbacks. The page keeps what it last read, so a test changes a field and
 * then triggers a new reading with appear(), becameActive() or a button press. The wording of the
 * rows is also checked apart from any page, through static functions that take the state as an
 * argument.
 */
#include "app/settings/VoicePageModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "tests/app/settings/SettingsTestSupport.h"

namespace brevanto::settings {
namespace {

using Action = VoicePageModel::Action;
using Tone = VoicePageModel::Tone;
using testing::PageScratch;

VoiceInputDevice device(std::string name, VoiceInputTransport transport, bool isDefault = false) {
  VoiceInputDevice d;
  d.name = std::move(name);
  d.transport = transport;
  d.isSystemDefault = isDefault;
  return d;
}

// The page over a scratch folder with no engine, this machine's devices,
// model folder and microphone access given by the test.
struct VoicePage {
  // The order of the members matters: link refers to the scratch's context and model to both, so
  // they are built in this order and destroyed in reverse.
  PageScratch scratch;
  std::vector<VoiceInputDevice> devices;
  bool onDisk = false;
  MicrophoneAccess access = MicrophoneAccess::authorized;
  // What the next access request leaves behind.
  MicrophoneAccess afterRequest = MicrophoneAccess::authorized;
  // The callbacks capture this and read the fields at each call, which lets a test change devices
  // or onDisk later. A copied or moved VoicePage would leave them pointing at the old object.
  VoiceLink link{scratch.context, VoiceLink::Seams{[this] { return devices; }, [this] { return onDisk; }}};
  std::optional<VoicePageModel> model;

  // Builds the model on first use, so a test can set the access, the stored defaults or the
  // launcher beforehand. Later calls return the same model, with the state it has gathered.
  VoicePageModel& page() {
    if (!model) {
      model.emplace(scratch.context, link,
                    MicrophonePermission{[this] { return access; },
                                         [this](std::function<void()> done) {
                                           // The new access must be in place before done() runs,
                                           // since that is the page's cue to read the status
                                           // again. In the other order the row would keep the old
                                           // answer.
                                           access = afterRequest;
                                           done();
                                         }});
    }
    return *model;
  }
  // The page appears and the disk check's answer arrives.
  void appear() {
    // The disk check's answer may not be there on the first pass, so the loop is tried until
    // runUntilIdle returns something other than zero. With 200 tries and 5 ms between them it
    // gives up after about one second of sleep. Giving up is silent here and shows only in the
    // test's later expectations.
    page().appeared();
    for (int i = 0; i < 200 && scratch.loop.runUntilIdle() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

TEST(VoicePageModelTest, MicrophoneRowFollowsTheAccess) {
  struct Case {
    MicrophoneAccess access;
    const char* text;
    const char* icon;
    Tone tone;
    std::optional<VoicePageModel::Button> button;
  };
  const char* off = "microphone-disabled-symbolic";
  const Case cases[] = {
      {MicrophoneAccess::notDetermined, "还没问过你要不要给麦克风", off, Tone::mustAct,
       VoicePageModel::Button{"请求权限", true, Action::requestAccess}},
      {MicrophoneAccess::restricted, "这台电脑不允许使用麦克风", off, Tone::mustAct,
       VoicePageModel::Button{"打开系统设置", false, Action::openSettings}},
      {MicrophoneAccess::denied, "麦克风被拒绝了", off, Tone::mustAct,
       VoicePageModel::Button{"打开系统设置", false, Action::openSettings}},
      {MicrophoneAccess::authorized, "麦克风不用授权（Linux 不按应用授权）", "audio-input-microphone-symbolic", Tone::granted, std::nullopt},
      {MicrophoneAccess::unknown, "麦克风状态不明", off, Tone::mustAct, std::nullopt},
  };
  for (const Case& c : cases) {
    const VoicePageModel::StatusRow row = VoicePageModel::microphoneRow(c.access);
    EXPECT_EQ(row.text, c.text);
    EXPECT_EQ(row.iconName, c.icon);
    EXPECT_EQ(row.tone, c.tone) << c.text;
    EXPECT_EQ(row.button, c.button) << c.text;
  }
  // PulseAudio has no per-program permission: this build always reads granted.
  EXPECT_EQ(MicrophonePermission::system().status(), MicrophoneAccess::authorized);
}

TEST(VoicePageModelTest, ModelRowFollowsTheState) {
  struct Case {
    VoiceModelState state;
    bool developer;
    const char* text;
    Tone tone;
    std::optional<double> progress;
    std::optional<Action> action;
  };
  // NaN fails every ordered comparison, so an ordinary clamp would let it through; the row has to
  // turn it into 0. The percentage is cut, not rounded: 0.999 reads 99%, while the bar keeps the
  // full 0.999.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {VoiceModelState::downloading(0), false, "正在下载 0%", Tone::secondary, 0.0, Action::cancel},
      {VoiceModelState::downloading(0.5), false, "正在下载 50%", Tone::secondary, 0.5, Action::cancel},
      {VoiceModelState::downloading(0.999), false, "正在下载 99%", Tone::secondary, 0.999, Action::cancel},
      // Whatever crosses the bus, the text and the bar stay in range.
      {VoiceModelState::downloading(7), false, "正在下载 100%", Tone::secondary, 1.0, Action::cancel},
      {VoiceModelState::downloading(nan), false, "正在下载 0%", Tone::secondary, 0.0, Action::cancel},
      {VoiceModelState::failed("HTTP 503"), false, "下载失败，检查一下网络再试", Tone::failed, std::nullopt,
       Action::download},
      {VoiceModelState::failed("HTTP 503"), true, "下载失败（HTTP 503）", Tone::failed, std::nullopt, Action::download},
      {VoiceModelState::missing(), false, "还没下载", Tone::secondary, std::nullopt, Action::download},
      {VoiceModelState::ready(), true, "模型已经在这台电脑上", Tone::granted, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const VoicePageModel::StatusRow row = VoicePageModel::modelRow(c.state, c.developer);
    EXPECT_EQ(row.text, c.text);
    EXPECT_EQ(row.tone, c.tone) << c.text;
    EXPECT_EQ(row.progress, c.progress) << c.text;
    // A row without a button maps to nullopt, so one comparison covers both whether there is a
    // button and what it does.
    EXPECT_EQ(row.button ? std::optional<Action>(row.button->action) : std::nullopt, c.action) << c.text;
    if (row.button) {
      EXPECT_EQ(row.button->title, c.action == Action::cancel ? "取消" : "下载");
    }
    // A downloading row has a progress value and no icon; the other states must name an icon.
    EXPECT_EQ(row.iconName.empty(), c.state.kind == VoiceModelState::Kind::downloading) << c.text;
  }
}

TEST(VoicePageModelTest, SwitchesDefaultToOnAndAreStoredAtOnce) {
  VoicePage world;
  // A string sits under a key that normally holds a boolean. The page must still come up with the
  // switch on.
  world.scratch.defaults.setString("BrevantoVoicePreferContinuityMicrophone", "yes");
  VoicePageModel& page = world.page();
  EXPECT_TRUE(page.voiceEnabled());
  EXPECT_TRUE(page.prefersExternalMicrophone());
  int changes = 0;
  page.onChange = [&] { ++changes; };
  page.setVoiceEnabled(false);
  page.setPrefersExternalMicrophone(false);
  // A lower bound, so the model may report more than once for one change.
  EXPECT_GE(changes, 2);
  EXPECT_FALSE(page.voiceEnabled());
  // A second store over the same file shows that the value has reached the disk, not just the
  // page's memory.
  EXPECT_EQ(platform::DefaultsStore(world.scratch.dir.path() / "defaults.json").boolean("BrevantoVoiceInputEnabled"),
            false);
  EXPECT_EQ(platform::DefaultsStore(world.scratch.dir.path() / "defaults.json")
                .boolean("BrevantoVoicePreferContinuityMicrophone"),
            false);
}

TEST(VoicePageModelTest, DeviceLineNamesWhatTheRecorderWouldUse) {
  VoicePage world;
  // The USB device is last and is not the system default, so neither list order nor the default
  // flag can explain its choice: wired has to rank above wireless. With the preference off, the
  // system default wins.
  world.devices = {device("内置麦克风", VoiceInputTransport::other, true),
                   device("蓝牙耳机", VoiceInputTransport::externalWireless),
                   device("USB 麦克风", VoiceInputTransport::externalWired)};
  VoicePageModel& page = world.page();
  EXPECT_EQ(page.deviceLine(), "这台电脑上现在找不到能录音的设备。");  // not read before the page appears
  world.appear();
  EXPECT_EQ(page.deviceLine(), "现在按快捷键，会用「USB 麦克风」录音。");
  page.setPrefersExternalMicrophone(false);
  EXPECT_EQ(page.deviceLine(), "现在按快捷键，会用「内置麦克风」录音。");
  page.setPrefersExternalMicrophone(true);
  EXPECT_EQ(page.deviceLine(), "现在按快捷键，会用「USB 麦克风」录音。");

  // Nothing polls: a device pulled out shows when the program is active again.
  world.devices.clear();
  EXPECT_EQ(page.deviceLine(), "现在按快捷键，会用「USB 麦克风」录音。");
  page.becameActive();
  EXPECT_EQ(page.deviceLine(), "这台电脑上现在找不到能录音的设备。");
  // Losing the last device changes the line only; the user's switch stays on.
  EXPECT_TRUE(page.voiceEnabled());
}

TEST(VoicePageModelTest, AccessIsReadAgainAfterARequestAndOnComingBack) {
  VoicePage world;
  world.access = MicrophoneAccess::notDetermined;
  world.afterRequest = MicrophoneAccess::denied;
  // RecordingLauncher reports only the programs in this set as available, so without this entry
  // the settings button would find nothing to start.
  world.scratch.launcher.installed = {"pavucontrol"};
  VoicePageModel& page = world.page();
  ASSERT_EQ(page.microphoneRow().button->action, Action::requestAccess);
  page.press(Action::requestAccess);
  EXPECT_EQ(page.microphoneRow().text, "麦克风被拒绝了");
  page.press(Action::openSettings);
  EXPECT_EQ(world.scratch.launcher.launched, (std::vector<std::vector<std::string>>{{"pavucontrol", "--tab=4"}}));
  // Granted in the desktop's settings: shown once the program is active again.
  world.access = MicrophoneAccess::authorized;
  EXPECT_EQ(page.microphoneRow().text, "麦克风被拒绝了");
  page.becameActive();
  EXPECT_EQ(page.microphoneRow().text, "麦克风不用授权（Linux 不按应用授权）");
  EXPECT_FALSE(page.microphoneRow().button.has_value());
}

TEST(VoicePageModelTest, WithoutAnEngineTheModelIsReadFromDiskAndNotDownloaded) {
  VoicePage world;
  VoicePageModel& page = world.page();
  world.appear();
  EXPECT_EQ(page.modelRow().text, "还没下载");
  // With no engine to do the download, the press leaves the state at missing and only sets a
  // notice.
  page.press(Action::download);
  EXPECT_EQ(page.modelState(), VoiceModelState::missing());
  EXPECT_EQ(page.modelNotice(), std::string(VoicePageModel::needsEngineText));

  world.onDisk = true;  // downloaded by an engine meanwhile
  // Appearing again repeats the disk check. Finding the model also clears the notice left by the
  // earlier press.
  world.appear();
  EXPECT_EQ(page.modelRow().text, "模型已经在这台电脑上");
  EXPECT_FALSE(page.modelRow().button.has_value());
  EXPECT_FALSE(page.modelNotice().has_value());
}

TEST(VoicePageModelTest, DeveloperModeAddsTheModelIdentifierOnly) {
  VoicePage world;
  VoicePageModel& page = world.page();
  EXPECT_FALSE(page.modelIdentifier().has_value());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the rest of the caption may change freely.
  EXPECT_EQ(VoicePageModel::modelCaption().rfind("千问 3 语音识别，约 1.0 GB。", 0), 0U);
  // The page was built before this flip, so the identifier has to follow the live switch without
  // another appear().
  world.scratch.developerMode.setOn(true);
  EXPECT_EQ(page.modelIdentifier(), "mlx-community/Qwen3-ASR-0.6B-8bit");
}

}  // namespace
}  // namespace brevanto::settings
