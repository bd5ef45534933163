// brevanto-voice end to end, on audio made at test time with espeak-ng and
// sox (installed by scripts/bootstrap; the tests skip without them).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/voice/VoiceWAV.h"
#include "tests/llm/fixtures/SpeechModel.h"
#include "tests/support/TempDir.h"

namespace brevanto {
namespace {

// Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. Spaces, dollar signs and other shell
// characters stay literal.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct ToolRun {
  // Stays -1 when the command could not be started, a value that no expected exit status matches.
  int status = -1;
  std::string output;
  // Looks for the text anywhere in the output, so it may be part of a line or run over several
  // lines.
  bool contains(const std::string& line) const { return output.find(line) != std::string::npos; }
};

// Runs the command through the shell and collects both output streams in one string, so tests can
// match error messages as well. The redirection is added at the end and so covers the last command
// of a pipeline or list; callers pass a single command.
ToolRun runCommand(const std::string& command) {
  ToolRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // Called after reading to the end: closing earlier could kill a command that is still writing.
  // It also waits for the process and returns its status.
  const int status = ::pclose(pipe);
  // WEXITSTATUS has a meaning only after a normal exit; an end by signal is reported as -1.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// "command -v" is built into the shell and succeeds when the name can be run, so the tool itself
// is not started.
bool haveTool(const char* name) { return runCommand(std::string("command -v ") + name).status == 0; }

// Data that cannot be decoded as a clip gives an empty vector.
std::vector<float> samplesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return VoiceWAV::samples(bytes).value_or(std::vector<float>{});
}

// The test audio is made once and shared by all tests, because synthesis is slow, while each test
// gets its own data folder for the clip kept between runs. Tests must not change the shared clips;
// one that needs a damaged file writes it to its data folder.
class VoiceToolTest : public ::testing::Test {
 protected:
  // Missing tools leave ready false, and SetUp then skips the tests. A step that fails with the
  // tools present is recorded as a failure first, so broken audio does not pass as a plain skip.
  static void SetUpTestSuite() {
    if (!haveTool("espeak-ng") || !haveTool("sox")) return;
    audio = new testing::TempDir();
    const std::string d = audio->path().string() + "/";
    // The one format the tool accepts, 16 kHz mono with 16-bit samples. The synthesiser's own file
    // is converted to it before use.
    const std::string pcm = " -r 16000 -c 1 -b 16 -e signed-integer ";
    // The order matters: raw.wav is the source of speech.wav, which is the source of long.wav. The
    // -D option turns dithering off, so no noise is added to the generated clips. The lengths lie
    // on either side of limits tested below: 0.39 s is too short, 301 s is over five minutes and
    // 601 s is refused by file size.
    const std::vector<std::string> steps = {
        "espeak-ng -v cmn -w " + d + "raw.wav " + shellQuoted("今天下午三点开会，大家准时到"),
        "sox " + d + "raw.wav" + pcm + d + "speech.wav",
        // About 4.4 s of speech and a second of silence, repeated to 150 s.
        "sox " + d + "speech.wav " + d + "long.wav pad 0 1 repeat 40 trim 0 150",
        "sox -D -n" + pcm + d + "silence.wav trim 0 2",
        "sox -D -n" + pcm + d + "short.wav synth 0.39 sine 440",
        "sox -D -n" + pcm + d + "overlong.wav synth 301 sine 440 vol 0.1",
        "sox -D -n" + pcm + d + "huge.wav trim 0 601",
    };
    for (const std::string& step : steps) {
      const ToolRun made = runCommand(step);
      if (made.status != 0) {
        ADD_FAILURE() << step << ": " << made.output;
        return;
      }
    }
    ready = true;
  }
  // Also runs when no audio was made; deleting a null pointer does nothing.
  static void TearDownTestSuite() {
    delete audio;
    audio = nullptr;
  }

