/*
 * Talks to a chat-completions endpoint on behalf of the ranking, correcting, polishing and
 * continuing calls. Each call builds its messages, a static builder turns them into an
 * HttpRequest, and the request is raced against a time-out. The outcome is reduced to a status
 * token and, when a 200 arrived, to the reply text or raw body. Every send through the instance
 * goes by sendRaced(), the one place that turns HTTP answers and connection errors into the
 * persistent failure. That failure and the reasoning-effort latch are the mutable state shared by
 * overlapping calls, and both live in state_.
 */
#include "core/llm/remote/RemoteLLMProvider.h"

#include <limits>

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/CompletionPrompt.h"
#include "core/llm/PolishStyle.h"
#include "core/llm/remote/CurlChatTransport.h"
#include "platform/runtime/RaceWithTimeout.h"
#include "platform/runtime/Task.h"
#include "platform/Text.h"

namespace brevanto::remote {
namespace {

// The wire budget: the caller's plus the reasoning headroom, saturating
// rather than wrapping on absurd budgets.
std::int64_t wireBudget(std::int64_t maxTokens) {
  // Testing against kMax minus the headroom keeps the sum from overflowing, which would be
  // undefined for a signed integer. A ranking budget of 8 goes out as 1032.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (maxTokens > kMax - RemoteLLMProvider::reasoningHeadroom) return kMax;
  return maxTokens + RemoteLLMProvider::reasoningHeadroom;
}

// Shared tail of both request builders. Taking the address and body as optionals lets a caller
// pass its results straight in, and one missing part or an unusable key yields no request at all.
std::optional<HttpRequest> requestTo(const std::optional<RequestURL>& url, const RemoteLLMConfig& config,
                                     std::optional<std::string> body) {
  if (!url || !body || !isUsableAPIKey(config.apiKey)) return std::nullopt;
  HttpRequest request;
  request.url = url->text;
  request.method = "POST";
  // The transport's own limit. It is separate from the per-call time-out, which race() applies
  // from outside.
  request.timeout = CurlChatTransport::requestTimeout;
  request.headers.emplace_back("Content-Type", "application/json");
  // An endpoint without a key gets no Authorization header, rather than a "Bearer " with nothing
  // after it.
  if (const std::string key = config.trimmedKey(); !key.empty()) {
    request.headers.emplace_back("Authorization", "Bearer " + key);
  }
  request.body = std::move(*body);
  return request;
}

std::string httpToken(int status) { return "http" + std::to_string(status); }

// The log formats below use %ld, which requires exactly a long. The 64-bit and size types are not
// that type on every platform, so they are converted before going through the variadic call.
long asLong(std::int64_t value) { return static_cast<long>(value); }
long asLong(std::size_t value) { return static_cast<long>(value); }

}  // namespace

// Members are initialised in declaration order, so config_ already holds the moved configuration
// when displayHost_ is computed from it; options.config must not be read there any more. A clock
// passed in is kept by reference and has to outlive the provider.
RemoteLLMProvider::RemoteLLMProvider(Options options)
    : id_(options.id),
      config_(std::move(options.config)),
      promptBuilder_(std::move(options.promptBuilder)),
      transport_(options.transport ? std::move(options.transport) : std::make_shared<CurlChatTransport>()),
      ranksViaRuvo_(options.ranksViaRuvo),
      rankTimeout_(options.rankTimeout),
      polishTimeout_(options.polishTimeout),
      completionTimeout_(options.completionTimeout),
      clock_(options.clock ? *options.clock : runtime::SteadyClock::shared()),
      onReasoningEffortRejected_(std::move(options.onReasoningEffortRejected)),
      displayHost_(config_.displayHost()),
      state_(State{std::nullopt, options.reasoningEffortRejected}) {}

std::optional<std::string> RemoteLLMProvider::persistentFailure() {
  return state_.withLock([](State& state) { return state.persistentFailure; });
}

bool RemoteLLMProvider::reasoningEffortRejected() {
  return state_.withLock([](State& state) { return state.reasoningEffortRejected; });
}

// A missing configuration is reported ahead of a remembered failure. The failure only affects what
// is reported: rank(), correct(), polish() and complete() check the configuration alone, so a
// later call can still reach the endpoint and clear it.
LLMProviderAvailability RemoteLLMProvider::availability() {
  if (!config_.isConfigured()) return LLMProviderAvailability::unavailable("notConfigured");
  if (std::optional<std::string> failure = persistentFailure()) return LLMProviderAvailability::unavailable(*failure);
  return LLMProviderAvailability::ready();
}

// Makes the same checks in the same order as availability(), so the two agree; a remembered
// failure shows here as failed, not unavailable.
LLMModelLifecycle RemoteLLMProvider::lifecycle() {
  if (!config_.isConfigured()) return LLMModelLifecycle(LLMModelLifecycle::Kind::unavailable);
  if (std::optional<std::string> failure = persistentFailure()) return LLMModelLifecycle::failed(*failure);
  return LLMModelLifecycle(LLMModelLifecycle::Kind::ready);
}

std::optional<std::string> RemoteLLMProvider::modelDisplayName() const {
  std::string model = config_.trimmedModel();
  if (model.empty()) return std::nullopt;
  return model;
}

// The send layer.

std::optional<HttpRequest> RemoteLLMProvider::makeURLRequest(const RemoteLLMConfig& config,
                                                             const std::vector<Message>& messages,
                                                             std::int64_t maxTokens,
                                                             const std::optional<std::string>& reasoningEffort) {
  // The model gets the caller's budget plus the headroom, while the callers log the budget without
  // it. An absent reasoningEffort is how sendCompletion() asks for the retry form.
  const ChatCompletionRequest body{config.trimmedModel(), messages, 0, wireBudget(maxTokens), false, reasoningEffort};
  return requestTo(config.endpointURL(), config, body.encode());
}

std::optional<HttpRequest> RemoteLLMProvider::makeRuvoRankRequest(const RemoteLLMConfig& config,
                                                                  const RankingRequest& request) {
  RuvoRankRequest body;
  // The text is cut to the end of what precedes and the start of what follows, so the 80
  // characters on either side nearest the candidates are the ones sent.
  body.preceding = std::string(chartext::suffix(request.precedingContext, 80));
  body.following = std::string(chartext::prefix(request.followingContext, 80));
  body.pinyin = request.pinyin.value_or(request.rawPinyin);
  // The order is kept because the relay answers with a position in this list, which rankViaRuvo()
  // hands on unchanged.
  for (const NBestCandidate& candidate : request.candidates) body.candidates.push_back(candidate.text);
  return requestTo(config.rankURL(), config, body.encode());
}

RemoteLLMProvider::SendOutcome RemoteLLMProvider::perform(const HttpRequest& request, RemoteChatTransport& transport,
                                                          std::stop_token stop) {
  SendOutcome outcome;
  try {
    HttpResponse response = transport.send(request, std::move(stop));
    // The kind stays ok for every HTTP status, so a 500 is an outcome with a body here;
    // sendRaced() is what makes a failure of it.
    outcome.status = response.status;
    outcome.data = std::move(response.body);
    return outcome;
  } catch (const TransportError& error) {
    outcome.kind = SendOutcome::Kind::transportFailed;
    switch (error.kind()) {
      case TransportError::Kind::cancelled:
        // Returns at once to keep its own message; the other kinds fall through to take the
        // error's text.
        outcome.token = "cancelled";
        outcome.message = "已取消";
        return outcome;
      case TransportError::Kind::urlError:
        // The code becomes part of the token, for example 7 gives "urlError7", and sendRaced()
        // compares these exact strings.
        outcome.token = "urlError" + std::to_string(error.code());
        break;
      case TransportError::Kind::other:
        outcome.token = "transportError";
        break;
    }
    outcome.message = error.what();
  } catch (const std::exception& error) {
    outcome.kind = SendOutcome::Kind::transportFailed;
    outcome.token = "transportError";
    outcome.message = error.what();
  }
  return outcome;
}

RemoteLLMProvider::Raced RemoteLLMProvider::race(const HttpRequest& request, RemoteChatTransport& transport,
                                                 Duration timeout, const runtime::Clock& clock) {
  // Latency is always wall time on the monotonic clock, whatever clock the
  // time-out runs on.
  const auto start = runtime::SteadyClock::shared().now();
  // Read on the calling thread before the race begins, then used twice: it lets the race stop
  // early, and afterwards it tells a cancelled caller from an expired time-out.
  const std::stop_token caller = runtime::currentStopToken();
  Raced raced;
  raced.outcome = runtime::raceWithTimeout(
      timeout, clock, [&request, &transport](std::stop_token stop) { return perform(request, transport, stop); }, caller);
  raced.latencyMs = BrevantoLog::milliseconds(runtime::SteadyClock::shared().now() - start);
  // Both a time-out and a cancellation leave no outcome, so the stop token decides between them.
  // An answer that did arrive is kept even if a stop was requested meanwhile.
  raced.cancelled = !raced.outcome && caller.stop_requested();
  return raced;
}

void RemoteLLMProvider::notePersistentStatus(int httpStatus) {
  state_.withLock([httpStatus](State& state) {
    // Any answer shows the endpoint is there again.
    if (state.persistentFailure == unreachableReason) state.persistentFailure.reset();
    // Other statuses leave an earlier "unauthorized" or "notFound" in place: a 500 after a 401
    // still reports "unauthorized", whereas a 404 after it replaces the reason.
    if (httpStatus == 200) {
      state.persistentFailure.reset();
    } else if (httpStatus == 401 || httpStatus == 403) {
      state.persistentFailure = "unauthorized";
    } else if (httpStatus == 404) {
      state.persistentFailure = "notFound";
    }
  });
}

RemoteLLMProvider::Raced RemoteLLMProvider::sendRaced(const HttpRequest& request, Duration timeout) {
  Raced raced = race(request, *transport_, timeout, clock_);
  // Sets failure on every path except a 200, so an empty failure promises callers that the outcome
  // is present and holds a 200 body. A time-out or cancellation leaves the persistent failure as
  // it was.
  if (!raced.outcome) {
    raced.failure = raced.cancelled ? "cancelled" : "timeout";
  } else if (raced.outcome->kind == SendOutcome::Kind::transportFailed) {
    raced.failure = raced.outcome->token;
    // Nothing listens at the address (or the name does not resolve): every
    // request fails the same way until the endpoint answers again.
    if (raced.failure == "urlError6" || raced.failure == "urlError7") {
      state_.withLock([](State& state) {
        // An existing "unauthorized" or "notFound" is not overwritten, because "unreachable" is
        // cleared by any HTTP answer while those two need a 200 to go away.
        if (!state.persistentFailure) state.persistentFailure = std::string(unreachableReason);
      });
    }
  } else {
    notePersistentStatus(raced.outcome->status);
    if (raced.outcome->status != 200) raced.failure = httpToken(raced.outcome->status);
  }
  return raced;
}

RemoteLLMProvider::SendResult RemoteLLMProvider::sendOnce(const HttpRequest& request, Duration timeout) {
  const Raced raced = sendRaced(request, timeout);
  SendResult result;
  result.latencyMs = raced.latencyMs;
  // Filled in for failed answers too, since sendCompletion() looks for the 400 here and not in the
  // status token.
  if (raced.outcome && raced.outcome->kind == SendOutcome::Kind::ok) result.httpStatus = raced.outcome->status;
  if (!raced.failure.empty()) {
    result.status = raced.failure;
    return result;
  }
  // The body of an answer other than 200 is not read here.
  const std::optional<ChatCompletionResponse> response = ChatCompletionResponse::decode(raced.outcome->data);
  if (!response) {
    result.status = "undecodable";
    return result;
  }
  result.content = response->content();
  result.status = result.content ? "ok" : "emptyContent";
  return result;
}

RemoteLLMProvider::SendResult RemoteLLMProvider::sendCompletion(const std::vector<Message>& messages,
                                                                std::int64_t maxTokens, Duration timeout) {
  std::optional<std::string> effort;
  // The latch is read once and the choice kept in effort, so an overlapping call that sets it
  // midway does not alter how this call judges its own answer.
  if (!reasoningEffortRejected()) effort = std::string(reasoningEffortOff);
  const std::optional<HttpRequest> request = makeURLRequest(config_, messages, maxTokens, effort);
  if (!request) return SendResult{std::nullopt, "badURL", 0, std::nullopt};
  SendResult first = sendOnce(*request, timeout);
  // Only a 400 to a request that carried the field is worth repeating. A time-out or transport
  // error has no httpStatus, compares unequal to 400 and is returned as it is.
  if (!effort || first.httpStatus != 400) return first;

  const std::optional<HttpRequest> retry = makeURLRequest(config_, messages, maxTokens, std::nullopt);
  if (!retry) return first;
  // The retry has the whole time-out to itself, so with a limit of 5 seconds the two sends
  // together can take nearly 10.
  SendResult second = sendOnce(*retry, timeout);
  // Only a 200 shows that the field was the cause. If the retry fails as well, the latch stays
  // open and the next call sends the field again.
  if (second.httpStatus == 200) {
    state_.withLock([](State& state) { state.reasoningEffortRejected = true; });
    // Called on the sending thread after withLock() has returned, so the callback does not run
    // inside the state's lock. Overlapping calls that were each refused can each get here.
    if (onReasoningEffortRejected_) onReasoningEffortRejected_();
    BrevantoLog::model().notice(
        "remote reasoning_effort rejected; retry without it succeeded, latching off host=%{public}s",
        displayHost_.c_str());
  }
  // The caller waited for both sends, so 300 ms and 450 ms are reported as 750.
  second.latencyMs += first.latencyMs;
  return second;
}

// Hands back the body undecoded and never retries. Its "ok" means that a 200 arrived, not that the
// ranking in it is usable; rankViaRuvo() decides that.
RemoteLLMProvider::RuvoResult RemoteLLMProvider::sendRuvo(const HttpRequest& request, Duration timeout) {
  Raced raced = sendRaced(request, timeout);
  RuvoResult result;
  result.latencyMs = raced.latencyMs;
  if (!raced.failure.empty()) {
    result.status = raced.failure;
    return result;
  }
  result.data = std::move(raced.outcome->data);
  result.status = "ok";
  return result;
}

// The model operations.

std::optional<std::int64_t> RemoteLLMProvider::firstInteger(std::string_view text) {
  std::optional<std::int64_t> value;
  for (const std::string_view character : chartext::characters(text)) {
    // Works on whole characters, so a full-width digit or a digit with a combining mark takes
    // several bytes and does not count as a digit.
    const bool digit = character.size() == 1 && platform::isAsciiDigit(static_cast<unsigned char>(character[0]));
    if (!digit) {
      if (value) break;
      continue;
    }
    const std::int64_t d = character[0] - '0';
    const std::int64_t current = value.value_or(0);
    // Checks before multiplying, so the value never overflows. With 922337203685477580 read so
    // far, a further 7 gives exactly the 64-bit maximum and is accepted, while an 8 returns
    // nothing.
    if (current > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    value = current * 10 + d;
  }
  return value;
}

std::optional<std::int64_t> RemoteLLMProvider::indexInReply(std::string_view text) {
  std::size_t runs = 0;
  bool inRun = false;
  for (const std::string_view character : chartext::characters(text)) {
    const bool digit = character.size() == 1 && platform::isAsciiDigit(static_cast<unsigned char>(character[0]));
    // Counts only the step from a non-digit to a digit, so "12" is one run and "3.5" is two.
    // Digits are tested as in firstInteger(), which then finds that single run.
    if (digit && !inRun) ++runs;
    inRun = digit;
  }
  if (runs != 1) return std::nullopt;
  return firstInteger(text);
}

std::optional<RankingResult> RemoteLLMProvider::rank(const RankingRequest& request) {
  if (!config_.isConfigured() || request.candidates.empty()) return std::nullopt;
  if (ranksViaRuvo_) return rankViaRuvo(request);
  const auto count = static_cast<std::int64_t>(request.candidates.size());
  const std::vector<Message> messages = {
      {"system", CorrectionPromptBuilder::foundationModelsRankingInstructions(count)},
      {"user", promptBuilder_.rankingPrompt(request)},
  };
  const SendResult result = sendCompletion(messages, rankMaxTokens, rankTimeout_);
  BrevantoLog::rank().notice(
      "remote rank requestID=%llu status=%{public}s latencyMs=%ld candidates=%ld maxTokens=%ld host=%{public}s",
      static_cast<unsigned long long>(request.requestID), result.status.c_str(), asLong(result.latencyMs),
      asLong(count), asLong(rankMaxTokens), displayHost_.c_str());
  if (!result.content) return std::nullopt;
  const std::optional<std::int64_t> k = indexInReply(*result.content);
  // The chat reply counts from 1 and the result from 0. With three candidates, "3" becomes index
  // 2, while "0" and "4" give no ranking.
  if (!k || *k < 1 || *k > count) return std::nullopt;
  return RankingResult{*k - 1, std::nullopt};
}

std::optional<RankingResult> RemoteLLMProvider::rankViaRuvo(const RankingRequest& request) {
  const std::optional<HttpRequest> http = makeRuvoRankRequest(config_, request);
  if (!http) return std::nullopt;
  const RuvoResult result = sendRuvo(*http, rankTimeout_);
  BrevantoLog::rank().notice("ruvo rank requestID=%llu status=%{public}s latencyMs=%ld candidates=%ld host=%{public}s",
                             static_cast<unsigned long long>(request.requestID), result.status.c_str(),
                             asLong(result.latencyMs), asLong(request.candidates.size()), displayHost_.c_str());
  if (!result.data) return std::nullopt;
  const std::optional<RuvoRankResponse> response = RuvoRankResponse::decode(*result.data);
  if (!response) return std::nullopt;
  const auto count = static_cast<std::int64_t>(request.candidates.size());
  // The relay's index already counts from 0, so three candidates allow 0 to 2 and nothing is
  // subtracted, unlike in rank().
  if (response->index < 0 || response->index >= count) return std::nullopt;
  RankingResult ranking{response->index, std::nullopt};
  // Scores are passed on only when there is one for each candidate. A list of another length is
  // dropped and the index still stands.
  if (response->probabilities && response->probabilities->size() == request.candidates.size()) {
    ranking.scores = response->probabilities;
  }
  return ranking;
}

std::optional<CorrectionResult> RemoteLLMProvider::correct(const CorrectionRequest& request) {
  if (!config_.isConfigured()) return std::nullopt;
  // The order matters to a chat model: instructions first, then each example as a user and
  // assistant pair, and the real request last so that it is the turn being answered.
  std::vector<Message> messages = {{"system", promptBuilder_.systemInstructions}};
  for (const CorrectionPromptBuilder::Shot& shot : promptBuilder_.fewShots) {
    messages.push_back({"user", shot.user});
    messages.push_back({"assistant", shot.assistant});
  }
  messages.push_back({"user", promptBuilder_.userPrompt(request, /*reconsiderPreEnglishBa=*/id_ == LLMBackendID::hosted)});
  // Corrections run under the ranking time-out; there is no separate limit for them.
  const SendResult result = sendCompletion(messages, request.maxNewTokens, rankTimeout_);
  BrevantoLog::model().notice("remote correct requestID=%llu status=%{public}s latencyMs=%ld maxTokens=%ld host=%{public}s",
                              static_cast<unsigned long long>(request.id), result.status.c_str(),
                              asLong(result.latencyMs), asLong(request.maxNewTokens), displayHost_.c_str());
  if (!result.content) return std::nullopt;
  return CorrectionResult{*result.content, LLMBackendID::remote};
}

std::optional<std::string> RemoteLLMProvider::polish(const PolishRequest& request) {
  if (!config_.isConfigured() || request.text.empty()) return std::nullopt;
  std::vector<Message> messages = {{"system", request.systemPrompt}};
  for (const PolishStyleShot& shot : request.shots) {
    messages.push_back({"user", shot.user});
    messages.push_back({"assistant", shot.assistant});
  }
  messages.push_back({"user", PolishPrompt::wrap(request.text)});
  const SendResult result = sendCompletion(messages, request.maxTokens, polishTimeout_);
  BrevantoLog::polish().notice(
      "remote polish requestID=%llu status=%{public}s latencyMs=%ld shots=%ld maxTokens=%ld host=%{public}s",
      static_cast<unsigned long long>(request.requestID), result.status.c_str(), asLong(result.latencyMs),
      asLong(request.shots.size()), asLong(request.maxTokens), displayHost_.c_str());
  // Every failure gives the caller nothing, and its cause is found only in the status token logged
  // above.
  return result.content;
}

std::optional<std::string> RemoteLLMProvider::complete(const CompletionRequest& request) {
  if (!config_.isConfigured() || request.text.empty()) return std::nullopt;
  // Keeps the end of the preceding text, the part next to what is being continued: of 300
  // characters the last 120 go into the prompt, and the log then shows contextChars=120.
  const std::string_view context = chartext::suffix(request.precedingContext, completionContextMaxChars);
  std::vector<Message> messages = {{"system", std::string(CompletionPrompt::systemInstructions)}};
  for (const PolishStyleShot& shot : CompletionPrompt::defaultShots()) {
    messages.push_back({"user", shot.user});
    messages.push_back({"assistant", shot.assistant});
  }
  messages.push_back({"user", CompletionPrompt::wrap(request.text, context)});
  const SendResult result = sendCompletion(messages, request.maxTokens, completionTimeout_);
  BrevantoLog::polish().notice(
      "remote complete requestID=%llu status=%{public}s latencyMs=%ld contextChars=%ld maxTokens=%ld host=%{public}s",
      static_cast<unsigned long long>(request.requestID), result.status.c_str(), asLong(result.latencyMs),
      asLong(chartext::count(context)), asLong(request.maxTokens), displayHost_.c_str());
  return result.content;
}

}  // namespace brevanto::remote
