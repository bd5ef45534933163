#pragma once

// Rewrites a settled sentence of six or more Hanzi in the current polish
// style: after a short debounce the current provider is asked once with the
// style's prompt and examples, the reply is checked against the style's
// length band, and one event carrying the style's id is streamed. A newer
// snapshot, cancelPending(), switching off, a new provider or a new style
// ends the request in flight (DebouncedModelTask).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/llm/LLMCorrectionProvider.h"
#include "core/llm/PolishCoordinator.h"
#include "core/llm/PolishStyle.h"
#include "core/llm/PolishValidator.h"
#include "platform/runtime/Clock.h"

namespace brevanto {

template <typename Kind>
class DebouncedModelTask;

struct PolishTelemetry {
  PolishOutcome outcome = PolishOutcome::declined;
  std::int64_t latencyMs = 0;
  std::int64_t sourceChars = 0;
  std::int64_t outputChars = 0;
  std::string styleID;
  friend bool operator==(const PolishTelemetry&, const PolishTelemetry&) = default;
};

class LLMPolishCoordinator final : public PolishCoordinator {
 public:
  using Duration = runtime::Clock::Duration;
  static constexpr std::int64_t minHanziForPolish = 6;
  static constexpr Duration defaultDebounce = std::chrono::milliseconds(150);

  struct Options {
    Duration debounce = defaultDebounce;
    const runtime::Clock* clock = &runtime::SteadyClock::shared();
    const runtime::Clock* latencyClock = &runtime::SteadyClock::shared();
  };

  // A style whose band is outside the valid range is used with the built-in
  // style's band (logged).
  LLMPolishCoordinator(std::shared_ptr<LLMCorrectionProvider> provider, PolishStyle style,
                       bool enabled, PolishValidator validator, Options options);
  ~LLMPolishCoordinator() override;
  LLMPolishCoordinator(const LLMPolishCoordinator&) = delete;
  LLMPolishCoordinator& operator=(const LLMPolishCoordinator&) = delete;

  runtime::EventStream<PolishEvent> subscribe(std::uint64_t ticket) override;
  runtime::EventStream<PolishEvent> subscribe();
  void onRankSettled(PolishSnapshot snapshot) override;
  void cancelPending() override;
  // Both end the request in flight; a new provider also forgets the
  // telemetry.
  void setProvider(std::shared_ptr<LLMCorrectionProvider> provider);
  void setStyle(PolishStyle style);
  void setEnabled(bool enabled);
  std::string currentStyleID() const;
  std::optional<PolishTelemetry> lastTelemetry() const;

  bool isBusy() const;
  bool waitUntilIdle(std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

 private:
  struct Kind;
  std::unique_ptr<DebouncedModelTask<Kind>> task_;
};

}  // namespace brevanto
