/*
 * Covers the recording side of voice input, from choosing a device and wording errors to capturing
 * real audio. The first tests call pure functions with tables of cases. The RecorderOnAServer
 * tests run the PulseAudio recorder against a private server, play a spoken sentence into it and
 * compare the clip with the reference. Interruptions arrive through the main loop, so those tests
 * have to run it before checking the result.
 */
#include <gtest/gtest.h>

#include "app/voice/VoiceErrorText.h"
#include "app/voice/VoiceRecorder.h"
#include "tests/platform/pulse/PrivatePulseServer.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using Transport = VoiceInputTransport;

// The source name is derived from the id, so devices with different ids also differ in source.
VoiceInputDevice device(std::uint32_t id, Transport transport, bool isDefault, std::string name = "Mic") {
  return VoiceInputDevice{id, std::move(name), transport, isDefault, "source" + std::to_string(id)};
}

// With the preference on, the order is wired external, wireless external, the default, then the
// first listed. The third row lists the wired device last and still gets 3, so the rank decides,
// not the position. With it off, an external device does not displace the default.
TEST(VoiceInputDevices, ThePreferencePicksAWiredExternalMicrophoneFirst) {
  const auto builtIn = device(1, Transport::other, true);
  const auto bluetooth = device(2, Transport::externalWireless, false);
  const auto usb = device(3, Transport::externalWired, false);
  struct Case {
    const char* name;
    std::vector<VoiceInputDevice> devices;
    bool prefer;
    std::optional<std::uint32_t> chosen;
  };
  const Case cases[] = {
      {"wireless chosen over the built-in default", {builtIn, bluetooth}, true, 2},
      {"preference off: the default", {builtIn, bluetooth}, false, 1},
      {"wired before wireless, whatever the order", {bluetooth, builtIn, usb}, true, 3},
      {"no default: the first listed", {device(4, Transport::other, false), device(5, Transport::other, false)}, true, 4},
      {"no devices", {}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<VoiceInputDevice> chosen = VoiceInputDevices::resolve(c.devices, c.prefer);
    EXPECT_EQ(chosen ? std::optional<std::uint32_t>(chosen->id) : std::nullopt, c.chosen) << c.name;
  }
}

// Monitor sources carry what the speakers play, so they are left out: four sources give three
// devices. The bus sets the transport, with usb wired, bluetooth wireless and pci other, and the
// default is found by comparing source names. A source without a description gets a placeholder
// name.
TEST(VoiceInputDevices, SourcesBecomeDevicesWithoutMonitorsAndWithTheUnnamedText) {
  platform::PulseSourceList list;
  list.defaultSource = "alsa_input.pci";
  list.sources = {{1, "alsa_output.pci.monitor", "Monitor of Speakers", "pci", true, 2},
                  {2, "alsa_input.pci", "Built-in Audio", "pci", false, 2},
                  {3, "alsa_input.usb", "", "usb", false, 1},
                  {4, "bluez_input", "Headset", "bluetooth", false, 1}};
  const std::vector<VoiceInputDevice> devices = VoiceInputDevices::fromSources(list);
  ASSERT_EQ(devices.size(), 3U);
  EXPECT_EQ(devices[0], (VoiceInputDevice{2, "Built-in Audio", Transport::other, true, "alsa_input.pci"}));
  EXPECT_EQ(devices[1].name, "未命名的输入设备");
  EXPECT_EQ(devices[1].transport, Transport::externalWired);
  EXPECT_EQ(devices[2].transport, Transport::externalWireless);
  EXPECT_FALSE(devices[2].isSystemDefault);
}

// The payload takes part in equality, so a change in download progress or failure reason makes a
// different state.
TEST(VoiceModelState, EqualWhenCaseAndPayloadAgree) {
  EXPECT_EQ(VoiceModelState::downloading(0.5), VoiceModelState::downloading(0.5));
  EXPECT_NE(VoiceModelState::downloading(0.5), VoiceModelState::downloading(0.6));
  EXPECT_NE(VoiceModelState::missing(), VoiceModelState::ready());
  EXPECT_NE(VoiceModelState::failed("a"), VoiceModelState::failed("b"));
}

// An empty text means there is nothing to show, as for no error, a clip that is too short or a
// cancellation. An unknown code falls back to the general message, and developer mode appends the
// code in brackets.
TEST(VoiceErrorText, EachErrorHasItsText) {
  struct Case {
    std::optional<VoiceError> error;
    bool developer;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, false, ""},
      {VoiceError::tooShort(), false, ""},
      {VoiceError::cancelled(), false, ""},
      {VoiceError::tooLong(), false, "说得太长了，一次最多 5 分钟"},
      {VoiceError::quotaExhausted(), false, "这个月的语音额度用完了"},
      {VoiceError::backendFailed("missing_credential"), false, "还没登录，去「设置 › 账号」登录一下"},
      {VoiceError::backendFailed("unauthorized"), false, "这台电脑的登录失效了，去「设置 › 账号」重新登录"},
      {VoiceError::backendFailed("device_revoked"), false, "这台电脑的登录失效了，去「设置 › 账号」重新登录"},
      {VoiceError::backendFailed("account_blocked"), false, "这个账号已停用，联系我们"},
      {VoiceError::backendFailed("noInputDevice"), false, "没找到可用的麦克风"},
      {VoiceError::backendFailed("engineStart"), false, "打不开麦克风，检查一下输入设备"},
      {VoiceError::backendFailed("noLocalWeights"), false, "还没有本地语音模型，去「设置 › 语音」下载一个"},
      {VoiceError::backendFailed("emptyRecognitionChunk"), false, "部分语音未识别"},
      {VoiceError::backendFailed("timeout"), false, "识别失败，稍后再试"},
      {VoiceError::backendFailed("timeout"), true, "识别失败，稍后再试（timeout）"},
      // Codes are compared whole: another letter case is another code.
      {VoiceError::backendFailed("Device_Revoked"), false, "识别失败，稍后再试"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VoiceErrorText::message(c.error, c.developer), c.text) << (c.error ? c.error->description() : "none");
  }
}

