#pragma once

// Continues a settled sentence of four or more Hanzi: after a short
// debounce the current provider is asked once, the reply is cleaned and
// checked, and one event is streamed. One request in flight; a newer
// snapshot, cancelPending() or switching off ends it (DebouncedModelTask).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/llm/CompletionCoordinator.h"
#include "core/llm/CompletionPrompt.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "platform/runtime/Clock.h"

namespace brevanto {

template <typename Kind>
class DebouncedModelTask;

struct CompletionTelemetry {
  CompletionOutcome outcome = CompletionOutcome::declined;
  std::int64_t latencyMs = 0;
  std::int64_t sourceChars = 0;
  std::int64_t outputChars = 0;
  friend bool operator==(const CompletionTelemetry&, const CompletionTelemetry&) = default;
};

class LLMCompletionCoordinator final : public CompletionCoordinator {
 public:
  using Duration = runtime::Clock::Duration;
  static constexpr Duration defaultDebounce = std::chrono::milliseconds(150);

  struct Options {
    Duration debounce = defaultDebounce;
    const runtime::Clock* clock = &runtime::SteadyClock::shared();
    // Latencies are measured here; tests pass their manual clock.
    const runtime::Clock* latencyClock = &runtime::SteadyClock::shared();
  };

  LLMCompletionCoordinator(std::shared_ptr<LLMCorrectionProvider> provider, bool enabled,
                           CompletionValidator validator, Options options);
  ~LLMCompletionCoordinator() override;
  LLMCompletionCoordinator(const LLMCompletionCoordinator&) = delete;
  LLMCompletionCoordinator& operator=(const LLMCompletionCoordinator&) = delete;

  runtime::EventStream<CompletionEvent> subscribe(std::uint64_t ticket) override;
  runtime::EventStream<CompletionEvent> subscribe();
  void onRankSettled(CompletionSnapshot snapshot) override;
  void cancelPending() override;
  // Only the provider changes: a request past its debounce keeps its own.
  void updateProvider(std::shared_ptr<LLMCorrectionProvider> provider);
  void setEnabled(bool enabled);
  std::optional<CompletionTelemetry> lastTelemetry() const;

  bool isBusy() const;
  bool waitUntilIdle(std::chrono::milliseconds patience = std::chrono::seconds(10)) const;

 private:
  struct Kind;
  std::unique_ptr<DebouncedModelTask<Kind>> task_;
};

}  // namespace brevanto
