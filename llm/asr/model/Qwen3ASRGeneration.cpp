// The speech model's prompt, greedy decoding of one piece (prefill in
// slices, repetition penalty, loop guard, stop tokens, token budget), the
// language header of its output and the joining of pieces into one result.

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "llm/asr/model/LogMel.h"
#include "llm/asr/model/Qwen3ASRModel.h"
#include "platform/Text.h"

namespace brevanto::llm {

namespace {

// Upper bound on the positions in one prefill pass.
constexpr std::int64_t prefillSlice = 2048;
// Decoding ends when the last 24 tokens hold fewer than 4 distinct ids: two tokens in alternation
// stop it, a cycle of four does not.
constexpr std::size_t loopWindow = 24;
constexpr std::size_t loopDistinctFloor = 4;

std::string trimmed(std::string_view text) { return std::string(platform::trimWhitespace(text)); }

// The keys must be lower case, because normalizeLanguageName looks up the lowercased input. The
// table is built on first use.
const std::unordered_map<std::string, std::string>& languageAliases() {
  static const std::unordered_map<std::string, std::string> aliases = {
      {"zh", "Chinese"},     {"chinese", "Chinese"},       {"mandarin", "Chinese"},    {"yue", "Cantonese"},
      {"cantonese", "Cantonese"}, {"en", "English"},       {"english", "English"},     {"de", "German"},
      {"german", "German"},  {"es", "Spanish"},            {"spanish", "Spanish"},     {"fr", "French"},
      {"french", "French"},  {"it", "Italian"},            {"italian", "Italian"},     {"pt", "Portuguese"},
      {"portuguese", "Portuguese"}, {"ru", "Russian"},     {"russian", "Russian"},     {"ko", "Korean"},
      {"korean", "Korean"},  {"ja", "Japanese"},           {"japanese", "Japanese"}};
  return aliases;
}

// Moves mark forward to now, so successive calls time adjoining phases with no gap or overlap.
double secondsSince(std::chrono::steady_clock::time_point& mark) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - mark).count();
  mark = now;
  return seconds;
}

// Of equal maxima the lowest id wins, since max_element returns the first.
std::int32_t argmax(const float* logits, std::int64_t n) {
  return static_cast<std::int32_t>(std::max_element(logits, logits + n) - logits);
}

}  // namespace

// Splits all positions but the last into passes of at most prefillSlice, leaving one for the
// caller to run alone. A prompt of 5000 gives 2048, 2048 and 903, which sum to 4999; a length of 0
// or 1 gives no slices.
std::vector<std::int64_t> Qwen3ASRModel::prefillSlices(std::int64_t promptLength) {
  std::vector<std::int64_t> slices;
  for (std::int64_t offset = 0; promptLength - offset >= 2;) {
    const std::int64_t size = std::min(promptLength - offset - 1, prefillSlice);
    slices.push_back(size);
    offset += size;
  }
  return slices;
}

// Makes the ids among the last contextSize tokens less likely, for a penalty above 1. The set
// means a token seen five times is penalised once. A context size below 1 counts as 1.
void Qwen3ASRModel::applyRepetitionPenalty(std::span<float> logits, std::span<const std::int32_t> tokens, float penalty,
                                           std::int64_t contextSize) {
  const auto window = static_cast<std::size_t>(std::max<std::int64_t>(contextSize, 1));
  const std::size_t from = tokens.size() > window ? tokens.size() - window : 0;
  const std::set<std::int32_t> recent(tokens.begin() + static_cast<std::ptrdiff_t>(from), tokens.end());
  for (std::int32_t id : recent) {
    // Ids with no matching logit are skipped, so the index below stays in range.
    if (id < 0 || static_cast<std::size_t>(id) >= logits.size()) continue;
    float& x = logits[static_cast<std::size_t>(id)];
    // The sign decides the operation so that the value moves down either way: with a penalty of
    // 1.2, 2.4 becomes 2.0 and -1.0 becomes -1.2. Dividing a negative logit would raise it.
    x = x > 0.0f ? x / penalty : x * penalty;
  }
}