TEST(VoiceErrorText, TheDeviceSuffixKeeps24CharactersAndCutsLongerNames) {
  EXPECT_EQ(VoiceErrorText::suffix(std::nullopt), "");
  EXPECT_EQ(VoiceErrorText::suffix(device(1, Transport::other, true)), "");
  // 24 characters but 72 bytes in UTF-8, so a limit counted in bytes would cut it. Surrounding
  // blanks are trimmed before counting.
  const std::string name24 = "一二三四五六七八九十一二三四五六七八九十一二三四";
  EXPECT_EQ(VoiceErrorText::suffix(device(2, Transport::externalWired, false, "  " + name24 + "\n")),
            "（" + name24 + "）");
  // This name has 30 characters. The first 23, A to W, are kept and the ellipsis is the 24th.
  EXPECT_EQ(VoiceErrorText::suffix(device(3, Transport::externalWired, false, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234")),
            "（ABCDEFGHIJKLMNOPQRSTUVW…）");
}

// 302 seconds go in, 4,832,000 frames, and 300 seconds stay, 4,800,000 frames. At two bytes a
// frame plus a 44-byte header, the WAV has 9,600,044 bytes.
TEST(VoiceCapture, FiveMinutesAreKeptAndLaterAudioIsDropped) {
  VoiceCapture capture;
  const std::vector<float> second(16000, 0.1F);
  for (int i = 0; i < 302; ++i) capture.absorb(second, platform::PcmFormat{16000, 1});
  const VoiceClip clip = VoiceAudio::clip(capture.take());
  EXPECT_EQ(clip.frameCount(), 4'800'000U);
  EXPECT_EQ(clip.duration(), 300'000ms);
  EXPECT_EQ(clip.wav().size(), 9'600'044U);
  EXPECT_EQ(VoiceAudio::clip(std::vector<float>(8000)).duration(), 500ms);
  // 15 frames last 0.94 ms. Durations are cut to whole milliseconds, not rounded, so the result is
  // 0.
  EXPECT_EQ(VoiceAudio::clip(std::vector<float>(15)).duration(), 0ms);
}

class RecorderOnAServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine without these tools skips the tests, while a server that fails to start on a
    // machine that has them is a real failure.
    if (std::system("command -v pulseaudio espeak-ng sox > /dev/null") != 0) GTEST_SKIP() << "no pulseaudio";
    server = std::make_unique<pulsetest::PrivatePulseServer>();
    ASSERT_TRUE(server->ok()) << "the private PulseAudio server did not start";
  }
  runtime::MainLoop loop;
  std::unique_ptr<pulsetest::PrivatePulseServer> server;
};

TEST_F(RecorderOnAServer, A48kStereoUtteranceArrivesAs16kMonoWithItsContent) {
  ASSERT_TRUE(server->makeUtterance("你好，测试一下"));
  PulseVoiceRecorder recorder(loop);
  recorder.start(true);
  ASSERT_TRUE(recorder.isRecording());
  recorder.start(true);  // a second start does nothing
  ASSERT_TRUE(recorder.activeInput().has_value());
  EXPECT_EQ(recorder.activeInput()->name, "TestMic");
  const auto started = std::chrono::steady_clock::now();
  server->speak();
  server->wait();
  // The last audio may still be in the server's buffers when playback ends, and stopping at once
  // could cut the end of the sentence.
  std::this_thread::sleep_for(200ms);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const VoiceClip clip = recorder.stop();
  EXPECT_FALSE(recorder.isRecording());
  // Every fed sample once: at least the utterance, and never more sound
  // than the recording's wall-clock time (plus the server's buffering). A
  // loaded machine may deliver late, so no lower bound is put on the time.
  EXPECT_LE(static_cast<double>(clip.frameCount()) / 16000.0, seconds + 0.35);
  EXPECT_GE(clip.frameCount(), server->reference().size());
  const std::vector<float> samples(clip.samples().begin(), clip.samples().end());
  // Slides the reference along the recording and returns the best match with its offset in
  // samples. A clip of the right length but with wrong content would fail on the score.
  const auto [score, lag] = pulsetest::bestCorrelation(samples, server->reference());
  EXPECT_GT(score, 0.9) << "lag " << lag;
  // The utterance comes after the 0.3 s lead-in.
  EXPECT_NEAR(static_cast<double>(lag) / 16000.0, 0.3, 0.25);
}

TEST_F(RecorderOnAServer, ADefaultSourceChangeMidRecordingInterruptsTheTurn) {
  PulseVoiceRecorder recorder(loop);
  int interruptions = 0;
  recorder.onInterrupted = [&] {
    ++interruptions;
    // The owner stops the recorder from inside its callback, so the recorder has to cope with
    // stop() while it is still reporting the interruption.
    recorder.stop();
  };
  recorder.start(false);
  ASSERT_TRUE(recorder.isRecording());
  ASSERT_EQ(server->pactl("set-default-source speakers.monitor"), 0);
  ASSERT_TRUE(loop.runUntil([&] { return interruptions > 0; }, 5s));
  EXPECT_FALSE(recorder.isRecording());
}

TEST_F(RecorderOnAServer, AnUnloadedMicrophoneInterruptsTheTurn) {
  PulseVoiceRecorder recorder(loop);
  bool interrupted = false;
  recorder.onInterrupted = [&] { interrupted = true; };
  recorder.start(false);
  ASSERT_EQ(server->pactl("unload-module module-pipe-source"), 0);
  // The notice is delivered on the loop; without running it the callback would not fire.
  ASSERT_TRUE(loop.runUntil([&] { return interrupted; }, 5s));
  // Without the owner stopping it, the recorder ends the recording itself.
  EXPECT_FALSE(recorder.isRecording());
}

TEST(PulseVoiceRecorder, NoServerIsNoInputDevice) {
  // Set before the recorder is created, so that its connection attempt goes to a socket that does
  // not exist.
  setenv("PULSE_SERVER", "unix:/nonexistent/brevanto-test-socket", 1);
  runtime::MainLoop loop;
  PulseVoiceRecorder recorder(loop, [] { return std::vector<VoiceInputDevice>{}; });
  try {
    recorder.start(true);
    // ADD_FAILURE does not leave the test, so the variable is still removed below and does not
    // reach later tests.
    ADD_FAILURE() << "started without a server";
  } catch (const VoiceError& error) {
    EXPECT_EQ(error.reason(), "noInputDevice");
  }
  unsetenv("PULSE_SERVER");
  EXPECT_FALSE(recorder.isRecording());
  // After a failed start, stop() is still allowed and gives an empty clip.
  EXPECT_EQ(recorder.stop().frameCount(), 0U);
}

}  // namespace
}  // namespace brevanto
