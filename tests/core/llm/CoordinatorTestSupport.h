/*
 * Drives a whole correction request without real time or a real model. start() builds the provider
 * and coordinator and takes the subscription, send() hands in a snapshot, and settle() waits for
 * the passes and then runs the loop, after which the collected events can be checked. The provider
 * and the coordinator share one clock, so scripted latencies are measured without a real delay.
 */
#pragma once

// A coordinator over the table engine and a scripted provider, on a manual
// clock, with its events collected on a main loop and its log captured.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/llm/LLMCorrectionCoordinator.h"
#include "platform/Log.h"
#include "platform/runtime/MainLoop.h"
#include "tests/core/llm/LLMTestSupport.h"
#include "tests/support/ScriptedProvider.h"
#include "tests/support/TableEngine.h"

namespace brevanto::testing {

using namespace std::chrono_literals;

class CoordinatorHarness {
 public:
  // 他们，再见: two clauses of two syllables; 你 alone: one syllable.
  const std::string tamf = keysOf({"ta", "men"});
  const std::string zdjm = keysOf({"zai", "jian"});
  const std::string ni = keysOf({"ni"});

  CoordinatorHarness() {
    engine->readings(tamf, {{"他们", -1}, {"她们", -2}, {"它们", -3}});
    engine->readings(zdjm, {{"再见", -1}, {"在见", -2}});
    engine->readings(ni, {{"你", -1}, {"泥", -2}});
    engine->readings(keysOf({"hao"}), {{"好", -1}});
  }
  // Ends the coordinator while the members it works with still exist; left to member order, events
  // and stream would be destroyed before it.
  ~CoordinatorHarness() { stop(); }

  // A provider that writes before ranking.
  static ScriptedProvider::Config writer(LLMBackendID id = LLMBackendID::remote) {
    ScriptedProvider::Config config;
    config.id = id;
    config.writesBeforeRanking = true;
    return config;
  }
  static ScriptedProvider::Config searcher() {
    ScriptedProvider::Config config;
    config.searchesClauses = true;
    return config;
  }

  // adjust runs after the clocks are set and before the options are moved in, so a test can still
  // replace anything. The harness subscribes with ticket 1; a later ticket has to be higher to
  // take over.
  void start(ScriptedProvider::Config config = {},
             std::function<void(LLMCorrectionCoordinator::Options&)> adjust = nullptr) {
    provider = std::make_shared<ScriptedProvider>(config, &clock);
    LLMCorrectionCoordinator::Options options;
    options.clock = &clock;
    options.latencyClock = &clock;
    if (adjust) adjust(options);
    coordinator = std::make_unique<LLMCorrectionCoordinator>(provider, engine, LatticeConfig(),
                                                             std::move(options));
    listen(coordinator->subscribe(1));
  }

  void listen(runtime::EventStream<CorrectionEvent> next) {
    stream = std::move(next);
    stream.listen(loop, [this](CorrectionEvent e) { events.push_back(std::move(e)); });
  }

  void stop() {
    // The coordinator goes first, so the loop then drains whatever it had still posted.
    coordinator.reset();
    loop.runUntilIdle();
  }

  // endedClause is true by default, which lets a pass start without the debounce wait; tests of
  // the wait pass false and then move the clock.
  static CompositionSnapshot snapshot(std::uint64_t id, std::vector<ClauseConversion> clauses,
                                      std::string preceding = "前文", std::uint64_t composition = 1,
                                      bool endedClause = true) {
    CompositionSnapshot s;
    s.requestID = id;
    s.precedingContext = std::move(preceding);
    s.clauses = std::move(clauses);
    s.compositionID = composition;
    s.endedClause = endedClause;
    return s;
  }
  std::vector<ClauseConversion> twoClauses() const {
    return {clauseOf(tamf, "他们", std::string("，")), clauseOf(zdjm, "再见")};
  }

  void send(CompositionSnapshot s) { coordinator->onCompositionChanged(std::move(s)); }
  // Waits until the passes have ended and their events are in.
  void settle() {
    ASSERT_TRUE(coordinator->waitUntilIdle());
    // Events are delivered on the loop, so without this run they would still be queued.
    loop.runUntilIdle();
  }
  void passDebounce(std::chrono::milliseconds wait = 180ms) {
    // The sleeper has to be there first; a clock moved too early would leave the later wait
    // unfinished.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(wait);
  }
  std::vector<std::string> rankLog() const { return logs.messages("rank"); }

  platform::ScopedLogCapture logs;
  runtime::ManualClock clock;
  runtime::MainLoop loop;
  std::shared_ptr<TableEngine> engine = std::make_shared<TableEngine>();
  std::shared_ptr<ScriptedProvider> provider;
  std::unique_ptr<LLMCorrectionCoordinator> coordinator;
  runtime::EventStream<CorrectionEvent> stream;
  std::vector<CorrectionEvent> events;
};

}  // namespace brevanto::testing
