#pragma once

// The skeleton of a sentence-level model task (completion, polish): a
// settled snapshot passes the kind's gate, waits out a debounce, asks the
// current provider once through the kind's prompt runner and streams the
// one event the kind makes of the reply. One request in flight: a newer
// snapshot, cancelPending() or switching off ends it, and a reply for a
// snapshot that is no longer the latest is dropped. All state lives in one
// actor; a request releases it only for the debounce and the provider call.
//
// A Kind provides:
//   Snapshot, Event, Request, State (its own settings and telemetry);
//   static bool admits(const State&, const Snapshot&, bool enabled)
//       the gate, logging why a snapshot is skipped;
//   static Request prepare(const State&, const Snapshot&, LLMBackendID)
//       the request to send (logs it);
//   static std::optional<std::string> ask(LLMCorrectionProvider&, const Request&);
//   static void logDropped(const Snapshot&, std::int64_t latencyMs);
//   static Event conclude(State&, const Snapshot&, const Request&, LLMBackendID,
//                         const std::optional<std::string>& reply, std::int64_t latencyMs)
//       validates the reply, keeps the telemetry and makes the event;
//   static void logEnabled(bool enabled).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/LLMCorrectionProvider.h"
#include "platform/runtime/Actor.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/TaskSlot.h"

namespace brevanto {

template <typename Kind>
class DebouncedModelTask {
 public:
  using Snapshot = typename Kind::Snapshot;
  using Event = typename Kind::Event;
  using State = typename Kind::State;
  using Duration = runtime::Clock::Duration;

  struct Timing {
    Duration debounce{};
    const runtime::Clock* clock = &runtime::SteadyClock::shared();
    // Latencies are measured here; tests pass their manual clock.
    const runtime::Clock* latencyClock = &runtime::SteadyClock::shared();
  };

  DebouncedModelTask(std::shared_ptr<LLMCorrectionProvider> provider, bool enabled, State state, Timing timing)
      : clock_(*timing.clock), latencyClock_(*timing.latencyClock), actor_(std::make_unique<runtime::Actor<Shared>>()) {
    if (!provider) throw std::invalid_argument("a model task needs a provider");
    actor_->withLock([&](Shared& s) {
      s.provider = std::move(provider);
      s.isEnabled = enabled;
      s.debounce = timing.debounce;
      s.kind = std::move(state);
    });
  }

  ~DebouncedModelTask() {
    runtime::TaskSlot tasks;
    actor_->withLock([&](Shared& s) { tasks = std::move(s.inFlight); });
    tasks.cancelAndJoin();
  }

  DebouncedModelTask(const DebouncedModelTask&) = delete;
  DebouncedModelTask& operator=(const DebouncedModelTask&) = delete;

  runtime::EventStream<Event> subscribe(std::uint64_t ticket) {
    return actor_->withLock([&](Shared& s) { return s.events.subscribe(ticket); });
  }
  runtime::EventStream<Event> subscribe() {
    return actor_->withLock([](Shared& s) { return s.events.subscribe(); });
  }

  void onRankSettled(Snapshot snapshot) {
    actor_->withLock([&](Shared& s) {
      s.inFlight.cancel();
      s.latestRequestID = snapshot.requestID;
      if (!Kind::admits(s.kind, snapshot, s.isEnabled)) return;
      ++activeTasks_;
      s.inFlight.start([this, snapshot = std::move(snapshot)](std::stop_token stop) {
        struct Ended {
          std::atomic<std::int64_t>& count;
          ~Ended() { --count; }
        } ended{activeTasks_};
        run(snapshot, std::move(stop));
      });
    });
  }

  void cancelPending() {
    actor_->withLock([](Shared& s) { s.endRequest(); });
  }

  void setEnabled(bool enabled) {
    actor_->withLock([&](Shared& s) {
      if (enabled == s.isEnabled) return;
      s.isEnabled = enabled;
      if (!enabled) s.endRequest();
      Kind::logEnabled(enabled);
    });
  }

  // The new provider serves the next request; with `endRequest` the one in
  // flight ends as well, else it keeps its own provider.
  void setProvider(std::shared_ptr<LLMCorrectionProvider> provider, bool endRequest) {
    if (!provider) throw std::invalid_argument("a model task needs a provider");
    actor_->withLock([&](Shared& s) {
      if (endRequest) s.endRequest();
      s.provider = std::move(provider);
    });
  }

  // Runs `change` on the kind's state under the actor; `endRequest` first
  // ends the request in flight.
  template <typename F>
  auto withState(bool endRequest, F&& change) {
    return actor_->withLock([&](Shared& s) {
      if (endRequest) s.endRequest();
      return change(s.kind);
    });
  }
  template <typename F>
  auto withState(F&& read) const {
    return actor_->withLock([&](Shared& s) { return read(std::as_const(s.kind)); });
  }

  bool isBusy() const { return activeTasks_.load() > 0; }

  bool waitUntilIdle(std::chrono::milliseconds patience) const {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (isBusy()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

 private:
  struct Shared {
    std::shared_ptr<LLMCorrectionProvider> provider;
    bool isEnabled = false;
    Duration debounce{};
    State kind;
    runtime::TaskSlot inFlight;
    std::optional<std::uint64_t> latestRequestID;
    runtime::EventStreamSource<Event> events;

    void endRequest() {
      inFlight.cancel();
      latestRequestID.reset();
    }
  };

  void run(const Snapshot& snapshot, std::stop_token stop) {
    actor_->withLock([&](Shared& s) {
      const Duration wait = s.debounce;
      if (!actor_->awaitUnlocked([&] { return clock_.sleepFor(wait, stop); })) return;
      if (stop.stop_requested()) return;
      auto provider = s.provider;
      const LLMBackendID backend = provider->id();
      const auto request = Kind::prepare(s.kind, snapshot, backend);
      const auto started = latencyClock_.now();
      const std::optional<std::string> reply = actor_->awaitUnlocked([&] { return Kind::ask(*provider, request); });
      const std::int64_t latencyMs = BrevantoLog::milliseconds(latencyClock_.now() - started);
      if (stop.stop_requested()) return;
      if (!s.latestRequestID || *s.latestRequestID != snapshot.requestID) {
        Kind::logDropped(snapshot, latencyMs);
        return;
      }
      Event event = Kind::conclude(s.kind, snapshot, request, backend, reply, latencyMs);
      static_cast<void>(s.events.yield(std::move(event)));
    });
  }

  const runtime::Clock& clock_;
  const runtime::Clock& latencyClock_;
  std::unique_ptr<runtime::Actor<Shared>> actor_;
  std::atomic<std::int64_t> activeTasks_{0};
};

}  // namespace brevanto
