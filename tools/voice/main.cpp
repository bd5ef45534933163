// brevanto-voice: runs the dictation core on a WAV file with scripted
// transcribers and polisher, and prints the session's events and log lines.
//
//   brevanto-voice run CLIP.wav [options]   one dictation of the clip
//   brevanto-voice retry [options]          retries the kept clip (a failed
//                                           run leaves it on disk)
//   brevanto-voice discard                  throws the kept clip away
//   brevanto-voice validate --transcript T --answer A
//   brevanto-voice chunks CLIP.wav          where the clip would be cut
//   brevanto-voice transcribe CLIP.wav --model DIR
//                                           recognises the clip on this
//                                           machine with a speech model folder

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/voice/PendingVoiceStore.h"
#include "core/voice/PrivateFile.h"
#include "core/voice/VoicePolishValidator.h"
#include "core/voice/VoiceSession.h"
#include "core/voice/VoiceWAV.h"
#include "llm/asr/LocalVoiceTranscriber.h"
#include "llm/asr/VoiceASRPrompt.h"
#include "llm/asr/model/Qwen3ASRModel.h"
#include "platform/BundleIdentifier.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {
namespace {

// Printed whole by --help on standard output, and by usageError on standard error after the
// one-line reason. The texts and exit statuses promised here are fixed by code further down: the
// script format by Script, scripted and errorNamed, the statuses by runTurn and the other
// commands. A change there needs the matching change here.
constexpr std::string_view kUsage =
    "usage: brevanto-voice run CLIP.wav [--cloud SCRIPT] [--local SCRIPT] [--polish SCRIPT]\n"
    "                          [--hotword WORD]... [--context TEXT] [--held SECONDS]\n"
    "       brevanto-voice retry [--cloud SCRIPT] [--local SCRIPT] [--polish SCRIPT]\n"
    "                          [--hotword WORD]... [--context TEXT]\n"
    "       brevanto-voice discard\n"
    "       brevanto-voice validate --transcript TEXT --answer TEXT\n"
    "       brevanto-voice chunks CLIP.wav\n"
    "       brevanto-voice transcribe CLIP.wav --model DIR [--hotword WORD]... [--context TEXT]\n"
    "                          [--threads N]\n"
    "\n"
    "CLIP.wav is 16 kHz mono 16-bit PCM with a 44-byte header. A SCRIPT gives\n"
    "the answers for chunks 0, 1, 2 ... separated by '|' (for --polish: for\n"
    "the first, second ... call, as the chunks' polish calls arrive); later\n"
    "ones get the last answer. An answer is a text, fail:REASON (offline, quotaExhausted,\n"
    "cancelled, noPermission, tooShort, tooLong, or any other word for\n"
    "backendFailed(WORD)), or, for the polisher only, hang (no answer within\n"
    "the time limit). Without --cloud or --local that transcriber is absent.\n"
    "The kept clip lies in $XDG_DATA_HOME/" "org.brevanto.inputmethod.Brevanto" "/pending-dictation.wav.\n"
    "transcribe loads the Qwen3-ASR model folder DIR (config.json, safetensors,\n"
    "tokenizer.json or vocab.json and merges.txt) and prints the text, the\n"
    "language and the generation's summary.\n"
    "Exit status: 0 text inserted (or validated, or transcribed), 1 failed (or\n"
    "rejected, or the model did not load),\n"
    "3 cancelled, 2 usage or file error.\n";

// Being noreturn, it lets callers use an optional right after their check without an else branch.
// It leaves through std::exit, so destructors of the callers' local objects don't run.
[[noreturn]] void usageError(std::string_view message) {
  std::cerr << "brevanto-voice: " << message << "\n" << kUsage;
  std::exit(2);
}

// Matches the whole word and its case. Anything unlisted becomes the backend's failure reason:
// "fail:timeout" ends as backendFailed("timeout"), and a bare "fail:" as backendFailed with an
// empty reason.
VoiceError errorNamed(std::string_view reason) {
  if (reason == "offline") return VoiceError::offline();
  if (reason == "quotaExhausted") return VoiceError::quotaExhausted();
  if (reason == "cancelled") return VoiceError::cancelled();
  if (reason == "noPermission") return VoiceError::noPermission();
  if (reason == "tooShort") return VoiceError::tooShort();
  if (reason == "tooLong") return VoiceError::tooLong();
  return VoiceError::backendFailed(std::string(reason));
}

// The answers of one script, by chunk index.
class Script {
 public:
  // Splits at each bar and keeps empty pieces: "a||b" gives "a", "" and "b", and a trailing bar
  // adds an empty last answer. Even an empty text yields one empty answer, so answers_ is never
  // empty, which answer() depends on.
  explicit Script(std::string_view text) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t bar = text.find('|', start);
      answers_.emplace_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
  }
  // Past the end the last answer repeats: with three answers, index 7 reads answers_[2]. The
  // subtraction would wrap around for an empty list, which the constructor rules out.
  const std::string& answer(std::size_t index) const { return answers_[std::min(index, answers_.size() - 1)]; }