// Lays out the system turn with the context, the user turn with one pad marker per audio token,
// and an opened assistant turn for the model to continue.
std::string Qwen3ASRModel::buildPromptText(std::int64_t numAudioTokens, const std::string& context,
                                           const std::optional<std::string>& language) const {
  std::string prompt = "<|im_start|>system\n" + context + "<|im_end|>\n<|im_start|>user\n<|audio_start|>";
  for (std::int64_t i = 0; i < numAudioTokens; ++i) prompt += "<|audio_pad|>";
  prompt += "<|audio_end|><|im_end|>\n<|im_start|>assistant\n";
  // With a known language the header is already part of the prompt, so the model goes on with the
  // transcript itself. parseGeneratedChunk relies on this and looks for no header when a language
  // is forced.
  if (const auto name = normalizeLanguageName(language)) prompt += "language " + *name + "<asr_text>";
  return prompt;
}

std::vector<std::int32_t> Qwen3ASRModel::buildPrompt(std::int64_t numAudioTokens, const std::string& context,
                                                     const std::optional<std::string>& language) const {
  return tokenizer_->encode(buildPromptText(numAudioTokens, context, language));
}

// Runs one piece from samples to text: front end, prompt, encoder, prefill, then a token-by-token
// loop. A stop request is polled between these steps and not inside a model pass. Stopping before
// decoding returns empty text with the fields filled so far; stopping during it still decodes the
// tokens already collected. lastPrefillSlices_ is rewritten on each call with no lock taken here.
SpeechChunkResult Qwen3ASRModel::generateSingleChunk(std::span<const float> audio, std::int64_t maxTokens,
                                                     float temperature, const std::string& context,
                                                     const std::optional<std::string>& language,
                                                     float repetitionPenalty, std::int64_t repetitionContextSize,
                                                     std::stop_token stop) {
  SpeechChunkResult result;
  lastPrefillSlices_.clear();
  if (stop.stop_requested()) return result;
  auto mark = std::chrono::steady_clock::now();
  const AudioInput input = preprocessAudio(audio);
  result.frontEndSeconds = secondsSince(mark);
  // The mark was moved just above, so building the prompt counts towards encoderSeconds; embedding
  // and merging count towards prefillSeconds.
  const std::vector<std::int32_t> ids = buildPrompt(input.audioTokens, context, language);
  const auto promptLength = static_cast<std::int64_t>(ids.size());
  result.promptTokens = promptLength;
  if (promptLength == 0) return result;
  const FloatArray audioRows = getAudioFeatures(input);
  result.encoderSeconds = secondsSince(mark);
  std::vector<float> embeddings = mergeAudioFeatures(text_->embed(ids), audioRows, ids);
  // Requested anew for each call, so a piece does not continue from the previous one. The passes
  // below must feed it in prompt order.
  ModelCache cache = makeCache();
  const std::int64_t d = text_->config().hiddenSize;
  const std::int64_t vocabulary = text_->config().vocabularySize;

  // Every position but the last fills the caches; only the last one's
  // logits are wanted, so the slices skip the head.
  std::int64_t offset = 0;
  for (const std::int64_t size : prefillSlices(promptLength)) {
    if (stop.stop_requested()) return result;
    // Embeddings are row-major with d values per position, so position p starts at p * d.
    std::vector<float> slice(embeddings.begin() + offset * d, embeddings.begin() + (offset + size) * d);
    text_->forwardHiddenFromEmbeddings(std::move(slice), 1, size, cache);
    lastPrefillSlices_.push_back(size);
    offset += size;
  }
  // The slices stop one short of the end, so exactly one row remains, matching the length of 1
  // passed below. For a one-token prompt no slice runs and offset is still 0.
  std::vector<float> last(embeddings.begin() + offset * d, embeddings.end());
  FloatArray hidden = text_->forwardHiddenFromEmbeddings(std::move(last), 1, 1, cache);
  FloatArray logits = text_->logits(hidden.data(), 1);
  if (temperature > 0.0f) {
    for (float& logit : logits.values()) logit /= temperature;
  }
  std::int32_t next = argmax(logits.data(), vocabulary);
  result.prefillSeconds = secondsSince(mark);

  std::vector<std::int32_t> tokens;
  // With no token budget the loop is skipped and the empty token list is decoded, while the prompt
  // count and timings stay in the result.
  if (maxTokens > 0 && !stop.stop_requested()) {
    for (std::int64_t step = 0;; ++step) {
      const std::int32_t token = next;
      // Tested before the token is stored, so end tokens are neither counted nor decoded.
      if (token == endOfTextId || token == endOfTurnId) break;
      tokens.push_back(token);
      // The guard is for runs without a penalty. The repeated tokens that triggered it stay in the
      // output.
      if (repetitionPenalty == 1.0f && tokens.size() >= loopWindow) {
        const std::set<std::int32_t> distinct(tokens.end() - loopWindow, tokens.end());
        if (distinct.size() < loopDistinctFloor) break;
      }
      // Leaves before the next model pass, whose result would not be used: a budget of 3 stores
      // three tokens and makes two passes in this loop.
      if (step == maxTokens - 1) break;
      hidden = text_->forwardHidden(TokenBatch::single({token}), cache);
      logits = text_->logits(hidden.data(), 1);
      if (temperature > 0.0f) {
        for (float& logit : logits.values()) logit /= temperature;
      }
      // The first token was chosen without a penalty, since nothing had been generated yet. From
      // here on the token just stored is already among those penalised.
      if (repetitionPenalty != 1.0f) applyRepetitionPenalty(logits.span(), tokens, repetitionPenalty, repetitionContextSize);
      next = argmax(logits.data(), vocabulary);
      // The token just chosen is dropped; those already stored are kept.
      if (stop.stop_requested()) break;
    }
  }
  result.decodeSeconds = secondsSince(mark);
  const std::string raw = tokenizer_->decode(tokens);
  auto [detected, text] = parseGeneratedChunk(raw, language);
  result.text = std::move(text);
  result.language = std::move(detected);
  result.generationTokens = static_cast<std::int64_t>(tokens.size());
  return result;
}

