#pragma once

// A PulseAudio server of the test's own: its runtime folder and socket in a
// temporary folder (never the machine's), a null sink, and a virtual
// microphone ("mic", 48 kHz stereo, fed from a FIFO) that is the default
// source. The server exits by itself when idle for a while and is stopped
// when the object goes; this process's clients reach it through
// PULSE_SERVER. speak() makes an utterance with espeak-ng and feeds it to
// the microphone in real time.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>


namespace brevanto::pulsetest {

inline int run(const std::string& command) { return std::system(command.c_str()); }

inline std::vector<std::int16_t> readPcm(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

class PrivatePulseServer {
 public:
  static constexpr int feedRate = 48000;
  static constexpr int feedChannels = 2;

  // Check ok() before use: false when the server would not start.
  PrivatePulseServer() {
    const std::filesystem::path root = dir_.path();
    std::filesystem::create_directories(root / "runtime");
    socket_ = (root / "native").string();
    fifo_ = (root / "mic.fifo").string();
    std::ofstream script(root / "server.pa");
    script << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_ << "\n"
           << "load-module module-null-sink sink_name=speakers\n"
           << "load-module module-pipe-source source_name=mic file=" << fifo_ << " format=s16le rate=" << feedRate
           << " channels=" << feedChannels << " source_properties=device.description=TestMic\n"
           << "set-default-source mic\n";
    script.close();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
      setenv("PULSE_RUNTIME_PATH", (root / "runtime").c_str(), 1);
      setenv("PULSE_STATE_PATH", (root / "runtime").c_str(), 1);
      setenv("HOME", root.c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string file = (root / "server.pa").string();
      execlp("pulseaudio", "pulseaudio", "--daemonize=no", "--exit-idle-time=20", "--use-pid-file=no",
             "--disallow-module-loading=no", "--log-target=stderr", "-n", "-F", file.c_str(), nullptr);
      _exit(127);
    }
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    for (int i = 0; i < 200 && !ok(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~PrivatePulseServer() {
    if (feeder_.joinable()) feeder_.join();
    unsetenv("PULSE_SERVER");
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PrivatePulseServer(const PrivatePulseServer&) = delete;
  PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

  bool ok() const { return std::filesystem::exists(socket_) && std::filesystem::exists(fifo_); }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // pactl against this server.
  int pactl(const std::string& arguments) const {
    return run("PULSE_SERVER=unix:" + socket_ + " pactl " + arguments + " > /dev/null 2>&1");
  }

  // The utterance as 16 kHz mono (the reference) and as the 48 kHz stereo
  // the microphone gets; false when espeak-ng or sox is missing.
  bool makeUtterance(const std::string& text) {
    const std::filesystem::path root = dir_.path();
    const std::string wav = (root / "say.wav").string();
    if (run("espeak-ng -v cmn -w " + wav + " '" + text + "' > /dev/null 2>&1") != 0) return false;
    if (run("sox " + wav + " -r 48000 -c 2 -b 16 -e signed-integer -t raw " + (root / "feed.raw").string()) != 0) {
      return false;
    }
    if (run("sox " + wav + " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + (root / "ref.raw").string()) != 0) {
      return false;
    }
    reference_ = readPcm(root / "ref.raw");
    feed_ = readPcm(root / "feed.raw");
    return !reference_.empty();
  }
  const std::vector<std::int16_t>& reference() const { return reference_; }
  // Seconds of sound fed.
  double feedSeconds() const { return static_cast<double>(feed_.size()) / feedChannels / feedRate; }

  // Writes silence, the utterance and silence into the microphone at the
  // pace of real time, on a thread of its own; wait() ends it.
  void speak(std::chrono::milliseconds leadIn = std::chrono::milliseconds(300),
             std::chrono::milliseconds tail = std::chrono::milliseconds(300)) {
    feeder_ = std::thread([this, leadIn, tail] {
      const int fd = open(fifo_.c_str(), O_WRONLY);
      if (fd < 0) return;
      std::vector<std::int16_t> all(static_cast<std::size_t>(leadIn.count() * feedRate / 1000 * feedChannels), 0);
      all.insert(all.end(), feed_.begin(), feed_.end());
      all.resize(all.size() + static_cast<std::size_t>(tail.count() * feedRate / 1000 * feedChannels), 0);
      const std::size_t step = feedRate / 50 * feedChannels;  // 20 ms
      auto next = std::chrono::steady_clock::now();
      for (std::size_t at = 0; at < all.size(); at += step) {
        const std::size_t n = std::min(step, all.size() - at);
        if (write(fd, all.data() + at, n * 2) < 0) break;
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
      }
      close(fd);
    });
  }
  void wait() {
    if (feeder_.joinable()) feeder_.join();
  }

 private:
  // A private folder, removed with everything in it when the server goes.
  struct Folder {
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "brevanto-pulse-XXXXXX").string();
      if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path path_;
  };
  Folder dir_;
  std::string socket_;
  std::string fifo_;
  pid_t pid_ = -1;
  std::vector<std::int16_t> reference_;
  std::vector<std::int16_t> feed_;
  std::thread feeder_;
};

// The best normalised cross-correlation of `reference` within `signal`
// over every lag, and the lag.
inline std::pair<double, std::size_t> bestCorrelation(const std::vector<float>& signal,
                                                      const std::vector<std::int16_t>& reference) {
  double refEnergy = 0;
  for (const std::int16_t r : reference) refEnergy += static_cast<double>(r) * r;
  double best = 0;
  std::size_t bestLag = 0;
  if (signal.size() < reference.size() || refEnergy == 0) return {0, 0};
  for (std::size_t lag = 0; lag + reference.size() <= signal.size(); lag += 2) {
    double dot = 0;
    double energy = 0;
    for (std::size_t i = 0; i < reference.size(); i += 4) {
      const double s = signal[lag + i];
      dot += s * reference[i];
      energy += s * s;
    }
    if (energy == 0) continue;
    const double score = dot / std::sqrt(energy * refEnergy / 4);
    if (score > best) {
      best = score;
      bestLag = lag;
    }
  }
  return {best, bestLag};
}

}  // namespace brevanto::pulsetest