 private:
  std::vector<std::string> answers_;
};

// Throws the scripted failure, or gives the scripted text.
std::string scripted(const std::string& answer) {
  // The five characters dropped are "fail:". The prefix counts only at the very start, so a text
  // with "fail:" further in is returned as an ordinary answer.
  if (answer.starts_with("fail:")) throw errorNamed(std::string_view(answer).substr(5));
  return answer;
}

// Which chunk of the clip a request carries: the session cuts the same clip
// the same way, so equal samples name the chunk.
class ChunkIndex {
 public:
  explicit ChunkIndex(const VoiceClip& clip) : chunks_(clip.chunks()) {}
  // Compares lengths first, which also keeps std::equal from reading past the end of the shorter
  // piece, then compares the samples exactly. When two chunks hold the same samples, the lower
  // index is returned.
  std::size_t of(const VoiceClip& piece) const {
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      const auto a = chunks_[i].samples();
      const auto b = piece.samples();
      if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin())) return i;
    }
    // A piece that equals no chunk gets the script's first answer.
    return 0;
  }

 private:
  std::vector<VoiceClip> chunks_;
};

// Picks its answer by what the request carries and not by a call counter, so chunks may arrive in
// any order, or again, and still get their own answer. It changes no member while transcribing and
// doesn't look at the stop token.
class ScriptedTranscriber : public VoiceTranscriber {
 public:
  ScriptedTranscriber(LLMBackendID backend, Script script, std::shared_ptr<const ChunkIndex> index)
      : backend_(backend), script_(std::move(script)), index_(std::move(index)) {}
  LLMBackendID id() const override { return backend_; }
  std::string transcribe(const VoiceRequest& request, std::stop_token) override {
    return scripted(script_.answer(index_->of(request.clip)));
  }

 private:
  LLMBackendID backend_;
  Script script_;
  // Shared by the cloud and the local transcriber of a turn, so both number the chunks alike and
  // the clip is cut for them once.
  std::shared_ptr<const ChunkIndex> index_;
};

// Polishes the pieces in order of arrival; the script is indexed by how many
// calls came before.
class ScriptedPolisher : public VoicePolisher {
 public:
  explicit ScriptedPolisher(Script script) : script_(std::move(script)) {}
  // Unlike the transcriber, this one counts calls, so which piece gets which answer depends on the
  // order in which calls reach the lock.
  std::string polish(const VoicePolishRequest&, std::stop_token stop) override {
    std::size_t call = 0;
    {
      // The lock covers only the counter. Were it held through the sleep below, one hanging call
      // would block every other polish call.
      std::lock_guard lock(mutex_);
      call = calls_++;
    }
    const std::string& answer = script_.answer(call);
    // Only the exact word hangs. The sleep takes the stop token, so a caller that gives up can end
    // it early; once it returns, the call ends as cancelled and never yields a text.
    if (answer == "hang") {
      runtime::SteadyClock::shared().sleepFor(std::chrono::hours(1), stop);
      throw VoiceError::cancelled();
    }
    return scripted(answer);
  }

 private:
  Script script_;
  std::mutex mutex_;
  std::size_t calls_ = 0;
};