// Decides language and text in order: a forced language takes the whole output as text, then a
// header naming a language is split off, and otherwise the language falls back to "English". Only
// an output that is blank without a header gives no language.
std::pair<std::optional<std::string>, std::string> Qwen3ASRModel::parseGeneratedChunk(
    const std::string& raw, const std::optional<std::string>& forcedLanguage) const {
  const std::string all = trimmed(raw);
  if (const auto forced = normalizeLanguageName(forcedLanguage)) return {*forced, all};
  auto [language, text] = extractLanguage(raw);
  if (const auto name = normalizeLanguageName(language)) return {*name, text};
  // A header with an empty language leaves its marker behind: the text
  // after it is the transcript.
  if (!language && all.rfind("language ", 0) == 0 && all.find("<asr_text>") != std::string::npos) {
    return {"English", text};
  }
  // No complete header was found, so the whole output is taken as the transcript.
  if (!all.empty()) return {"English", all};
  return {std::nullopt, ""};
}

// For "language English<asr_text>Hello" the header takes 9 characters and the marker is found at
// 16, so the language is the 7 characters between them and the text starts at 26. Only the first
// marker counts; a later one stays in the text. Without both parts the trimmed input comes back
// with no language.
std::pair<std::optional<std::string>, std::string> Qwen3ASRModel::extractLanguage(const std::string& raw) {
  const std::string all = trimmed(raw);
  const std::string header = "language ";
  const std::string marker = "<asr_text>";
  const std::size_t at = all.find(marker);
  if (all.rfind(header, 0) == 0 && at != std::string::npos) {
    std::string language = trimmed(std::string_view(all).substr(header.size(), at - header.size()));
    std::string text = trimmed(std::string_view(all).substr(at + marker.size()));
    if (language.empty()) return {std::nullopt, text};
    return {std::move(language), text};
  }
  return {std::nullopt, all};
}

// Prefers the spelling in supportLanguages, so "ENGLISH" becomes "English" if that is how it is
// listed. Otherwise it tries the aliases, and an unknown name comes back trimmed but otherwise as
// given. Blank input counts as no language. The same name can pass through here several times:
// generate normalises it, then buildPromptText and parseGeneratedChunk do so again.
std::optional<std::string> Qwen3ASRModel::normalizeLanguageName(const std::optional<std::string>& name) const {
  if (!name) return std::nullopt;
  const std::string input = trimmed(*name);
  if (input.empty()) return std::nullopt;
  const std::string key = platform::lowercased(input);
  for (const auto& configured : config_.supportLanguages) {
    if (platform::lowercased(configured) == key) return configured;
  }
  const auto alias = languageAliases().find(key);
  if (alias != languageAliases().end()) {
    // With no configured list the table's own name is used, so "zh" gives "Chinese". With a list,
    // that name must be found in it; if it is not, the input is returned as given.
    if (config_.supportLanguages.empty()) return alias->second;
    const std::string canonical = platform::lowercased(alias->second);
    for (const auto& configured : config_.supportLanguages) {
      if (platform::lowercased(configured) == canonical) return configured;
    }
    return input;
  }
  return input;
}