  void SetUp() override {
    // Skipping here keeps the test body from running, and with it clip(), which uses the audio
    // pointer without checking it.
    if (!ready) GTEST_SKIP() << "espeak-ng and sox make the test audio (scripts/bootstrap installs them)";
  }

  std::string clip(const char* name) const { return (audio->path() / name).string(); }
  // Where the tool keeps a failed recording below its data folder. The tests use its presence to
  // tell whether a retry is still possible.
  std::filesystem::path keptClip() const {
    return data.path() / "org.brevanto.inputmethod.Brevanto" / "pending-dictation.wav";
  }
  // One process of the tool, with its own data folder.
  ToolRun voice(const std::vector<std::string>& args) const {
    // The assignment in front of the command sets the variable for that one process. The tool path
    // is a string literal macro, joined to the space before it when compiled. Two calls in one
    // test share nothing but the data folder, as two separate starts of the program would.
    std::string command = "XDG_DATA_HOME=" + shellQuoted(data.path().string()) + " " BREVANTO_VOICE_TOOL_PATH;
    for (const std::string& arg : args) command += " " + shellQuoted(arg);
    return runCommand(command);
  }

  static inline testing::TempDir* audio = nullptr;
  static inline bool ready = false;
  testing::TempDir data;
};

TEST_F(VoiceToolTest, AFailedDictationIsRetriedByASecondProcess) {
  const ToolRun failed = voice({"run", clip("speech.wav"), "--cloud", "fail:offline", "--hotword", "Xcode"});
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_TRUE(failed.contains("event id=1 stage=failed error=offline canRetry=true")) << failed.output;
  EXPECT_TRUE(failed.contains("failed id=1 reason=offline chunksDone=0/1 retryable=true")) << failed.output;
  ASSERT_TRUE(std::filesystem::exists(keptClip()));
  struct stat info {};
  ASSERT_EQ(::stat(keptClip().c_str(), &info), 0);
  // The mask drops the file-type bits. The recording is private speech, so only its owner may read
  // or write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(samplesOf(keptClip()), samplesOf(clip("speech.wav"))) << "the kept clip is the recording";

  // No clip is named: the audio has to come from the file the first process kept. The new process
  // reports it under id 1 and with no chunks done, so the recognition starts over.
  const ToolRun retried = voice({"retry", "--cloud", "今天下午三点开会大家准时到", "--polish", "今天下午三点开会，大家准时到。"});
  EXPECT_EQ(retried.status, 0) << retried.output;
  EXPECT_TRUE(retried.contains("pendingRetry restored from disk ms=")) << retried.output;
  EXPECT_TRUE(retried.contains("retry id=1 chunks=1 alreadyDone=0")) << retried.output;
  EXPECT_TRUE(retried.contains(
      "event id=1 stage=inserted transcript=\"今天下午三点开会大家准时到\" text=\"今天下午三点开会，大家准时到。\""))
      << retried.output;
  // Success uses the kept clip up, so a second retry has nothing to work on and ends with status
  // 1.
  EXPECT_FALSE(std::filesystem::exists(keptClip()));
  EXPECT_EQ(voice({"retry", "--cloud", "x"}).status, 1) << "nothing kept any more";
}

TEST_F(VoiceToolTest, HostedFailureFallsBackToTheLocalScript) {
  // The hosted failure moves the clip to the local script. The text given to --polish must not
  // appear: the inserted text equals the local transcript and no polishing stage is reported.
  const ToolRun run = voice({"run", clip("speech.wav"), "--cloud", "fail:http503", "--local", "今天下午三点开会", "--polish",
                         "不会用到"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.contains("fallback id=1 reason=backendFailed(http503)")) << run.output;
  EXPECT_TRUE(run.contains("stage=inserted transcript=\"今天下午三点开会\" text=\"今天下午三点开会\"")) << run.output;
  EXPECT_FALSE(run.contains("stage=polishing"));
}

TEST_F(VoiceToolTest, ALongClipIsCutInItsPausesAndAFailedChunkIsKept) {
  const ToolRun chunks = voice({"chunks", clip("long.wav")});
  ASSERT_EQ(chunks.status, 0) << chunks.output;
  // 150 s at 16000 frames a second is 2400000 frames.
  EXPECT_TRUE(chunks.contains("clip frames=2400000 ms=150000 chunks=3")) << chunks.output;
  const std::vector<float> samples = samplesOf(clip("long.wav"));
  std::istringstream lines(chunks.output);
  std::size_t previous = 0;
  for (std::string line; std::getline(lines, line);) {
    std::size_t index = 0;
    std::size_t start = 0;
    std::size_t end = 0;
    // Lines that do not describe a chunk give fewer than three values. The last chunk ends with
    // the clip and not at a cut, so the pause checks do not apply to it.
    if (std::sscanf(line.c_str(), "chunk %zu start=%zu end=%zu", &index, &start, &end) != 3 || end == samples.size()) {
      continue;
    }
    // A cut has to fall between 50 and 60 s after the previous one, with the whole silent window
    // inside that span. Half the window is 1600 frames, so the permitted lengths run from 801600
    // to 958400 frames.
    EXPECT_GE(end - previous, 50u * 16000 + 1600) << line;
    EXPECT_LE(end - previous, 60u * 16000 - 1600) << line;
    // The cut is the middle of a silent fifth of a second.
    for (std::size_t i = end - 1600; i < end + 1600; ++i) ASSERT_EQ(samples[i], 0.0F) << line << " at " << i;
    // The next chunk is measured from this cut, not from the start of the clip.
    previous = end;
  }
  // Shows that at least one cut was checked; if the line format changed, the loop would skip every
  // line and pass without testing anything.
  EXPECT_GT(previous, 0u);

  // The bars separate one answer for each chunk. The second fails, yet two of three are done, so
  // the third was still recognised after the failure and only one chunk is left to retry.
  const ToolRun run = voice({"run", clip("long.wav"), "--cloud", "甲|fail:quotaExhausted|丙"});
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(run.contains("chunked id=1 chunks=3 already=0 ms=150000")) << run.output;
  EXPECT_TRUE(run.contains("reason=quotaExhausted chunksDone=2/3 retryable=true")) << run.output;
  EXPECT_TRUE(std::filesystem::exists(keptClip()));
  const ToolRun discarded = voice({"discard"});
  EXPECT_TRUE(discarded.contains("pendingRetry released reason=")) << discarded.output;
  EXPECT_FALSE(std::filesystem::exists(keptClip()));
}

TEST_F(VoiceToolTest, SilenceMisfiresAndBadFiles) {
  // A blank recognition counts as a cancelled dictation, with status 3, and not as a failure, so
  // no clip is kept for a retry.
  const ToolRun silent = voice({"run", clip("silence.wav"), "--cloud", " "});
  EXPECT_EQ(silent.status, 3) << silent.output;
  EXPECT_TRUE(silent.contains("event id=1 stage=cancelled emptyRecognition=true")) << silent.output;
  EXPECT_FALSE(std::filesystem::exists(keptClip()));

  const ToolRun shortClip = voice({"run", clip("short.wav"), "--cloud", "x"});
  EXPECT_EQ(shortClip.status, 3) << shortClip.output;
  EXPECT_TRUE(shortClip.contains("misfire id=1 ms=390 heldMs=390")) << shortClip.output;
  // The hold time is separate from the clip length: the speech clip lasts seconds, but --held 0.3
  // reports 300 ms. In the run above without the option, both values were 390.
  const ToolRun held = voice({"run", clip("speech.wav"), "--cloud", "x", "--held", "0.3"});
  EXPECT_TRUE(held.contains("heldMs=300")) << held.output;
  // A clip over five minutes reaches the session, which refuses it and keeps nothing.
  const ToolRun overlong = voice({"run", clip("overlong.wav"), "--cloud", "x"});
  EXPECT_TRUE(overlong.contains("tooLong id=1 ms=301000")) << overlong.output;
  EXPECT_FALSE(std::filesystem::exists(keptClip()));
  // Unlike the clip before it, this one is refused as a bad file, with status 2. At 32000 bytes a
  // second, 601 s come to more than 19 MB.
  const ToolRun huge = voice({"run", clip("huge.wav"), "--cloud", "x"});
  EXPECT_EQ(huge.status, 2) << huge.output;
  EXPECT_TRUE(huge.contains("file larger than")) << huge.output;

  // A truncated file is refused with a clear message.
  std::ifstream in(clip("speech.wav"), std::ios::binary);
  // One byte short of the 44-byte header, the longest file that still cannot hold a complete one.
  std::string head(43, '\0');
  in.read(head.data(), 43);
  const std::filesystem::path truncated = data.write("truncated.wav", head);
  const ToolRun bad = voice({"run", truncated.string(), "--cloud", "x"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.contains("is not 16 kHz mono 16-bit PCM WAV with a 44-byte header")) << bad.output;
  EXPECT_EQ(voice({"run", (data.path() / "missing.wav").string()}).status, 2);
}

// A folder laid out as the real checkpoint (sections in "thinker_config",
// "thinker." names with the original kernel layout, 8-bit decoder layers,
// an untied head, vocab.json and merges.txt for the tokenizer) with a
// planted model: the speech clip decodes to the planted text.
TEST_F(VoiceToolTest, TranscribesWithAModelFolder) {
  llm::fixtures::SpeechModelSpec spec;
  spec.chain = llm::fixtures::niHaoChain();
  spec.thinkerLayout = true;
  spec.quantizedText = true;
  // Without this file at the start, its presence after the run shows that the tool wrote it from
  // vocab.json and merges.txt.
  spec.tokenizerJSON = false;
  const std::filesystem::path model = data.path() / "Qwen3-ASR-0.6B-8bit";
  llm::fixtures::writeSpeechModel(model, spec);
  const ToolRun run = voice({"transcribe", clip("speech.wav"), "--model", model.string(), "--hotword", "开会",
                             "--threads", "2"});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(run.contains("text: 你好\nlanguage: Chinese\nSTTOutput:\n  text: 你好\n  language: Chinese\n")) << run.output;
  EXPECT_TRUE(run.contains("  generation_tokens: 4\n")) << run.output;
  EXPECT_TRUE(run.contains(" GB")) << run.output;
  EXPECT_TRUE(std::filesystem::exists(model / "tokenizer.json"));

  // A folder that cannot be loaded is a failure while running, status 1. Leaving out --model,
  // tested last, is a usage error, status 2.
  std::filesystem::remove(model / "config.json");
  const ToolRun broken = voice({"transcribe", clip("speech.wav"), "--model", model.string()});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.contains("the model did not load")) << broken.output;
  EXPECT_EQ(voice({"transcribe", clip("speech.wav")}).status, 2);
}

TEST_F(VoiceToolTest, ValidateAcceptsAndRejects) {
  // The spaces around the answer are trimmed before it is accepted, so the output holds the bare
  // text.
  const ToolRun accepted = voice({"validate", "--transcript", "发一下不对先别发", "--answer", " 先别发。 "});
  EXPECT_EQ(accepted.status, 0);
  EXPECT_EQ(accepted.output, "accepted: 先别发。\n");
  // The message gives the answer's length and then the permitted range. For a transcript of ten
  // characters the range is 4 to 20, so an answer of three is one too short.
  const ToolRun rejected = voice({"validate", "--transcript", "一二三四五六七八九十", "--answer", "一二三"});
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.output, "rejected: lengthOutOfBand(3,4...20)\n");
  EXPECT_EQ(voice({"validate", "--answer", "x"}).status, 2);
}

}  // namespace
}  // namespace brevanto
