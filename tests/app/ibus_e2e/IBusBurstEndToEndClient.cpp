// A flood of calls on the engine's own bus interface while IBus creates an
// input context and types into it. Context A types `nihc` Space and loses
// the focus; then a second thread sends a few thousand calls of several
// methods at once (on connections of its own, on the private session bus)
// and keeps that many in flight, sending one for each answer, while
// context B is created, gets the engine and types `nihc` Space five times;
// the flood ends then, or at ten times its first wave, or after 20 s.
// Every commit must arrive, in order: A 你好, B five 你好. The key replies'
// times during the flood and, afterwards, without it are printed (p50, p99,
// worst), as are the flood's answers by kind. Exits 0 when every commit
// arrived, 1 otherwise, 2 when the engine never came.
//   brevanto-ibus-burst-end-to-end-client [CALLS IN FLIGHT]
// With `hold`, A types its sentence and keeps the focus, with nothing more
// sent, until the client is killed: the engine at rest, to be measured.

#include <gio/gio.h>
#include <ibus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IBusClientLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using brevanto::e2e::connect;
using brevanto::e2e::drain;
using brevanto::e2e::drainUntil;
using brevanto::e2e::engineRuns;

constexpr const char* kEngineName = "org.brevanto.inputmethod.Brevanto.Engine";
constexpr const char* kEnginePath = "/org/brevanto/inputmethod/Brevanto";
constexpr int kFloodConnections = 4;

struct Commits {
  std::vector<std::string> texts;
};

void onCommit(IBusInputContext*, IBusText* text, gpointer data) {
  const gchar* utf8 = text != nullptr ? ibus_text_get_text(text) : nullptr;
  static_cast<Commits*>(data)->texts.emplace_back(utf8 != nullptr ? utf8 : "");
}

struct Key {
  guint keyval;
  guint keycode;  // evdev
};
const std::vector<Key> kNihcSpace = {{IBUS_KEY_n, 49}, {IBUS_KEY_i, 23}, {IBUS_KEY_h, 35}, {IBUS_KEY_c, 46},
                                     {IBUS_KEY_space, 57}};

// Each press's round trip through the daemon to the engine and back.
void typeKeys(IBusInputContext* context, std::vector<double>& replyMs) {
  for (const Key& key : kNihcSpace) {
    const auto start = Clock::now();
    ibus_input_context_process_key_event(context, key.keyval, key.keycode, 0);
    replyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ibus_input_context_process_key_event(context, key.keyval, key.keycode, IBUS_RELEASE_MASK);
    drain(std::chrono::milliseconds(20));
  }
}

std::string figures(std::vector<double> ms) {
  if (ms.empty()) return "none";
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  char line[160];
  std::snprintf(line, sizeof line, "%zu keys, p50 %.1f ms, p99 %.1f ms, worst %.1f ms", ms.size(), at(0.5),
                at(0.99), ms.back());
  return line;
}

// The flood: `wave` calls, round robin over methods and connections, all
// sent before the first answer is read, then one more for each answer until
// stop(), 10 × `wave` calls or 20 s; ends when all sent are answered or 25 s
// have passed.
class Flood {
 public:
  explicit Flood(int wave) : wave_(wave) {}
  void stop() { stopping_ = true; }