// Keeps the first appearance of each name: "English", none, "Chinese", "English" gives
// "English,Chinese". The comparison is exact, so names differing in case both stay. Pieces without
// a language are skipped.
std::optional<std::string> Qwen3ASRModel::mergeLanguages(const std::vector<std::optional<std::string>>& names) {
  std::vector<std::string> seen;
  for (const auto& name : names) {
    if (!name) continue;
    std::string value = trimmed(*name);
    if (value.empty() || std::find(seen.begin(), seen.end(), value) != seen.end()) continue;
    seen.push_back(std::move(value));
  }
  if (seen.empty()) return std::nullopt;
  std::string joined;
  for (const auto& value : seen) joined += (joined.empty() ? "" : ",") + value;
  return joined;
}

// Splits the recording, decodes the pieces in order with the same context and language, and joins
// their texts. Each piece becomes one segment, timed from its start in the whole recording.
STTOutput Qwen3ASRModel::generate(std::span<const float> audio, std::int64_t maxTokens, float temperature,
                                  const std::string& context, const std::optional<std::string>& language,
                                  float chunkDuration, float minChunkDuration, float repetitionPenalty,
                                  std::int64_t repetitionContextSize, std::stop_token stop) {
  const auto started = std::chrono::steady_clock::now();
  const auto forced = normalizeLanguageName(language);
  // Cuts fall in the quietest 100 ms within 5 s of each nominal boundary.
  const auto pieces = splitAudioIntoChunks(audio, sampleRate, chunkDuration, minChunkDuration, 5.0f, 100.0f);
  STTOutput output;
  std::vector<STTSegment> segments;
  std::vector<std::string> texts;
  std::vector<std::optional<std::string>> languages;
  // One budget for the whole recording: with 100 tokens and a first piece that uses 70, the second
  // may use 30. Once it is spent the remaining pieces are not decoded and get no segment; a budget
  // below 1 decodes nothing.
  std::int64_t remaining = maxTokens;
  for (const AudioPiece& piece : pieces) {
    if (remaining < 1) break;
    const double duration = static_cast<double>(piece.samples.size()) / static_cast<double>(sampleRate);
    const SpeechChunkResult r = generateSingleChunk(piece.samples, remaining, temperature, context, forced,
                                                    repetitionPenalty, repetitionContextSize, stop);
    texts.push_back(r.text);
    languages.push_back(r.language);
    output.promptTokens += r.promptTokens;
    output.generationTokens += r.generationTokens;
    remaining -= r.generationTokens;
    segments.push_back({r.text, static_cast<double>(piece.start), static_cast<double>(piece.start) + duration, r.language});
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i ? " " : "") + texts[i];
  output.text = trimmed(joined);
  output.segments = std::move(segments);
  output.language = mergeLanguages(languages);
  output.totalTokens = output.promptTokens + output.generationTokens;
  // Both rates divide by the same total time, splitting and encoding included, so they are not the
  // speeds of the prefill and decode phases alone. Zero elapsed time gives a rate of 0.
  output.promptTps = elapsed > 0 ? static_cast<double>(output.promptTokens) / elapsed : 0.0;
  output.generationTps = elapsed > 0 ? static_cast<double>(output.generationTokens) / elapsed : 0.0;
  output.totalTime = elapsed;
  output.peakMemoryUsage = peakMemoryGigabytes();
  return output;
}

STTGenerateParameters Qwen3ASRModel::defaultGenerationParameters() { return STTGenerateParameters{}; }

// Fills in the defaults when no parameters are given and forwards to the full overload with an
// empty context.
STTOutput Qwen3ASRModel::generate(std::span<const float> audio, const std::optional<STTGenerateParameters>& parameters,
                                  std::stop_token stop) {
  const STTGenerateParameters p = parameters.value_or(defaultGenerationParameters());
  return generate(audio, p.maxTokens, p.temperature, "", p.language, p.chunkDuration, p.minChunkDuration,
                  p.repetitionPenalty, p.repetitionContextSize, std::move(stop));
}

}  // namespace brevanto::llm
