/*
 * Answers ranking, correction, polish and continuation requests through the system's language
 * model. Each request takes the serial gate, checks that the model is available, builds its
 * instructions and prompt, and goes through one shared call routine that opens a session and races
 * it against a time limit. Ranking and correction ask for a record with a schema and check its
 * shape before using it; polish and continuation take plain text. The call routine also sets the
 * rate-limit latch that the availability report reads first.
 */
#include "llm/backend/FoundationModelsCorrectionProvider.h"

#include "core/llm/CompletionPrompt.h"
#include "core/llm/PolishStyle.h"
#include "platform/runtime/RaceWithTimeout.h"

namespace brevanto::llm {

using platform::GenerationSchema;

// Built once, on first use, and shared by later calls. The property name "text" must match the key
// that correct() looks up in the answer.
const GenerationSchema& FoundationModelsCorrectionProvider::correctionSchema() {
  static const GenerationSchema schema{"Correction", "text", GenerationSchema::PropertyType::text,
                                       "修正后的中文句子: 同长同义, 只改同音/错别字, 只输出句子本身"};
  return schema;
}

// The property name "index" must match the key rank() looks up, and the description tells the
// model to count from 1, which is why rank() subtracts one.
const GenerationSchema& FoundationModelsCorrectionProvider::candidateChoiceSchema() {
  static const GenerationSchema schema{"CandidateChoice", "index", GenerationSchema::PropertyType::integer,
                                       "最合适的候选句编号, 从 1 开始, 只填数字"};
  return schema;
}

// The clock is kept as a reference, so a clock passed in must outlive the provider; a null pointer
// selects the shared steady clock.
FoundationModelsCorrectionProvider::FoundationModelsCorrectionProvider(
    CorrectionPromptBuilder promptBuilder, Duration timeout, Duration polishTimeout,
    std::shared_ptr<platform::SystemLanguageModel> model, const runtime::Clock* clock)
    : model_(std::move(model)),
      promptBuilder_(std::move(promptBuilder)),
      timeout_(timeout),
      polishTimeout_(polishTimeout),
      clock_(clock ? *clock : runtime::SteadyClock::shared()) {}

LLMProviderAvailability FoundationModelsCorrectionProvider::availability() {
  // The latch comes before the model's own state: once a call has been rate limited, this reports
  // unavailable even if the model says it is available. Nothing in this class clears the latch.
  if (rateLimited_.load()) return LLMProviderAvailability::unavailable(std::string(rateLimitedReason));
  const platform::SystemModelAvailability state = model_->availability();
  if (state.available) return LLMProviderAvailability::ready();
  return LLMProviderAvailability::unavailable(std::string(platform::description(state.reason)));
}

void FoundationModelsCorrectionProvider::prewarm() {
  if (!model_->isAvailable()) return;
  // The warmed session is dropped at the end of the statement; later requests open their own.
  model_->makeSession(promptBuilder_.foundationModelsInstructions())->prewarm();
}

// Callers hold serialGate_ already, so time spent waiting for the gate does not count against the
// limit. The result's kind says which field to read: content when a schema was given, text
// otherwise, and neither unless the kind is value.
FoundationModelsCorrectionProvider::Outcome FoundationModelsCorrectionProvider::call(
    const std::string& instructions, const std::string& prompt, const std::optional<GenerationSchema>& schema,
    std::int64_t maxTokens, Duration limit) {
  const platform::GenerationOptions options{0.0, maxTokens};
  std::optional<Outcome> raced = runtime::raceWithTimeout(
      limit, clock_, [this, &instructions, &prompt, &schema, &options](std::stop_token stop) {
        Outcome outcome;
        try {
          std::unique_ptr<platform::LanguageModelSession> session = model_->makeSession(instructions);
          if (schema) {
            outcome.content = session->respond(prompt, *schema, true, options, stop);
          } else {
            outcome.text = session->respond(prompt, options, stop);
          }
          outcome.kind = Outcome::Kind::value;
        } catch (const platform::GenerationError& error) {
          outcome.kind = error.kind() == platform::GenerationError::Kind::rateLimited ? Outcome::Kind::rateLimited
                                                                                      : Outcome::Kind::failed;
        } catch (...) {
          // Anything else thrown by the session becomes a plain failure, so callers see one kind
          // of result and need no handlers of their own.
          outcome.kind = Outcome::Kind::failed;
        }
        return outcome;
      });
  // An empty race result means the limit passed first. It returns before the latch below, so a
  // time-out never marks the provider as rate limited.
  if (!raced) {
    Outcome timedOut;
    timedOut.kind = Outcome::Kind::timedOut;
    return timedOut;
  }
  if (raced->kind == Outcome::Kind::rateLimited) rateLimited_.store(true);
  return std::move(*raced);
}

// Returns a zero-based index into the request's candidates, or nothing. With five candidates, an
// answer of 3 becomes index 2, while 0 and 6 are rejected.
std::optional<RankingResult> FoundationModelsCorrectionProvider::rank(const RankingRequest& request) {
  const runtime::SerialChannelGate::Hold hold(serialGate_);
  if (!model_->isAvailable() || request.candidates.empty()) return std::nullopt;
  const auto count = static_cast<std::int64_t>(request.candidates.size());
  const Outcome outcome =
      call(CorrectionPromptBuilder::foundationModelsRankingInstructions(count), promptBuilder_.rankingPrompt(request),
           candidateChoiceSchema(), rankMaxTokens, timeout_);
  if (outcome.kind != Outcome::Kind::value) return std::nullopt;
  // The record converts only from an integer under its property's name.
  const auto found = outcome.content.is_object() ? outcome.content.find("index") : outcome.content.end();
  if (found == outcome.content.end() || !found->is_number_integer()) return std::nullopt;
  // Counted from 1 by the model.
  std::int64_t choice = 0;
  if (found->is_number_unsigned()) {
    // The comparison is made while the number is still unsigned: a value above the signed range
    // could turn negative or otherwise change in the cast.
    const auto unsignedChoice = found->get<std::uint64_t>();
    if (unsignedChoice > static_cast<std::uint64_t>(count)) return std::nullopt;
    choice = static_cast<std::int64_t>(unsignedChoice);
  } else {
    choice = found->get<std::int64_t>();
  }
  if (choice < 1 || choice > count) return std::nullopt;
  return RankingResult{choice - 1, std::nullopt};
}

std::optional<CorrectionResult> FoundationModelsCorrectionProvider::correct(const CorrectionRequest& request) {
  const runtime::SerialChannelGate::Hold hold(serialGate_);
  if (!model_->isAvailable()) return std::nullopt;
  const Outcome outcome = call(promptBuilder_.foundationModelsInstructions(), promptBuilder_.userPrompt(request, false),
                               correctionSchema(), request.maxNewTokens, timeout_);
  if (outcome.kind != Outcome::Kind::value) return std::nullopt;
  // An answer that is not an object gets the end iterator, so it shares the check below with an
  // object that lacks the key.
  const auto found = outcome.content.is_object() ? outcome.content.find("text") : outcome.content.end();
  if (found == outcome.content.end() || !found->is_string()) return std::nullopt;
  return CorrectionResult{found->get<std::string>(), LLMBackendID::foundationModels};
}

// Appends the examples to the system prompt, one per line, with user and assistant text joined
// directly and no separator added. Without examples the heading is left out as well.
std::string FoundationModelsCorrectionProvider::polishInstructions(const PolishRequest& request) {
  std::string instructions = request.systemPrompt;
  if (request.shots.empty()) return instructions;
  instructions += "\n\n以下是几个改写示例:";
  for (const PolishStyleShot& shot : request.shots) instructions += "\n" + shot.user + shot.assistant;
  return instructions;
}

std::string FoundationModelsCorrectionProvider::completionInstructions() {
  std::string instructions(CompletionPrompt::systemInstructions);
  instructions += "\n\n以下是几个续写示例:";
  for (const PolishStyleShot& shot : CompletionPrompt::defaultShots()) instructions += "\n" + shot.user + shot.assistant;
  return instructions;
}

std::optional<std::string> FoundationModelsCorrectionProvider::polish(const PolishRequest& request) {
  const runtime::SerialChannelGate::Hold hold(serialGate_);
  if (!model_->isAvailable() || request.text.empty()) return std::nullopt;
  // Passing no schema selects the plain-text path, so the answer is read from text. The outcome is
  // not const, which lets that text be moved out.
  Outcome outcome = call(polishInstructions(request), PolishPrompt::wrap(request.text), std::nullopt,
                         request.maxTokens, polishTimeout_);
  if (outcome.kind != Outcome::Kind::value) return std::nullopt;
  return std::move(outcome.text);
}

std::optional<std::string> FoundationModelsCorrectionProvider::complete(const CompletionRequest& request) {
  const runtime::SerialChannelGate::Hold hold(serialGate_);
  if (!model_->isAvailable() || request.text.empty()) return std::nullopt;
  // The limit is the fixed completion budget, not either of the two durations given to the
  // constructor.
  Outcome outcome = call(completionInstructions(), CompletionPrompt::wrap(request.text, request.precedingContext),
                         std::nullopt, request.maxTokens, CompletionBudget::timeout);
  if (outcome.kind != Outcome::Kind::value) return std::nullopt;
  return std::move(outcome.text);
}

}  // namespace brevanto::llm
