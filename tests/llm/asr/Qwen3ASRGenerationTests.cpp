/*
 * Runs Qwen3ASRModel from audio to text on a small model whose weights are planted so that each
 * token leads to a chosen next one. That makes the output exact: the tests can state the text,
 * language, token counts and segments they expect. Around the generation tests, others pin the
 * pieces it is built from, namely the prompt text, the prefill slices, the repetition penalty and
 * the parsing of the language header. The remaining ones cover configured language names and the
 * text form of the result records.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "llm/asr/model/Qwen3ASRModel.h"
#include "tests/llm/fixtures/SpeechModel.h"
#include "tests/support/TempDir.h"

namespace brevanto::llm {
namespace {

using fixtures::SpeechModelSpec;

// Each pair in the chain names a token and the one that follows it. The prompt ends in a line
// feed, so the pair that starts with lineFeedId picks the first generated token. The name keeps
// two models apart in one temporary directory.
std::unique_ptr<Qwen3ASRModel> plantedModel(const testing::TempDir& dir, std::vector<std::pair<std::int32_t, std::int32_t>> chain,
                                            const char* name = "planted") {
  SpeechModelSpec spec;
  spec.chain = std::move(chain);
  fixtures::writeSpeechModel(dir.path() / name, spec);
  SpeechLoadOptions options;
  options.threads = 2;
  return Qwen3ASRModel::fromModelDirectory(dir.path() / name, options);
}

// The level is constant because the planted output does not depend on the sound; only the length
// matters to these tests.
std::vector<float> seconds(double s) { return std::vector<float>(static_cast<std::size_t>(s * 16000), 0.05f); }

TEST(Qwen3ASRGeneration, PlantedChainTranscribesNiHaoInChinese) {
  testing::TempDir dir;
  auto model = plantedModel(dir, fixtures::niHaoChain());
  const STTOutput out = model->generate(seconds(1.0), 76, 0.0f, "你好\n提示词", std::nullopt, 1200, 1, 1.1f, 32);
  EXPECT_EQ(out.text, "你好");
  EXPECT_EQ(out.language, "Chinese");
  EXPECT_EQ(out.generationTokens, 4);  // "language", " Chinese", "<asr_text>", "你好"; the stop id is not kept
  ASSERT_TRUE(out.segments);
  ASSERT_EQ(out.segments->size(), 1u);
  EXPECT_EQ((*out.segments)[0], (STTSegment{"你好", 0.0, 1.0, "Chinese"}));
  EXPECT_EQ(out.totalTokens, out.promptTokens + 4);
  // The slices that were really run must match what the static rule gives for this prompt length.
  EXPECT_EQ(model->lastPrefillSlices(), Qwen3ASRModel::prefillSlices(out.promptTokens));
  EXPECT_NE(out.description().find("  language: Chinese\n"), std::string::npos);

  // With a budget of 1 only the word "language" is produced. Without the <asr_text> marker it is
  // no header, so it stays as text and the language falls back to English.
  const auto one = model->generateSingleChunk(seconds(1.0), 1, 0.0f, "", std::nullopt, 1.1f, 32);
  EXPECT_EQ(one.generationTokens, 1);
  EXPECT_EQ(one.text, "language");
  EXPECT_EQ(one.language, "English");
}

TEST(Qwen3ASRGeneration, LoopGuardOnlyWithoutPenalty) {
  testing::TempDir dir;
  // The line feed leads to the letter a, which leads to itself, so this model never stops by its
  // own choice.
  auto model = plantedModel(dir, {{fixtures::lineFeedId, fixtures::letterAId}, {fixtures::letterAId, fixtures::letterAId}});
  // A penalty of 1.0 changes nothing, so the loop guard is active and ends the run after 24
  // tokens. With 1.1 the guard is off, and the same loop uses up its whole budget of 100.
  const auto guarded = model->generateSingleChunk(seconds(1.0), 100, 0.0f, "", std::nullopt, 1.0f, 32);
  EXPECT_EQ(guarded.generationTokens, 24);
  const auto penalised = model->generateSingleChunk(seconds(1.0), 100, 0.0f, "", std::nullopt, 1.1f, 32);
  EXPECT_EQ(penalised.generationTokens, 100);
  EXPECT_EQ(penalised.text, std::string(100, 'a'));
}

TEST(Qwen3ASRGeneration, StopAtOnceAndBudgetSharedAcrossPieces) {
  testing::TempDir dir;
  // The end token comes first, so nothing is kept, and the language stays unset instead of falling
  // back to English.
  auto silent = plantedModel(dir, {{fixtures::lineFeedId, fixtures::imEndId}}, "silent");
  const auto empty = silent->generateSingleChunk(seconds(1.0), 10, 0.0f, "", std::nullopt, 1.1f, 32);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.generationTokens, 0);
  EXPECT_FALSE(empty.language);

  auto model = plantedModel(dir, fixtures::niHaoChain());
  // Pieces of 2 s nominally; a constant clip is as quiet everywhere, so each
  // cut moves to one second after the last. A budget of 5: the first piece
  // takes 4, the second the last one, the rest are not decoded.
  const STTOutput out = model->generate(seconds(6.0), 5, 0.0f, "", std::nullopt, 2.0f, 1.0f, 1.1f, 32);
  ASSERT_TRUE(out.segments);
  ASSERT_EQ(out.segments->size(), 2u);
  EXPECT_EQ(out.generationTokens, 5);
  // The second piece gets only 5 - 4 = 1 token, so it ends at "language" and counts as English
  // text. The texts are joined with a space and the languages with a comma.
  EXPECT_EQ(out.text, "你好 language");
  EXPECT_EQ(out.language, "Chinese,English");
  EXPECT_DOUBLE_EQ((*out.segments)[1].start, 1.0);
  // With no budget the segment list is there but empty; it is not left unset.
  EXPECT_EQ(model->generate(seconds(1.0), 0, 0.0f, "", std::nullopt, 1200, 1, 1.1f, 32).segments->size(), 0u);

  std::stop_source stop;
  stop.request_stop();
  // A stop requested beforehand is seen before the prompt is counted, and the call returns a
  // result instead of throwing.
  const auto cancelled = model->generateSingleChunk(seconds(1.0), 10, 0.0f, "", std::nullopt, 1.1f, 32, stop.get_token());
  EXPECT_EQ(cancelled.promptTokens, 0);
}

TEST(Qwen3ASRGeneration, PromptWithContextAndForcedLanguage) {
  testing::TempDir dir;
  auto model = plantedModel(dir, fixtures::niHaoChain());
  // There is one pad token for each audio token, and an empty context still leaves the system turn
  // in place.
  EXPECT_EQ(model->buildPromptText(2, "", std::nullopt),
            "<|im_start|>system\n<|im_end|>\n<|im_start|>user\n<|audio_start|><|audio_pad|><|audio_pad|>"
            "<|audio_end|><|im_end|>\n<|im_start|>assistant\n");
  const std::string forced = model->buildPromptText(1, "上文", "zh");
  // The alias zh is written out as Chinese, and the prompt already ends with the header, so the
  // model goes straight to the text. "language " has 9 characters, "Chinese" 7 and "<asr_text>"
  // 10, which makes 26.
  EXPECT_EQ(forced.substr(forced.size() - 26), "language Chinese<asr_text>");
  const auto ids = model->buildPrompt(3, "", std::nullopt);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 151676), 3);
  // A forced language is the chunk's language whatever the model writes.
  const auto r = model->generateSingleChunk(seconds(1.0), 10, 0.0f, "", "mandarin", 1.1f, 32);
  EXPECT_EQ(r.language, "Chinese");
}

TEST(Qwen3ASRGeneration, PrefillSlicesAndPenalty) {
  using V = std::vector<std::int64_t>;
  // The last prompt token stays out of the prefill, and the others go in slices of at most 2048. A
  // prompt of 4098 leaves 4097 = 2048 + 2048 + 1; a prompt of one token leaves nothing.
  EXPECT_EQ(Qwen3ASRModel::prefillSlices(1), V{});
  EXPECT_EQ(Qwen3ASRModel::prefillSlices(2), V{1});
  EXPECT_EQ(Qwen3ASRModel::prefillSlices(2049), V{2048});
  EXPECT_EQ(Qwen3ASRModel::prefillSlices(4098), (V{2048, 2048, 1}));

  std::vector<float> logits = {2.2f, -2.0f, 5.0f, 1.0f};
  const std::vector<std::int32_t> tokens = {3, 0, 1, 1};
  Qwen3ASRModel::applyRepetitionPenalty(logits, tokens, 1.1f, 3);  // ids 0 and 1, each once; 3 is out of the window
  // A positive logit is divided, 2.2 / 1.1 = 2.0, and a negative one multiplied, -2.0 * 1.1 =
  // -2.2, so both become less likely. Id 1 is in the window twice; punished twice it would be
  // -2.42.
  EXPECT_FLOAT_EQ(logits[0], 2.0f);
  EXPECT_FLOAT_EQ(logits[1], -2.2f);
  EXPECT_FLOAT_EQ(logits[2], 5.0f);
  EXPECT_FLOAT_EQ(logits[3], 1.0f);
}

TEST(Qwen3ASRGeneration, ParsingTheLanguageHeader) {
  testing::TempDir dir;
  auto model = plantedModel(dir, fixtures::niHaoChain());
  using Parsed = std::pair<std::optional<std::string>, std::string>;
  EXPECT_EQ(model->parseGeneratedChunk(" language Chinese<asr_text>你好 \n", std::nullopt), (Parsed{"Chinese", "你好"}));
  // Without a header the whole reply is text and the language is taken to be English.
  EXPECT_EQ(model->parseGeneratedChunk("hello there", std::nullopt), (Parsed{"English", "hello there"}));
  EXPECT_EQ(model->parseGeneratedChunk("  ", std::nullopt), (Parsed{std::nullopt, ""}));
  EXPECT_EQ(model->parseGeneratedChunk("anything", "en"), (Parsed{"English", "anything"}));
  // An empty language never leaves its marker in the text.
  EXPECT_EQ(model->parseGeneratedChunk("language <asr_text>你好", std::nullopt), (Parsed{"English", "你好"}));
  // The static helper reports the empty language as unset; it is parseGeneratedChunk that fills in
  // English.
  EXPECT_EQ(Qwen3ASRModel::extractLanguage("language <asr_text> x"), (Parsed{std::nullopt, "x"}));

  // Aliases match whatever their case and outer spaces. An unknown name is kept as written, only
  // trimmed, and a blank one gives no value.
  EXPECT_EQ(model->normalizeLanguageName("  MandaRin "), "Chinese");
  EXPECT_EQ(model->normalizeLanguageName(" Klingon "), "Klingon");
  EXPECT_FALSE(model->normalizeLanguageName(" \n"));
  // Unset entries are skipped, names are trimmed before they are compared, and the order of first
  // appearance is kept.
  EXPECT_EQ(Qwen3ASRModel::mergeLanguages({std::nullopt, "Chinese", " Chinese ", "English"}), "Chinese,English");
  EXPECT_FALSE(Qwen3ASRModel::mergeLanguages({std::nullopt, " "}));
}

TEST(Qwen3ASRGeneration, ConfiguredLanguagesKeepTheirSpelling) {
  testing::TempDir dir;
  SpeechModelSpec spec;
  spec.chain = fixtures::niHaoChain();
  fixtures::writeSpeechModel(dir.path() / "m", spec);
  auto config = nlohmann::json::parse(std::ifstream(dir.path() / "m" / "config.json"));
  // The list is changed in the written config.json before the model is loaded, since the names are
  // read at load time.
  config["support_languages"] = {"chinese", "English"};
  std::ofstream(dir.path() / "m" / "config.json") << config.dump();
  auto model = Qwen3ASRModel::fromModelDirectory(dir.path() / "m");
  EXPECT_EQ(model->normalizeLanguageName("ENGLISH"), "English");
  // zh stands for Chinese, which then matches the configured "chinese" without regard to case and
  // takes its spelling.
  EXPECT_EQ(model->normalizeLanguageName("zh"), "chinese");
  EXPECT_EQ(model->normalizeLanguageName("de"), "de");  // an alias of a language not configured
}

TEST(STTRecords, Texts) {
  STTOutput out;
  out.text = "你好";
  out.promptTokens = 3;
  out.totalTime = 1.234;
  // The text prints the stored fields and adds nothing up: the total stays 0 although there are 3
  // prompt tokens.
  EXPECT_EQ(out.description(),
            "STTOutput:\n  text: 你好\n  prompt_tokens: 3\n  generation_tokens: 0\n  total_tokens: 0\n"
            "  prompt_tps: 0.00\n  generation_tps: 0.00\n  total_time: 1.23s\n  peak_memory_usage: 0.00 GB");
  // The prompt time is zero, and the expected 10000 tokens/s equals 10 / 0.001, so the rate is
  // worked out as if 1 ms had passed while the time is still printed as 0.000s.
  STTGenerationInfo info{10, 4, 0.0, 0.5, 8.0, 0.25};
  EXPECT_EQ(info.summary(), "Prompt:     10 tokens, 10000.00 tokens/s, 0.000s\nGeneration: 4 tokens, 8.00 tokens/s, "
                            "0.500s\nPeak Memory Usage: 0.25 GB");
  EXPECT_STREQ(STTError(STTError::Kind::invalidInput, "").what(), "Invalid input: ");
  EXPECT_EQ(Qwen3ASRModel::defaultGenerationParameters().maxTokens, 8192);
}

}  // namespace
}  // namespace brevanto::llm
