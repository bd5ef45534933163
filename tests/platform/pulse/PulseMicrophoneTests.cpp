/*
 * Covers the audio input path in two parts: the resampler alone on a generated tone, then source
 * listing and microphone capture against a private PulseAudio server. The fixture starts that
 * server, which points PULSE_SERVER at itself, so the calls under test need no address. Where
 * pulseaudio is not installed the fixture's tests skip, while the resampler tests and the one
 * without a server still run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/pulse/MonoResampler.h"
#include "platform/pulse/PulseMicrophone.h"
#include "platform/pulse/PulseSources.h"
#include "tests/platform/pulse/PrivatePulseServer.h"

namespace brevanto::platform {
namespace {

using namespace std::chrono_literals;

TEST(MonoResampler, OutputRoomFollowsTheRateRatio) {
  // 4096 frames at 48 kHz make 1365.3 at 16 kHz; the room asked for is that rounded up to 1366
  // plus one spare. At equal rates the spare gives 4097.
  EXPECT_EQ(MonoResampler::outputCapacity(4096, 48000), 1367U);
  EXPECT_EQ(MonoResampler::outputCapacity(4096, 16000), 4097U);
  EXPECT_EQ(MonoResampler::make(0, 1), nullptr);
  EXPECT_EQ(MonoResampler::make(48000, 0), nullptr);
}

TEST(MonoResampler, StereoAt48kBecomesMonoAt16kWithTheSameTone) {
  std::unique_ptr<MonoResampler> resampler = MonoResampler::make(48000, 2);
  ASSERT_NE(resampler, nullptr);
  // One second of a 440 Hz tone on the left, silence on the right, in
  // buffers of 4096 frames.
  std::vector<float> out;
  std::vector<float> buffer;
  for (int frame = 0; frame < 48000; ++frame) {
    buffer.push_back(0.5F * static_cast<float>(std::sin(2 * M_PI * 440 * frame / 48000.0)));
    buffer.push_back(0.0F);
    // The buffer counts samples, two to a frame. 48000 frames fill 11 buffers of 4096 and leave
    // 2944 frames, which the second condition sends.
    if (buffer.size() == 2 * 4096 || frame == 47999) {
      ASSERT_TRUE(resampler->convert(buffer, out));
      buffer.clear();
    }
  }
  // Draws out what the resampler still holds, so the total can be held against 48000 / 3 = 16000.
  resampler->flush(out);
  EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 16.0);
  // Channels averaged: half the amplitude; the tone's period is 16000/440.
  double peak = 0;
  // The first and last 1000 samples are left out, so start and end effects cannot set the peak.
  for (std::size_t i = 1000; i < 15000; ++i) peak = std::max(peak, static_cast<double>(std::abs(out[i])));
  EXPECT_NEAR(peak, 0.25, 0.01);
  int crossings = 0;
  // A tone changes sign twice a period: 14000 samples are 0.875 s, or 385 periods, hence 770
  // crossings.
  for (std::size_t i = 1001; i < 15001; ++i) crossings += (out[i - 1] < 0) != (out[i] < 0) ? 1 : 0;
  EXPECT_NEAR(crossings, 2 * 440 * 14000 / 16000, 4);
}

class PulseServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here returns before the server is made, and the test body does not run.
    if (std::system("command -v pulseaudio > /dev/null") != 0) GTEST_SKIP() << "no pulseaudio";
    server = std::make_unique<pulsetest::PrivatePulseServer>();
    ASSERT_TRUE(server->ok()) << "the private PulseAudio server did not start";
  }
  std::unique_ptr<pulsetest::PrivatePulseServer> server;
};

TEST_F(PulseServerTest, SourcesListTheMicrophoneAndTheSinkMonitorWithTheDefault) {
  ASSERT_EQ(server->pactl("load-module module-pipe-source source_name=usbmic file=" +
                          (server->folder() / "usb.fifo").string() + " source_properties=device.bus=usb"),
            0);
  const std::optional<PulseSourceList> list = listPulseSources();
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->defaultSource, std::optional<std::string>("mic"));
  bool sawMic = false;
  bool sawMonitor = false;
  for (const PulseSource& source : list->sources) {
    if (source.name == "mic") {
      sawMic = true;
      EXPECT_EQ(source.description, "TestMic");
      EXPECT_EQ(source.channels, 2U);
      EXPECT_FALSE(source.isMonitor);
    }
    // PulseAudio names a sink's monitor after the sink, here the null sink "speakers".
    if (source.name == "speakers.monitor") sawMonitor = source.isMonitor;
    if (source.name == "usbmic") {
      EXPECT_EQ(source.bus, "usb");
    }
  }
  EXPECT_TRUE(sawMic);
  EXPECT_TRUE(sawMonitor);
}

TEST_F(PulseServerTest, TheStreamIsGranted16kMonoAndReportsADefaultChange) {
  std::atomic<std::size_t> samples{0};
  std::atomic<bool> changed{false};
  // The microphone's callbacks write to samples and changed, so both are declared before it and
  // outlive it.
  PulseMicrophone::Opened opened = PulseMicrophone::open(
      std::nullopt, [&](std::span<const float> data, PcmFormat) { samples += data.size(); }, [&] { changed = true; });
  ASSERT_EQ(opened.error, PulseMicrophone::OpenError::none);
  ASSERT_NE(opened.microphone, nullptr);
  EXPECT_EQ(opened.microphone->format().rate, 16000U);
  EXPECT_EQ(opened.microphone->format().channels, 1U);
  EXPECT_EQ(opened.microphone->sourceName(), "mic");
  EXPECT_FALSE(changed.load());
  ASSERT_EQ(server->pactl("set-default-source speakers.monitor"), 0);
  // The change is reported asynchronously, so this polls for up to 200 * 10 ms = 2 s.
  for (int i = 0; i < 200 && !changed; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(changed.load());
}

TEST_F(PulseServerTest, ANamedSourceThatIsGoneFallsBackToTheDefault) {
  PulseMicrophone::Opened opened = PulseMicrophone::open(
      std::string("no-such-source"), [](std::span<const float>, PcmFormat) {}, [] {});
  ASSERT_EQ(opened.error, PulseMicrophone::OpenError::none);
  // A refused name is not an open error; this flag is how the caller learns of the fallback.
  EXPECT_TRUE(opened.sourceRefused);
  EXPECT_EQ(opened.microphone->sourceName(), "mic");
}

TEST(PulseMicrophone, NoServerIsAnError) {
  // An address with no socket behind it keeps the test from reaching a real server.
  setenv("PULSE_SERVER", "unix:/nonexistent/brevanto-test-socket", 1);
  PulseMicrophone::Opened opened = PulseMicrophone::open(std::nullopt, nullptr, nullptr);
  unsetenv("PULSE_SERVER");
  EXPECT_EQ(opened.error, PulseMicrophone::OpenError::noServer);
  EXPECT_EQ(opened.microphone, nullptr);
}

}  // namespace
}  // namespace brevanto::platform
