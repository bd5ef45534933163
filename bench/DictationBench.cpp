// Dictation from the key to the text, with a private PulseAudio server and
// the loopback fake of the hosted service:
// - BM_PressToRecording: a press of Ctrl+Shift+Space until the microphone
//   records (target under 100 ms with a warm server);
// - BM_StopToInserted: the stop press of a 10 s clip until the text reaches
//   the inserter, through the hosted transcription and polish of an
//   instant fake service (target under 300 ms);
// - BM_RecorderCpuShare: the process's CPU time while it records, as a
//   share of one core (target under 2 %).
// Each reports skipped without pulseaudio. Name the processor and the load
// (`uptime`) with the figures.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/voice/VoiceWiring.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "tests/platform/pulse/PrivatePulseServer.h"
#include "tools/fakeendpoint/FakeHostedService.h"

namespace brevanto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A field that takes every text at once.
class InstantInserter final : public VoiceTextInsertion {
 public:
  // Replies before it returns, with the same element each time, so finding the target adds next to
  // nothing to the measured path.
  void prepare(std::function<void(VoiceInsertTarget)> reply) override {
    VoiceInsertTarget target;
    target.element = element;
    reply(target);
  }
  void insert(std::string, platform::AccessibleElementRef, std::function<void(VoiceInsertOutcome)> reply) override {
    // The time is taken before the reply, so what the service does afterwards is not counted. Zero
    // stands for "nothing inserted yet", which is what BM_StopToInserted polls for.
    insertedAt.store(Clock::now().time_since_epoch().count());
    reply({VoiceInsertOutcome::Kind::wrote, VoiceInsertOutcome::Route::accessibility});
  }
  platform::AccessibleElementRef element;
  std::atomic<Clock::rep> insertedAt{0};
};

class SilentBadge final : public VoiceHintBadge {
 public:
  void show(const std::string&, const Rect&) override {}
  void flash(const std::string&, const Rect&, std::chrono::milliseconds) override {}
  void hide() override {}
};

// A recorder whose every clip is `seconds` long, for the stop path alone.
class ClipRecorder final : public VoiceRecorder {
 public:
  // Uses 16000 samples for each second, so a 10 s clip is 160000 samples of one constant level.
  explicit ClipRecorder(int seconds) : samples_(static_cast<std::size_t>(seconds) * 16000, 0.05F) {}
  void start(bool) override { recording_ = true; }
  VoiceClip stop() override {
    recording_ = false;
    // `samples_` is kept, so every stop yields the full clip however short the recording was.
    return VoiceClip(samples_);
  }
  std::vector<float> teardown() override {
    recording_ = false;
    return {};
  }
  bool isRecording() const override { return recording_; }
  std::optional<VoiceInputDevice> activeInput() const override { return std::nullopt; }

 private:
  std::vector<float> samples_;
  bool recording_ = false;
};

// Answers as an empty text field with a default selection and no frame, parent or children, which
// gives the inserter an element to name as its target.
struct FocusedField final : platform::AccessibleElement {
  std::string identity() override { return "field"; }
  std::optional<std::int32_t> processId() override { return 1; }
  std::optional<std::string> role() override { return "text"; }
  std::optional<std::string> roleDescription() override { return std::nullopt; }
  std::optional<std::string> name() override { return std::nullopt; }
  std::optional<std::string> description() override { return std::nullopt; }
  std::optional<std::string> text() override { return ""; }
  std::optional<std::int64_t> characterCount() override { return 0; }
  std::optional<std::string> textInRange(platform::TextRange) override { return std::nullopt; }
  std::optional<platform::TextRange> selectedRange() override { return platform::TextRange{}; }
  std::optional<std::string> selectedText() override { return ""; }
  bool setSelectedText(std::string_view) override { return true; }
  std::optional<platform::ScreenRect> frame() override { return std::nullopt; }
  std::optional<platform::ScreenRect> boundsForRange(platform::TextRange) override { return std::nullopt; }
  std::shared_ptr<AccessibleElement> parent() override { return nullptr; }
  std::vector<std::shared_ptr<AccessibleElement>> children() override { return {}; }
};

// Drives the loop on the calling thread until `done` holds or the patience runs out, and returns
// in either case. The sleep between rounds means a condition may be noticed some 200 microseconds
// late.
void pump(runtime::MainLoop& loop, const std::function<bool()>& done, std::chrono::seconds patience = 10s) {
  const auto limit = Clock::now() + patience;
  while (!done() && Clock::now() < limit) {
    loop.runUntilIdle();
    std::this_thread::sleep_for(200us);
  }
}

// Goes straight to the hot key dispatch, with no real keyboard event. Callers send the press and
// then the release, as one stroke.
void key(bool release) {
  GlobalHotKey::dispatch(VoiceInputService::hotKeySym, VoiceInputService::hotKeyModifiers, release);
}

// The limits are set high so that the fake service stays up through all iterations of a run.
fakeendpoint::FakeHostedOptions serviceOptions() {
  fakeendpoint::FakeHostedOptions options;
  options.server.maxRequests = 100000;
  options.server.lifetime = std::chrono::seconds(600);
  return options;
}

