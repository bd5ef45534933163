#pragma once

// The model back-end over an OpenAI-compatible chat-completions endpoint:
// a custom endpoint profile (id remote) or the hosted relay (id hosted). It
// ranks (through chat, or through the relay's "/rank"), writes corrections,
// polishes and continues with the prompts every back-end shares, each call
// bounded by its own time-out and logged with a status token:
//   "ok", "emptyContent", "undecodable", "timeout", "badURL", "http<status>",
//   "cancelled", "urlError<code>", "transportError".
// An endpoint that answers 401/403 ("unauthorized") or 404 ("notFound") is
// reported unavailable until one of its answers is a 200. An endpoint that
// refuses "reasoning_effort" with a 400 gets one retry without it; when that
// succeeds the field is left out from then on (the latch) and the owner is
// told, so that it can remember it in the profile.
//
// Calls may overlap: nothing serialises them, and the state above is
// touched only briefly between network waits. Logs carry lengths, counts,
// tokens and the host, never the typed text, a reply or the key.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/llm/CorrectionPromptBuilder.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/remote/ChatCompletionRecords.h"
#include "core/llm/remote/RemoteChatTransport.h"
#include "core/llm/remote/RemoteLLMConfig.h"
#include "core/llm/remote/RemoteProbeResult.h"
#include "platform/runtime/Actor.h"
#include "platform/runtime/Clock.h"

namespace brevanto::remote {

class RemoteLLMProvider final : public LLMCorrectionProvider {
 public:
  using Message = ChatCompletionRequest::Message;
  using Duration = runtime::Clock::Duration;

  static constexpr std::int64_t rankMaxTokens = 8;
  static constexpr std::int64_t probeMaxTokens = 8;
  static constexpr std::size_t completionContextMaxChars = 120;
  static constexpr std::chrono::seconds defaultRankTimeout{5};
  static constexpr std::int64_t reasoningHeadroom = 1024;
  static constexpr std::string_view reasoningEffortOff = "none";
  static constexpr std::string_view probeMessage = "只回复 OK";

  struct Options {
    RemoteLLMConfig config;
    CorrectionPromptBuilder promptBuilder;
    std::shared_ptr<RemoteChatTransport> transport;
    bool ranksViaRuvo = false;
    Duration rankTimeout = defaultRankTimeout;
    Duration polishTimeout = std::chrono::seconds(4);
    Duration completionTimeout = std::chrono::seconds(2);
    const runtime::Clock* clock = nullptr;  // the steady clock when absent
    bool reasoningEffortRejected = false;
    // Any thread; called whenever a retry without "reasoning_effort" succeeds.
    std::function<void()> onReasoningEffortRejected;
    LLMBackendID id = LLMBackendID::remote;
  };

  // The result of one transport call.
  struct SendOutcome {
    enum class Kind { ok, transportFailed };
    Kind kind = Kind::ok;
    int status = 0;      // ok: the HTTP status, whatever it is
    std::string data;    // ok: the body
    std::string token;   // transportFailed
    std::string message; // transportFailed: what went wrong, for people
  };
  struct SendResult {
    std::optional<std::string> content;
    std::string status;
    std::int64_t latencyMs = 0;
    std::optional<int> httpStatus;
  };
  struct RuvoResult {
    std::optional<std::string> data;
    std::string status;
    std::int64_t latencyMs = 0;
  };

  explicit RemoteLLMProvider(Options options);

  // The provider contract.
  LLMBackendID id() const override { return id_; }
  LLMProviderAvailability availability() override;
  void prewarm() override {}
  std::optional<RankingResult> rank(const RankingRequest& request) override;
  std::optional<CorrectionResult> correct(const CorrectionRequest& request) override;
  std::optional<std::string> polish(const PolishRequest& request) override;
  std::optional<std::string> complete(const CompletionRequest& request) override;
  void releaseResources() override {}
  LLMModelLifecycle lifecycle() override;
  std::optional<std::string> modelDisplayName() const override;
  bool writesBeforeRanking() const override { return true; }

  // The request builders: nothing when the address is unusable, the key
  // holds a control character or the body cannot be encoded.
  static std::optional<HttpRequest> makeURLRequest(const RemoteLLMConfig& config, const std::vector<Message>& messages,
                                                   std::int64_t maxTokens,
                                                   const std::optional<std::string>& reasoningEffort);
  static std::optional<HttpRequest> makeRuvoRankRequest(const RemoteLLMConfig& config, const RankingRequest& request);
  // One transport call; never throws.
  static SendOutcome perform(const HttpRequest& request, RemoteChatTransport& transport, std::stop_token stop);

  // One chat request raced against `timeout`, classified.
  SendResult sendOnce(const HttpRequest& request, Duration timeout);
  // A chat request with the reasoning-effort handling.
  SendResult sendCompletion(const std::vector<Message>& messages, std::int64_t maxTokens, Duration timeout);
  // One relay ranking request raced against `timeout`.
  RuvoResult sendRuvo(const HttpRequest& request, Duration timeout);

  // The first run of ASCII digits as a number; nothing without one or when it
  // does not fit a signed 64-bit integer.
  static std::optional<std::int64_t> firstInteger(std::string_view text);
  // The index a ranking reply names: its one run of ASCII digits. A reply
  // with several numbers in it ("2 or 3", an error text with a code and a
  // line) names no index.
  static std::optional<std::int64_t> indexInReply(std::string_view text);

  // The connection test of a configuration being edited: one tiny chat
  // request without "reasoning_effort"; touches no provider's state.
  static RemoteProbeResult probe(const RemoteLLMConfig& config, RemoteChatTransport& transport, Duration timeout);
  // The same, with the time limit counted on `clock`.
  static RemoteProbeResult probe(const RemoteLLMConfig& config, RemoteChatTransport& transport, Duration timeout,
                                 const runtime::Clock& clock);

  // What keeps the provider from working until it changes: "unauthorized"
  // (401, 403), "notFound" (404), or `unreachableReason` while nothing
  // answers at the endpoint's address; an answer clears it.
  static constexpr std::string_view unreachableReason = "unreachable";
  std::optional<std::string> persistentFailure();
  bool reasoningEffortRejected();
  const RemoteLLMConfig& config() const noexcept { return config_; }

 private:
  struct State {
    std::optional<std::string> persistentFailure;
    bool reasoningEffortRejected = false;
  };
  struct Raced {
    std::optional<SendOutcome> outcome;  // nothing: the time-out won, or the caller was cancelled
    std::int64_t latencyMs = 0;
    bool cancelled = false;
    std::string failure;  // the status token unless a 200 arrived
  };
  static Raced race(const HttpRequest& request, RemoteChatTransport& transport, Duration timeout,
                    const runtime::Clock& clock);
  // race() on the provider's transport and clock, with the persistent status
  // noted for every HTTP answer.
  Raced sendRaced(const HttpRequest& request, Duration timeout);
  std::optional<RankingResult> rankViaRuvo(const RankingRequest& request);
  void notePersistentStatus(int httpStatus);

  LLMBackendID id_;
  RemoteLLMConfig config_;
  CorrectionPromptBuilder promptBuilder_;
  std::shared_ptr<RemoteChatTransport> transport_;
  bool ranksViaRuvo_;
  Duration rankTimeout_;
  Duration polishTimeout_;
  Duration completionTimeout_;
  const runtime::Clock& clock_;
  std::function<void()> onReasoningEffortRejected_;
  std::string displayHost_;
  runtime::Actor<State> state_;
};

}  // namespace brevanto::remote