  void start() { thread_ = std::thread([this] { run(); }); }
  void waitSent() {
    while (!sent_.load() && !failed_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool running() const { return !finished_.load(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string report() {
    std::lock_guard lock(mutex_);
    std::string line = "flood: " + std::to_string(sentCount_) + " calls, at most " + std::to_string(wave_) +
                       " in flight, " + std::to_string(answered_) + " answered in " + std::to_string(tookMs_) + " ms:";
    for (const auto& [kind, count] : kinds_) line += " " + kind + "=" + std::to_string(count);
    return line;
  }
  bool allAnswered() {
    std::lock_guard lock(mutex_);
    return answered_ == sentCount_;
  }

 private:
  struct Method {
    const char* interface;
    const char* name;
  };

  static void onReply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* flood = static_cast<Flood*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    std::string kind = "ok";
    if (reply != nullptr) {
      g_variant_unref(reply);
    } else {
      gchar* remote = g_dbus_error_get_remote_error(error);
      kind = remote != nullptr ? remote : error->message;
      if (const auto dot = kind.rfind('.'); remote != nullptr && dot != std::string::npos) kind = kind.substr(dot + 1);
      g_free(remote);
      g_error_free(error);
    }
    std::lock_guard lock(flood->mutex_);
    ++flood->answered_;
    ++flood->kinds_[kind];
  }

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    std::vector<GDBusConnection*> connections;
    for (int i = 0; i < kFloodConnections && address != nullptr; ++i) {
      GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (connection != nullptr) connections.push_back(connection);
    }
    if (connections.empty()) {
      std::puts("flood: no session bus");
      failed_ = true;
      finished_ = true;
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
      return;
    }
    static const Method methods[] = {
        {"org.brevanto.inputmethod.Brevanto.Model", "Refresh"},
        {"org.brevanto.inputmethod.Brevanto.Developer", "RefreshStatus"},
        {"org.brevanto.inputmethod.Brevanto.Dictionary", "Words"},
        {"org.brevanto.inputmethod.Brevanto.Input", "Styles"},
    };
    const auto start = Clock::now();
    const auto send = [&] {
      const int i = sentCount_;
      const Method& method = methods[i % std::size(methods)];
      g_dbus_connection_call(connections[i % connections.size()], kEngineName, kEnginePath, method.interface,
                             method.name, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, onReply, this);
      std::lock_guard lock(mutex_);
      ++sentCount_;
    };
    for (int i = 0; i < wave_; ++i) send();
    sent_ = true;
    const auto sendUntil = start + std::chrono::seconds(20);
    const auto deadline = start + std::chrono::seconds(25);
    while (!allAnswered() && Clock::now() < deadline) {
      g_main_context_iteration(context, TRUE);
      while (!stopping_ && Clock::now() < sendUntil && sentCount_ < 10 * wave_ && inFlight() < wave_) send();
    }
    {
      std::lock_guard lock(mutex_);
      tookMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    for (GDBusConnection* connection : connections) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    finished_ = true;
  }

  int inFlight() {
    std::lock_guard lock(mutex_);
    return sentCount_ - answered_;
  }

  const int wave_;
  std::atomic<bool> stopping_{false};
  int sentCount_ = 0;
  std::thread thread_;
  std::atomic<bool> sent_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> finished_{false};
  std::mutex mutex_;
  int answered_ = 0;
  long tookMs_ = 0;
  std::map<std::string, int> kinds_;
};

IBusInputContext* makeContext(IBusBus* bus, const char* name, Commits& commits) {
  IBusInputContext* context = ibus_bus_create_input_context(bus, name);
  if (context == nullptr) return nullptr;
  connect(context, "commit-text", onCommit, &commits);
  ibus_input_context_set_capabilities(context, IBUS_CAP_PREEDIT_TEXT | IBUS_CAP_AUXILIARY_TEXT |
                                                   IBUS_CAP_LOOKUP_TABLE | IBUS_CAP_FOCUS |
                                                   IBUS_CAP_SURROUNDING_TEXT);
  ibus_input_context_focus_in(context);
  return context;
}

// Asks for the engine until the context runs it.
bool takeEngine(IBusInputContext* context, Clock::time_point deadline) {
  while (!engineRuns(context)) {
    if (Clock::now() > deadline) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string line;
  for (const std::string& text : texts) line += (line.empty() ? "" : " | ") + text;
  return line.empty() ? "(nothing)" : line;
}

}  // namespace

int main(int argc, char** argv) {
  const int wave = argc > 1 && std::atoi(argv[1]) > 0 ? std::clamp(std::atoi(argv[1]), 1, 5000) : 2000;
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!ibus_bus_is_connected(bus)) {
    if (Clock::now() > deadline) {
      std::puts("no IBus daemon to connect to");
      return 2;
    }
    drain(std::chrono::milliseconds(200));
  }
  Commits first, second;
  IBusInputContext* a = makeContext(bus, "brevanto-burst-a", first);
  if (a == nullptr || !takeEngine(a, deadline)) {
    std::puts("the engine brevanto never appeared on the bus");
    return 2;
  }
  std::vector<double> quiet, loaded;
  typeKeys(a, quiet);
  drainUntil([&] { return !first.texts.empty(); });
  if (argc > 1 && std::string(argv[1]) == "hold") {
    for (;;) g_main_context_iteration(nullptr, TRUE);
  }
  ibus_input_context_focus_out(a);
  drain(std::chrono::milliseconds(100));

  Flood flood(wave);
  flood.start();
  flood.waitSent();
  IBusInputContext* b = makeContext(bus, "brevanto-burst-b", second);
  const bool bRuns = b != nullptr && takeEngine(b, Clock::now() + std::chrono::seconds(20));
  std::printf("context B ran the engine %s\n", bRuns ? "" : "NOT");
  for (int sentence = 0; sentence < 5 && bRuns; ++sentence) {
    typeKeys(b, flood.running() ? loaded : quiet);
    drainUntil([&] { return second.texts.size() > static_cast<std::size_t>(sentence); },
               std::chrono::seconds(5));
  }
  flood.stop();
  while (flood.running()) drain(std::chrono::milliseconds(20));
  flood.join();
  // The same five sentences again, with no flood.
  for (int sentence = 0; sentence < 5 && bRuns; ++sentence) {
    typeKeys(b, quiet);
    drainUntil([&] { return second.texts.size() > static_cast<std::size_t>(5 + sentence); },
               std::chrono::seconds(5));
  }
  drain(std::chrono::milliseconds(200));

  std::printf("%s\n", flood.report().c_str());
  std::printf("A committed: %s\nB committed: %s\n", joined(first.texts).c_str(), joined(second.texts).c_str());
  std::printf("key replies during the flood: %s\n", figures(loaded).c_str());
  std::printf("key replies without it: %s\n", figures(quiet).c_str());
  const bool ok = first.texts == std::vector<std::string>{"你好"} &&
                  second.texts == std::vector<std::string>(10, "你好") && flood.allAnswered();
  std::puts(ok ? "burst end-to-end: ok" : "burst end-to-end: FAILED");
  if (b != nullptr) g_object_unref(b);
  g_object_unref(a);
  g_object_unref(bus);
  return ok ? 0 : 1;
}