// Member order matters: `service` and `loop` are declared before `wiring`, so they are ready when
// the constructor body uses them, and the wiring is destroyed first, while its loop still exists.
// No speech model is set, so no local transcriber is made.
struct Rig {
  explicit Rig(std::shared_ptr<VoiceRecorder> recorder, bool signedIn) {
    inserter->element = std::make_shared<FocusedField>();
    VoiceWiring::Sources sources;
    // An empty credential means signed out, in which case VoiceWiring builds no polisher.
    const std::string credential = signedIn ? service.signInDirectly("bench@example.com", "bench", "Bench") : "";
    sources.credential = [credential] { return credential; };
    sources.hostedBaseURL = [url = service.baseURL()] { return url; };
    sources.transport = std::make_shared<remote::CurlChatTransport>();
    sources.service.badge = std::make_shared<SilentBadge>();
    sources.service.recorder = std::move(recorder);
    sources.service.inserter = inserter;
    wiring = std::make_unique<VoiceWiring>(std::move(sources), loop);
  }
  fakeendpoint::FakeHostedService service{serviceOptions()};
  runtime::MainLoop loop;
  std::shared_ptr<InstantInserter> inserter = std::make_shared<InstantInserter>();
  std::unique_ptr<VoiceWiring> wiring;
};

void BM_PressToRecording(benchmark::State& state) {
  pulsetest::PrivatePulseServer server;
  if (!server.ok()) {
    state.SkipWithError("no PulseAudio server (skipped)");
    return;
  }
  // Declared before the recorder and the rig, and after the server, so teardown runs from the rig
  // back to the server.
  runtime::MainLoop recorderLoop;
  auto recorder = std::make_shared<PulseVoiceRecorder>(recorderLoop);
  Rig rig(recorder, false);
  for (auto _ : state) {
    const auto start = Clock::now();
    key(false);
    key(true);
    pump(rig.loop, [&] { return recorder->isRecording(); });
    // The manual time ends here, so the cleanup and the pause below are not part of the figure.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Esc drops the recording; the next press starts afresh.
    GlobalHotKey::dispatch(VoiceInputService::escapeKeySym, 0, false);
    // Both conditions must hold before the next stroke: while a turn is live, the same keys would
    // stop it instead of starting a new one.
    pump(rig.loop, [&] { return rig.wiring->service().chainIdle() && !rig.wiring->service().sessionTurnLive(); });
    // Spaces the presses at least 1.3 s apart: if 200 ms have passed since the press, it sleeps
    // another 1100 ms. A negative rest returns at once.
    std::this_thread::sleep_for(1300ms - (Clock::now() - start));
  }
}
BENCHMARK(BM_PressToRecording)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_StopToInserted(benchmark::State& state) {
  Rig rig(std::make_shared<ClipRecorder>(10), true);
  for (auto _ : state) {
    state.PauseTiming();
    key(false);
    key(true);
    // The turn must be live before the second stroke, or that stroke would not be a stop.
    pump(rig.loop, [&] { return rig.wiring->service().sessionTurnLive(); });
    // Cleared before the stop press; the timestamp of the previous iteration would otherwise end
    // the wait below at once.
    rig.inserter->insertedAt = 0;
    std::this_thread::sleep_for(500ms);
    state.ResumeTiming();
    const auto start = Clock::now();
    key(false);
    key(true);
    pump(rig.loop, [&] { return rig.inserter->insertedAt.load() != 0; });
    // Rebuilt from the ticks stored in insert(), so the figure leaves out the delay until pump()
    // notices the insertion.
    const Clock::time_point inserted{Clock::duration(rig.inserter->insertedAt.load())};
    state.SetIterationTime(std::chrono::duration<double>(inserted - start).count());
    state.PauseTiming();
    // Lets the turn finish, so that the first stroke of the next iteration starts a new one.
    pump(rig.loop, [&] { return !rig.wiring->service().sessionTurnLive(); });
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StopToInserted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Adds user and system time over all threads of the process: 1 s of user time and 250000
// microseconds of system time give 1.25.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_RecorderCpuShare(benchmark::State& state) {
  pulsetest::PrivatePulseServer server;
  if (!server.ok()) {
    state.SkipWithError("no PulseAudio server (skipped)");
    return;
  }
  // The output's monitor delivers sound for as long as it is recorded.
  server.pactl("set-default-source speakers.monitor");
  runtime::MainLoop loop;
  PulseVoiceRecorder recorder(loop);
  double share = 0;
  for (auto _ : state) {
    recorder.start(false);
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = Clock::now();
    // This thread sleeps while the recorder works, so it adds almost nothing to the CPU time
    // measured.
    std::this_thread::sleep_for(3s);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
    const VoiceClip clip = recorder.stop();
    benchmark::DoNotOptimize(clip.frameCount());
    // Overwritten in each iteration, so the counter shows the last one. For example, 0.03 s of CPU
    // time over 3 s is a share of 0.01, reported as 1 percent.
    share = cpu / wall;
  }
  state.counters["cpu_percent_of_one_core"] = share * 100;
}
BENCHMARK(BM_RecorderCpuShare)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace brevanto
