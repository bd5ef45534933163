#pragma once

// What the end-to-end IBus clients share: signal hookup, dispatching until
// the bus goes quiet, and asking a context for the engine.

#include <glib-object.h>
#include <ibus.h>

#include <chrono>
#include <thread>

namespace brevanto::e2e {

template <class F>
void connect(gpointer instance, const char* signal, F* handler, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                        static_cast<GConnectFlags>(0));
}

// Dispatches what arrived until nothing more came for a while.
inline void drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(150)) {
  auto last = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last < quiet) {
    bool any = false;
    while (g_main_context_iteration(nullptr, FALSE)) any = true;
    if (any) last = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Dispatches until `done` holds (or `limit` passed), then until quiet: the
// engine answers late when the machine is loaded, and a fixed wait would
// read its state too early.
template <class Predicate>
void drainUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  drain();
}

// Asks for the engine; true once the context runs it.
inline bool engineRuns(IBusInputContext* context) {
  ibus_input_context_set_engine(context, "brevanto");
  drain(std::chrono::milliseconds(200));
  IBusEngineDesc* desc = ibus_input_context_get_engine(context);
  return desc != nullptr && g_strcmp0(ibus_engine_desc_get_name(desc), "brevanto") == 0;
}

}  // namespace brevanto::e2e
