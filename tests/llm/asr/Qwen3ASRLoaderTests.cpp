/*
 * Checks what Qwen3ASRModel::fromModelDirectory accepts, refuses and writes, using small model
 * folders made by a fixture and then damaged or rearranged. Where two layouts should give the same
 * model, the tests compare a fingerprint of encoder rows and logits. Others check that missing and
 * surplus tensors are told apart, and that a bad configuration or tokenizer gives its own error
 * type. When tokenizer.json is absent it is built from the vocabulary and merges, and the tests
 * follow where that file is written and that a failed load leaves none behind. The last test loads
 * in a child process, because a load that blocks could not be ended from within.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "llm/asr/model/Qwen3ASRModel.h"
#include "llm/runtime/SafeTensorsWriter.h"
#include "platform/SharedBytes.h"
#include "tests/llm/fixtures/SpeechModel.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

namespace fs = std::filesystem;
using fixtures::SpeechModelSpec;

// Pointing the tokenizer cache into the temporary directory keeps the copies out of any shared
// place and lets a test count them.
SpeechLoadOptions options(const fs::path& cache) {
  SpeechLoadOptions o;
  o.threads = 2;
  o.tokenizerCacheDirectory = cache;
  return o;
}

// The cache lies beside the model folder, not in it, so the folder's contents change only when the
// loader itself writes there.
std::unique_ptr<Qwen3ASRModel> load(const fs::path& folder) { return Qwen3ASRModel::fromModelDirectory(folder, options(folder.parent_path() / "cache")); }

// A tone of about 127 Hz (0.05 * 16000 / 2π), so the encoder gets a signal that varies, unlike a
// constant clip.
std::vector<float> oneSecond() {
  std::vector<float> samples(16000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  return samples;
}

// The encoder's rows and the logits of the spliced prompt: what a layout
// change must leave alone.
std::vector<float> fingerprint(Qwen3ASRModel& model) {
  const auto input = model.preprocessAudio(oneSecond());
  const auto rows = model.getAudioFeatures(input);
  const auto ids = model.buildPrompt(input.audioTokens, "", std::nullopt);
  auto cache = model.makeCache();
  // The audio goes in with the ids, so the logits depend on the encoder's rows as well as on the
  // text weights.
  auto logits = model.forward(ids, &input, cache);
  std::vector<float> out = rows.values();
  // Only the last position's logits are added. The result is the encoder's rows followed by one
  // value for each vocabulary entry, an order that a later test relies on.
  out.insert(out.end(), logits.data() + (logits.dim(0) - 1) * logits.dim(1), logits.data() + logits.size());
  return out;
}

// The loop stops at the first difference and names its index. A failed ASSERT leaves only this
// helper; the calling test goes on.
void expectNear(const std::vector<float>& a, const std::vector<float>& b, float tolerance) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tolerance) << "at " << i;
}

TEST(Qwen3ASRLoader, ThinkerLayoutLoadsAsThePlainOne) {
  testing::TempDir dir;
  SpeechModelSpec spec;
  fixtures::writeSpeechModel(dir.path() / "plain", spec);
  spec.thinkerLayout = true;
  fixtures::writeSpeechModel(dir.path() / "thinker", spec);
  auto plain = load(dir.path() / "plain");
  auto thinker = load(dir.path() / "thinker");
  // 16 is the fixture's size, not the default of 1024, so the nested configuration was really
  // read.
  EXPECT_EQ(thinker->audioTower().config().dModel, 16);
  expectNear(fingerprint(*plain), fingerprint(*thinker), 1e-6f);
}

TEST(Qwen3ASRLoader, VerifiesTheWeightsBothWays) {
  struct Case {
    // The name appears in failure messages, the spec describes the folder to write, and the kind
    // is the error the load must give.
    const char* name;
    SpeechModelSpec spec;
    ModelLoadError::Kind kind;
  };
  std::vector<Case> cases;
  {
    SpeechModelSpec s;
    s.dropTensor = "model.norm.weight";
    cases.push_back({"missing norm", s, ModelLoadError::Kind::missingTensor});
  }
  {
    SpeechModelSpec s;
    // A part of the audio tower is missing this time, so the check is shown to cover both halves
    // of the model.
    s.dropTensor = "audio_tower.conv2d2.bias";
    cases.push_back({"missing conv bias", s, ModelLoadError::Kind::missingTensor});
  }
  {
    SpeechModelSpec s;
    s.extraTensor = true;
    cases.push_back({"surplus", s, ModelLoadError::Kind::unexpectedTensor});
  }
  {
    SpeechModelSpec s;
    // Quantised tensors are taken for the text model only, so the extra ones stored for the audio
    // tower count as surplus.
    s.quantizedText = s.quantizedAudio = true;
    cases.push_back({"quantised audio tower", s, ModelLoadError::Kind::unexpectedTensor});
  }
  {
    SpeechModelSpec s;
    s.quantizedText = true;
    // Without the settings in config.json the text layers are built dense, and the stored
    // quantisation tensors have no place to go.
    s.quantizationBlock = false;
    cases.push_back({"quantised without settings", s, ModelLoadError::Kind::unexpectedTensor});
  }
  {
    SpeechModelSpec s;
    // An untied model needs its own output head. A tied one uses the embeddings, so the same
    // tensor may be absent there.
    s.tied = false;
    s.dropTensor = "lm_head.weight";
    cases.push_back({"untied without head", s, ModelLoadError::Kind::missingTensor});
  }
  for (const auto& c : cases) {
    testing::TempDir dir;
    fixtures::writeSpeechModel(dir.path() / "m", c.spec);
    try {
      load(dir.path() / "m");
      // ADD_FAILURE records the problem without throwing or returning, so the cases that follow
      // still run.
      ADD_FAILURE() << c.name << " loaded";
    } catch (const ModelLoadError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.what();
    }
  }
}

TEST(Qwen3ASRLoader, QuantisesOnlyWhatIsStoredQuantised) {
  testing::TempDir dir;
  SpeechModelSpec spec;
  spec.quantizedText = true;
  fixtures::writeSpeechModel(dir.path() / "q", spec);
  auto quantised = load(dir.path() / "q");
  spec.quantizedText = false;
  fixtures::writeSpeechModel(dir.path() / "dense", spec);
  auto dense = load(dir.path() / "dense");
  // 8-bit weights: the same model up to rounding, and fewer bytes a token.
  EXPECT_LT(quantised->textModel().weightBytesPerToken(), dense->textModel().weightBytesPerToken());
  // Rounding to 8 bits moves the values, hence a far wider tolerance than the 1e-6 used for two
  // layouts of the same weights.
  expectNear(fingerprint(*quantised), fingerprint(*dense), 0.15f);

  // Settings over an unquantised checkpoint load it unquantised.
  auto config = nlohmann::json::parse(platform::readTextFile(dir.path() / "dense" / "config.json"));
  config["quantization"] = {{"group_size", 16}, {"bits", 8}};
  std::ofstream(dir.path() / "dense" / "config.json") << config.dump();
  // The dense model was loaded before config.json was changed, so it still stands for the
  // unquantised size.
  EXPECT_EQ(load(dir.path() / "dense")->textModel().weightBytesPerToken(), dense->textModel().weightBytesPerToken());
}

TEST(Qwen3ASRLoader, TiedHeadIsDroppedAndTheLaterFileWins) {
  testing::TempDir dir;
  SpeechModelSpec spec;
  fixtures::writeSpeechModel(dir.path() / "m", spec);
  // The loaded model is a temporary that lives until the end of the statement, long enough for the
  // fingerprint to be copied out of it.
  const auto before = fingerprint(*load(dir.path() / "m"));
  SafeTensorsWriter stray;
  // A head of all ones would change each logit if it were used. The model is tied, so the tensor
  // is neither used nor reported as surplus, and the fingerprint must match with a tolerance of
  // zero.
  stray.addFloats("lm_head.weight", DType::float32, {spec.vocabulary, spec.hidden},
                  std::vector<float>(static_cast<std::size_t>(spec.vocabulary * spec.hidden), 1.0f));
  stray.write(dir.path() / "m" / "model-00000-head.safetensors");
  expectNear(fingerprint(*load(dir.path() / "m")), before, 0.0f);

  spec.secondFile = true;  // the final norm again, all 2: tied logits double
  fixtures::writeSpeechModel(dir.path() / "twice", spec);
  const auto doubled = fingerprint(*load(dir.path() / "twice"));
  // The fingerprint ends with one logit for each vocabulary entry, so what comes before that is
  // the encoder's rows. The final norm does not touch those, so the comparison starts after them
  // and takes each 997th logit.
  const std::size_t rows = before.size() - static_cast<std::size_t>(spec.vocabulary);
  for (std::size_t i = rows; i < before.size(); i += 997) EXPECT_NEAR(doubled[i], 2.0f * before[i], 1e-4f);
}

TEST(Qwen3ASRLoader, RefusesAConfigThatCannotBeLoaded) {
  testing::TempDir dir;
  SpeechModelSpec spec;
  spec.outputDim = 24;  // the tower's rows would not fit the decoder's embeddings
  fixtures::writeSpeechModel(dir.path() / "wide", spec);
  EXPECT_THROW(load(dir.path() / "wide"), SpeechModelLoadError);

  fixtures::writeSpeechModel(dir.path() / "typed", SpeechModelSpec{});
  auto config = nlohmann::json::parse(platform::readTextFile(dir.path() / "typed" / "config.json"));
  // A string where a number belongs. It is refused as a configuration error, the same type that
  // the missing file gives below.
  config["audio_config"]["num_mel_bins"] = "16";
  std::ofstream(dir.path() / "typed" / "config.json") << config.dump();
  EXPECT_THROW(load(dir.path() / "typed"), SpeechConfigError);

  fs::remove(dir.path() / "typed" / "config.json");
  EXPECT_THROW(load(dir.path() / "typed"), SpeechConfigError);
  fixtures::writeSpeechModel(dir.path() / "bare", SpeechModelSpec{});
  fs::remove(dir.path() / "bare" / "tokenizer.json");
  EXPECT_THROW(load(dir.path() / "bare"), TokenizerError);
}

TEST(Qwen3ASRLoader, SynthesisesTheTokenizerFromVocabularyAndMerges) {
  testing::TempDir dir;
  SpeechModelSpec spec;
  spec.tokenizerJSON = false;
  const fs::path folder = dir.path() / "m";
  fixtures::writeSpeechModel(folder, spec);
  // Holds a version line and an empty line, which must not become merges, and a merge with a quote
  // and a backslash, which must be escaped to give valid JSON.
  std::ofstream(folder / "merges.txt") << "#version: 0.2\n\na b\n\"q\\ r\n";
  // The entries are out of order, one has no "special" flag and one has a key that is not a
  // number. The result is sorted by id, takes the absent flag as false and leaves out x1.
  nlohmann::json decoder = {{"151645", {{"content", "<|im_end|>"}, {"special", true}}},
                            {"151643", {{"content", "<|endoftext|>"}}},
                            {"x1", {{"content", "skipped"}}}};
  std::ofstream(folder / "tokenizer_config.json") << nlohmann::json{{"added_tokens_decoder", decoder}}.dump();
  const std::string text = *Qwen3ASRModel::synthesizeTokenizerJSON(folder);
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["model"]["merges"], (nlohmann::json{"a b", "\"q\\ r"}));
  ASSERT_EQ(json["added_tokens"].size(), 2u);
  EXPECT_EQ(json["added_tokens"][0]["id"], 151643);
  EXPECT_EQ(json["added_tokens"][0]["special"], false);
  EXPECT_EQ(json["added_tokens"][1]["id"], 151645);
  EXPECT_EQ(json["model"]["vocab"]["language"], fixtures::languageWordId);
  EXPECT_EQ(json["pre_tokenizer"]["pretokenizers"][0]["pattern"]["Regex"].get<std::string>().substr(0, 10),
            "(?i:'s|'t|");
  // Without tokenizer_config.json there are no added tokens to list; the array is empty and the
  // call does not fail.
  fs::remove(folder / "tokenizer_config.json");
  EXPECT_EQ(nlohmann::json::parse(*Qwen3ASRModel::synthesizeTokenizerJSON(folder))["added_tokens"],
            nlohmann::json::array());
}

TEST(Qwen3ASRLoader, WritesTheSynthesisedTokenizerOnlyIntoAFolderOfItsOwn) {
  testing::TempDir dir;
  SpeechModelSpec spec;
  spec.tokenizerJSON = false;
  const fs::path own = dir.path() / "own";
  fixtures::writeSpeechModel(own, spec);
  // This path has the shape of a Hugging Face cache snapshot. It can be written to, but the loader
  // must still leave it alone and put its copy in the cache.
  const fs::path hub = dir.path() / "hub" / "models--mlx-community--Qwen3-ASR-0.6B-8bit" / "snapshots" / "abc";
  fixtures::writeSpeechModel(hub, spec);
  const fs::path locked = dir.path() / "locked";
  fixtures::writeSpeechModel(locked, spec);
  ::chmod(locked.c_str(), 0555);

  const fs::path cache = dir.path() / "cache";
  for (const auto& folder : {own, hub, locked}) {
    auto model = Qwen3ASRModel::fromModelDirectory(folder, options(cache));
    // The marker must become one id and not be split into ordinary pieces. This holds wherever the
    // tokenizer file was put.
    EXPECT_EQ(model->tokenizer().encode("<|audio_pad|>"), std::vector<std::int32_t>{151676});
  }
  EXPECT_TRUE(fs::exists(own / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(hub / "tokenizer.json"));
  EXPECT_FALSE(fs::exists(locked / "tokenizer.json"));
  std::size_t copies = 0;
  // Two copies are expected, for the snapshot and the read-only folder, so the two do not share or
  // overwrite one. Write permission is given back afterwards, since the temporary directory could
  // not be cleared without it.
  for (const auto& entry : fs::recursive_directory_iterator(cache)) copies += entry.path().filename() == "tokenizer.json";
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(copies, 2u);

  // A folder with tokenizer.json is never written to.
  const auto stamp = fs::last_write_time(own / "tokenizer.json");
  // Time and contents are both compared: a rewrite with the same bytes would show only in the
  // time.
  const std::string bytes = platform::readTextFile(own / "tokenizer.json");
  Qwen3ASRModel::fromModelDirectory(own, options(cache));
  EXPECT_EQ(fs::last_write_time(own / "tokenizer.json"), stamp);
  EXPECT_EQ(platform::readTextFile(own / "tokenizer.json"), bytes);
}

// A merge list written on another system (CRLF line ends, a control
// character) gives a tokenizer file that is valid JSON; one that does not
// load is never written, so mending the source mends the folder.
TEST(Qwen3ASRLoader, ATokenizerFromCrlfOrBrokenMergesIsEscapedAndNeverLeftHalfMade) {
  testing::TempDir dir;
  SpeechModelSpec spec;
  spec.tokenizerJSON = false;
  const fs::path folder = dir.path() / "m";
  fixtures::writeSpeechModel(folder, spec);
  auto vocab = nlohmann::json::parse(platform::readTextFile(folder / "vocab.json"));
  // A merge needs both its halves and their joined form in the vocabulary, so "a b" can be loaded
  // only with a, b and ab present.
  vocab["a"] = 95001;
  vocab["b"] = 95002;
  vocab["ab"] = 95003;
  std::ofstream(folder / "vocab.json") << vocab.dump();

  // Binary mode keeps the CRLF ends exactly as written. The second merge holds a control
  // character, a quote and a backslash.
  std::ofstream(folder / "merges.txt", std::ios::binary) << "#version: 0.2\r\na b\r\nc\x01 \"d\\\r\n";
  const std::string text = *Qwen3ASRModel::synthesizeTokenizerJSON(folder);
  // The carriage returns are gone while the control character is kept. That the text parses at all
  // shows that it was escaped.
  EXPECT_EQ(nlohmann::json::parse(text)["model"]["merges"], (nlohmann::json{"a b", "c\x01 \"d\\"}));
  EXPECT_THROW(load(folder), TokenizerError);  // the second merge is outside the vocabulary
  EXPECT_FALSE(fs::exists(folder / "tokenizer.json"));
  // A failed load must not leave its temporary file behind either.
  EXPECT_TRUE(std::none_of(fs::directory_iterator(folder), fs::directory_iterator(),
                           [](const auto& entry) { return entry.path().filename().string().starts_with(".tmp"); }));

  std::ofstream(folder / "merges.txt", std::ios::binary) << "#version: 0.2\r\na b\r\n";
  // With the source mended the merge applies: "ab" is the single id 95003, not 95001 and 95002.
  EXPECT_EQ(load(folder)->tokenizer().encode("ab"), std::vector<std::int32_t>{95003});
  EXPECT_EQ(nlohmann::json::parse(platform::readTextFile(folder / "tokenizer.json"))["model"]["merges"],
            nlohmann::json{"a b"});
  // This load finds the tokenizer.json written by the one before and must give the same id from
  // it.
  EXPECT_EQ(load(folder)->tokenizer().encode("ab"), std::vector<std::int32_t>{95003});
}

// Loading in a child with a deadline: a load that blocks on a file never
// comes back, so it cannot run in the test's own process.
enum class Outcome { loaded, failedOnASpecialFile, failedOtherwise, hung };
// The child reports through its exit code: 0 for loaded, 2 when the message speaks of a
// non-regular file, 1 for other exceptions. It leaves with _exit, so the test framework's exit
// handlers and the output buffers copied by fork do not run a second time.
Outcome loadWithin(const fs::path& folder, std::chrono::seconds deadline) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      load(folder);
      ::_exit(0);
    } catch (const std::exception& error) {
      ::_exit(std::string_view(error.what()).find("non-regular file") != std::string_view::npos ? 2 : 1);
    }
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    // WNOHANG returns at once while the child still runs, so the loop can watch the deadline
    // between naps of 20 ms.
    if (::waitpid(child, &status, WNOHANG) == child) {
      // A child ended by a signal, such as a crash, has no exit code to read and counts as a
      // different failure.
      if (!WIFEXITED(status)) return Outcome::failedOtherwise;
      switch (WEXITSTATUS(status)) {
        case 0: return Outcome::loaded;
        case 2: return Outcome::failedOnASpecialFile;
        default: return Outcome::failedOtherwise;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  // The child has been killed and waited for by now, so no zombie process and no blocked reader is
  // left behind.
  return Outcome::hung;
}

// A FIFO where the loader expects a file (a weight file, the files the
// tokenizer is made from) fails the load rather than waiting for a writer.
TEST(Qwen3ASRLoader, AFifoInTheModelFolderFailsTheLoadInsteadOfHangingIt) {
  const testing::TempDir dir;
  for (const char* name : {"extra.safetensors", "merges.txt", "vocab.json", "tokenizer_config.json"}) {
    SpeechModelSpec spec;
    // Without tokenizer.json the loader has to open the merges, the vocabulary and the tokenizer
    // configuration, which are three of the names tried here.
    spec.tokenizerJSON = false;
    const fs::path folder = dir.path() / name;
    fixtures::writeSpeechModel(folder, spec);
    // mkfifo fails when the name is taken, so a file the fixture wrote has to go first. Removing a
    // name that is not there is no error.
    fs::remove(folder / name);
    ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
    // The 30 s are only a ceiling for a load that hangs. Opening a FIFO for reading normally waits
    // for a writer, and none ever comes here.
    EXPECT_EQ(loadWithin(folder, std::chrono::seconds(30)), Outcome::failedOnASpecialFile) << name;
  }
}

}  // namespace
}  // namespace brevanto::llm
