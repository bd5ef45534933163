// The key reply time of the IBus engine as a client sees it: the round
// trip of ProcessKeyEvent through a real ibus-daemon to the engine and
// back, for letters (marked text and candidates) and for Space (a commit,
// whose field is read for learning), beside the same letters to IBus's own
// keyboard engine (the floor). run-key-reply-bench.sh starts the
// daemon, the engine and an application whose accessibility calls hang,
// then this client.

#include <benchmark/benchmark.h>
#include <ibus.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "bench/LatencySamples.h"

namespace {

using namespace std::chrono_literals;

// The typing pace between keys: replies are timed one key at a time.
constexpr auto kBetweenKeys = 15ms;

void drain(std::chrono::milliseconds quiet) {
  const auto until = std::chrono::steady_clock::now() + quiet;
  while (std::chrono::steady_clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
}

IBusBus* bus() {
  static IBusBus* const connected = [] {
    ibus_init();
    IBusBus* made = ibus_bus_new();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!ibus_bus_is_connected(made) && std::chrono::steady_clock::now() < deadline)
      drain(100ms);
    return made;
  }();
  return connected;
}

// An input context running `engine`, or null when it never came.
IBusInputContext* makeContext(const char* engine) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  IBusInputContext* ic = ibus_bus_create_input_context(bus(), "brevanto-key-bench");
  if (ic == nullptr) return nullptr;
  ibus_input_context_set_capabilities(ic, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_AUXILIARY_TEXT |
                                              IBUS_CAP_LOOKUP_TABLE | IBUS_CAP_FOCUS |
                                              IBUS_CAP_SURROUNDING_TEXT);
  ibus_input_context_focus_in(ic);
  while (std::chrono::steady_clock::now() < deadline) {
    ibus_input_context_set_engine(ic, engine);
    drain(200ms);
    IBusEngineDesc* desc = ibus_input_context_get_engine(ic);
    if (desc != nullptr && g_strcmp0(ibus_engine_desc_get_name(desc), engine) == 0) return ic;
  }
  return nullptr;
}

IBusInputContext* context() {
  static IBusInputContext* const made = makeContext("brevanto");
  return made;
}

void key(IBusInputContext* ic, guint keyval, guint keycode,
         brevanto::bench::LatencySamples* samples) {
  if (samples != nullptr) {
    samples->time([&] { ibus_input_context_process_key_event(ic, keyval, keycode, 0); });
  } else {
    ibus_input_context_process_key_event(ic, keyval, keycode, 0);
  }
  ibus_input_context_process_key_event(ic, keyval, keycode, IBUS_RELEASE_MASK);
  drain(kBetweenKeys);
}

void typeLetters(IBusInputContext* ic, brevanto::bench::LatencySamples* samples) {
  key(ic, IBUS_KEY_n, 49, samples);
  key(ic, IBUS_KEY_i, 23, samples);
  key(ic, IBUS_KEY_h, 35, samples);
  key(ic, IBUS_KEY_c, 46, samples);
}

// Letters: each of `nihc`, then Esc drops the composition (not timed).
void BM_IBusKeyReplyLetters(benchmark::State& state) {
  IBusInputContext* ic = context();
  if (ic == nullptr) {
    state.SkipWithError("no ibus-daemon with the engine brevanto (run run-key-reply-bench.sh)");
    return;
  }
  brevanto::bench::LatencySamples samples;
  for (auto _ : state) {
    typeLetters(ic, &samples);
    key(ic, IBUS_KEY_Escape, 1, nullptr);
  }
  samples.report(state);
}
BENCHMARK(BM_IBusKeyReplyLetters)->Iterations(100)->Unit(benchmark::kMillisecond);

// Space: `nihc` (not timed), then the Space that commits 你好.
void BM_IBusKeyReplySpace(benchmark::State& state) {
  IBusInputContext* ic = context();
  if (ic == nullptr) {
    state.SkipWithError("no ibus-daemon with the engine brevanto (run run-key-reply-bench.sh)");
    return;
  }
  brevanto::bench::LatencySamples samples;
  for (auto _ : state) {
    typeLetters(ic, nullptr);
    key(ic, IBUS_KEY_space, 57, &samples);
  }
  samples.report(state);
}
BENCHMARK(BM_IBusKeyReplySpace)->Iterations(100)->Unit(benchmark::kMillisecond);

// The floor on this machine: the same letters through the daemon to IBus's
// own keyboard engine, which answers at once.
void BM_IBusKeyReplyBaseline(benchmark::State& state) {
  static IBusInputContext* const ic = makeContext("xkb:us::eng");
  if (ic == nullptr) {
    state.SkipWithError("IBus's xkb:us::eng engine is not available");
    return;
  }
  brevanto::bench::LatencySamples samples;
  for (auto _ : state) typeLetters(ic, &samples);
  samples.report(state);
}
BENCHMARK(BM_IBusKeyReplyBaseline)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