// Log lines go to standard output beside the events.
class PrintSink : public platform::LogSink {
 public:
  void write(const platform::LogRecord& record) override {
    // Keeps the print and its flush together when several threads log at once.
    std::lock_guard lock(mutex_);
    std::printf("log %s [%s] %s\n", std::string(platform::logLevelName(record.level)).c_str(),
                record.category.c_str(), record.message.c_str());
    // Flushing each line, as printEvent does too, keeps the output current when standard output is
    // a pipe or a file.
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// One set of options serves every command; a command reads the ones it needs and ignores the rest.
// The optionals tell an option that was not given from one given as an empty text.
struct Options {
  std::vector<std::string> positional;
  std::optional<std::string> cloud;
  std::optional<std::string> local;
  std::optional<std::string> polish;
  std::vector<std::string> hotwords;
  std::string context;
  std::optional<double> heldSeconds;
  std::optional<std::string> transcript;
  std::optional<std::string> answer;
  std::optional<std::string> model;
  std::optional<int> threads;
};

// Parsing starts at index from, which main sets to 2 to skip the program name and the command. A
// repeated option keeps its last value, except --hotword, which collects them all.
Options parseOptions(int argc, char** argv, int from) {
  Options options;
  for (int i = from; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Advances the loop's own index, so the value is not parsed again as an argument. It takes the
    // next word whatever it looks like: "--context --held" sets the context to "--held".
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    if (arg == "--cloud") {
      options.cloud = value();
    } else if (arg == "--local") {
      options.local = value();
    } else if (arg == "--polish") {
      options.polish = value();
    } else if (arg == "--hotword") {
      options.hotwords.push_back(value());
    } else if (arg == "--context") {
      options.context = value();
    } else if (arg == "--held") {
      const std::optional<double> seconds = platform::parseDouble(value());
      if (!seconds || *seconds < 0) usageError("--held needs a number of seconds");
      options.heldSeconds = seconds;
    } else if (arg == "--transcript") {
      options.transcript = value();
    } else if (arg == "--answer") {
      options.answer = value();
    } else if (arg == "--model") {
      options.model = value();
    } else if (arg == "--threads") {
      const auto threads = platform::parseDouble(value());
      // The range is tested before the cast, so a huge number is turned away without being
      // converted to int. The last test catches fractions: 2.5 casts to 2, which differs, and is
      // refused.
      if (!threads || *threads < 1 || *threads > 256 || *threads != static_cast<int>(*threads)) {
        usageError("--threads takes a whole number from 1 to 256");
      }
      options.threads = static_cast<int>(*threads);
    } else if (arg.starts_with("--")) {
      // Only a double dash marks an option; a word such as "-x" falls through to the positional
      // arguments.
      usageError("unknown option " + std::string(arg));
    } else {
      options.positional.emplace_back(arg);
    }
  }
  return options;
}

// A clip file may be longer than the longest dictation, so that the
// session's own refusal of an over-long clip can be shown; still bounded
// (ten minutes of audio) so a stray large file is not read whole.
constexpr std::size_t maxClipFileBytes = 44 + 600 * 16000 * 2;

// Gives back a clip or ends the program with status 2, so callers need no error path of their own.
VoiceClip readClip(const std::string& path) {
  std::optional<std::vector<std::uint8_t>> bytes;
  try {
    // Two kinds of failure come out of this: an exception, reported with its own message, and an
    // empty optional, reported below as a missing file.
    bytes = PrivateFile::read(path, maxClipFileBytes);
  } catch (const std::exception& error) {
    usageError("cannot read " + path + ": " + error.what());
  }
  if (!bytes) usageError("no such file: " + path);
  std::optional<std::vector<float>> samples = VoiceWAV::samples(*bytes);
  if (!samples) usageError(path + " is not 16 kHz mono 16-bit PCM WAV with a 44-byte header");
  return VoiceClip(std::move(*samples));
}

// Escapes line breaks, quotes and backslashes, so a text of several lines stays within its one
// event line. The text a"b prints as "a\"b"; other characters, tabs among them, pass unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out + "\"";
}

// Fields that are absent and flags that are false are left out, so a line shows only what the
// event carries.
void printEvent(const VoiceSessionEvent& event) {
  std::string line = "event id=" + std::to_string(event.requestID) + " stage=" + std::string(rawValue(event.stage));
  if (event.transcript) line += " transcript=" + quoted(*event.transcript);
  if (event.text) line += " text=" + quoted(*event.text);
  if (event.error) line += " error=" + event.error->description();
  if (event.canRetry) line += " canRetry=true";
  if (event.emptyRecognition) line += " emptyRecognition=true";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// run, retry and discard all take the store from here. That shared place on disk is what lets a
// later retry find the clip an earlier run left.
PendingVoiceStore keptClipStore() {
  return PendingVoiceStore(PendingVoiceStore::applicationSupportDefault(platform::kBundleIdentifier));
}

// One turn from start to its end event; the exit status of its ending.
int runTurn(const Options& options, const std::optional<VoiceClip>& clip) {
  const PendingVoiceStore store = keptClipStore();
  // The clip the scripts are indexed over: the one given, or the kept one.
  const std::optional<VoiceClip> indexed = clip ? clip : store.load();
  // With neither a given nor a kept clip, the index is built over an empty one; a retry in that
  // state returns before any turn starts.
  auto index = std::make_shared<const ChunkIndex>(indexed.value_or(VoiceClip()));

  VoiceSession::Configuration config;
  // Without its option each of these members keeps its default, which is how a missing transcriber
  // or polisher is put to the session.
  if (options.cloud) config.cloud = std::make_shared<ScriptedTranscriber>(LLMBackendID::hosted, Script(*options.cloud), index);
  if (options.local) config.local = std::make_shared<ScriptedTranscriber>(LLMBackendID::mlx, Script(*options.local), index);
  if (options.polish) config.polisher = std::make_shared<ScriptedPolisher>(Script(*options.polish));
  config.pendingStore = store;
  VoiceSession session(std::move(config));

  runtime::MainLoop loop;
  std::optional<VoiceSessionEvent> end;
  std::uint64_t turn = 0;
  // Subscribed before the turn begins, so its first events are not missed. The listener refers to
  // loop, end and turn, which are declared earlier and so outlive the stream.
  runtime::EventStream<VoiceSessionEvent> stream = session.subscribe();
  stream.listen(loop, [&](VoiceSessionEvent event) {
    printEvent(event);
    const bool ends = event.stage == VoiceStage::inserted || event.stage == VoiceStage::cancelled ||
                      event.stage == VoiceStage::failed;
    // Every event is printed, but only an ending that carries this turn's number counts, so turn
    // must be set before the loop below runs.
    if (ends && event.requestID == turn) end = event;
  });

  if (clip) {
    turn = session.beginListening();
    std::optional<runtime::Clock::Duration> heldFor;
    if (options.heldSeconds) {
      // Goes through a duration of double seconds so that fractions survive: 1.5 becomes one and a
      // half seconds in the clock's own unit. Without --held the session gets no held time at all.
      heldFor = std::chrono::duration_cast<runtime::Clock::Duration>(std::chrono::duration<double>(*options.heldSeconds));
    }
    session.finishListening(*clip, options.hotwords, options.context, heldFor);
  } else {
    // Asked before retrying, since without a kept clip there would be no turn to wait for.
    if (!session.hasPendingRetry()) {
      std::cerr << "brevanto-voice: no kept clip at " << store.fileURL().string() << "\n";
      return 1;
    }
    turn = 1;  // a fresh session numbers its first turn 1
    session.retry(options.hotwords, options.context);
  }
  // A turn without a transcriber answer waits for its scripts only; the
  // patience guards against a script that never ends.
  loop.runUntil([&] { return end.has_value(); }, std::chrono::minutes(2));
  if (!end) {
    std::cerr << "brevanto-voice: the turn did not end\n";
    return 2;
  }
  if (session.hasPendingRetry()) std::printf("kept clip: %s\n", store.fileURL().c_str());
  // The listener stores only the three ending stages, so the default case stands for cancelled.
  switch (end->stage) {
    case VoiceStage::inserted: return 0;
    case VoiceStage::failed: return 1;
    default: return 3;
  }
}

int chunksCommand(const Options& options) {
  if (options.positional.size() != 1) usageError("chunks needs one CLIP.wav");
  const VoiceClip clip = readClip(options.positional[0]);
  const std::vector<VoiceClip> chunks = clip.chunks();
  std::printf("clip frames=%zu ms=%lld chunks=%zu\n", clip.frameCount(),
              static_cast<long long>(clip.duration().count()), chunks.size());
  // The positions are not read from the chunks but summed from their lengths, each chunk starting
  // where the previous one ended. Chunks of 480000 and 160000 frames would print as 0 to 480000
  // and 480000 to 640000.
  std::size_t start = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const std::size_t end = start + chunks[i].frameCount();
    std::printf("chunk %zu start=%zu end=%zu ms=%lld\n", i, start, end,
                static_cast<long long>(chunks[i].duration().count()));
    start = end;
  }
  return 0;
}

int validateCommand(const Options& options) {
  // Tests whether the options were given, not whether they hold text, so an empty answer still
  // reaches the validator.
  if (!options.transcript || !options.answer) usageError("validate needs --transcript and --answer");
  // The answer goes first and the transcript second, the reverse of the order in the usage text.
  const VoicePolishGateOutcome outcome = VoicePolishValidator().evaluate(*options.answer, *options.transcript);
  if (outcome.isAccepted()) {
    std::printf("accepted: %s\n", outcome.acceptedText.c_str());
    return 0;
  }
  std::printf("rejected: %s\n", VoicePolishValidator::describe(*outcome.rejection).c_str());
  return 1;
}

// The clip through the speech model, as the local transcriber runs it.
int transcribeCommand(const Options& options) {
  if (options.positional.size() != 1) usageError("transcribe needs one CLIP.wav");
  if (!options.model) usageError("transcribe needs --model DIR");
  const VoiceClip clip = readClip(options.positional[0]);
  llm::SpeechLoadOptions load;
  // Without --threads the loader's own default stands.
  if (options.threads) load.threads = *options.threads;
  std::unique_ptr<llm::Qwen3ASRModel> model;
  // A model that fails to load gives status 1, while a bad clip or option has already ended the
  // program with 2.
  try {
    model = llm::Qwen3ASRModel::fromModelDirectory(*options.model, load);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "brevanto-voice: the model did not load: %s\n", error.what());
    return 1;
  }
  // The clip goes in whole; it isn't cut by chunks() as the chunks command does.
  const VoiceRequest request(0, clip, options.hotwords, options.context);
  const std::string context = llm::VoiceASRPrompt::context(request.hotwords, request.precedingContext);
  const auto samples = clip.samples();
  // The token limit follows from the sample count at 16000 samples a second, so it depends on the
  // clip's length. The repetition penalty is taken from LocalVoiceTranscriber so that the two stay
  // the same.
  const llm::STTOutput output = model->generate(
      samples, llm::VoiceASRPrompt::maxTokens(static_cast<std::int64_t>(samples.size()), 16000), 0.0f, context,
      std::nullopt, 1200.0f, 1.0f, llm::LocalVoiceTranscriber::repetitionPenalty, 32);
  std::printf("text: %s\nlanguage: %s\n%s\n", output.text.c_str(), output.language.value_or("").c_str(),
              output.description().c_str());
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) usageError("no command");
  const std::string_view command = argv[1];
  if (command == "--help" || command == "-h") {
    std::cout << kUsage;
    return 0;
  }
  // Options are parsed before the command is looked at, so a bad option is reported even when the
  // command is unknown too. Help is recognised only in place of the command; after one, "--help"
  // is an unknown option.
  const Options options = parseOptions(argc, argv, 2);
  if (command == "validate") return validateCommand(options);
  if (command == "chunks") return chunksCommand(options);
  if (command == "transcribe") return transcribeCommand(options);
  if (command == "run" || command == "retry" || command == "discard") {
    // Installed before a session is built, so that what the session logs from its construction on
    // is printed. The three commands returned above don't install it.
    platform::setLogSink(std::make_shared<PrintSink>());
    if (command == "discard") {
      VoiceSession::Configuration config;
      config.pendingStore = keptClipStore();
      // Discarding needs no transcriber or polisher, only the store, so a temporary session
      // lasting for this one statement is enough.
      VoiceSession(std::move(config)).discardPendingRetry();
      return 0;
    }
    if (command == "run") {
      if (options.positional.size() != 1) usageError("run needs one CLIP.wav");
      return runTurn(options, readClip(options.positional[0]));
    }
    if (!options.positional.empty()) usageError("retry takes no file");
    return runTurn(options, std::nullopt);
  }
  // Doesn't return, so the function needs no return statement after it.
  usageError("unknown command " + std::string(command));
}

}  // namespace
}  // namespace brevanto

int main(int argc, char** argv) { return brevanto::main(argc, argv); }
