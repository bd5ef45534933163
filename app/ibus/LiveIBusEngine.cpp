#include "app/ibus/LiveIBusEngine.h"

#include <cstdint>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ibus/BrevantoInputController.h"
#include "app/ibus/IBusCandidateSurface.h"
#include "app/ibus/IBusClientApplication.h"
#include "app/ibus/IBusClientContext.h"
#include "app/ibus/IBusSurroundingText.h"
#include "core/diagnostics/BrevantoLog.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

LiveIBusEngineShared* gShared = nullptr;

// One input context as seen through its engine object.
class LiveContext final : public IBusClientContext, public IBusCandidateSurface {
 public:
  explicit LiveContext(IBusEngine* engine) : engine_(engine) {}

  void detachEngine() { engine_ = nullptr; }

  // The compositor's contexts (gnome-shell uses more than one in turn) all
  // serve the same windows: a window is the identity, whichever context.
  std::string objectPath() override { return window ? "compositor#" + *window : contextPath; }
  std::optional<std::string> clientName() override { return client; }
  bool isBridged() override { return bridged; }

  void commitText(std::string_view text) override {
    if (engine_ == nullptr) return;
    if (holdingCommits_) {
      held_.emplace_back(text);
      return;
    }
    BrevantoLog::session().debug("ibus commit into %{public}s bytes=%ld", objectPath().c_str(),
                                 static_cast<long>(text.size()));
    ibus_engine_commit_text(engine_, text_(text));
    lastThroughBridge = std::chrono::steady_clock::now();
  }

  // While a key of an XIM client is handled: what it commits waits, so that
  // a commit that is just the key's own character goes back as the key.
  void holdCommits() { holdingCommits_ = true; }
  // True when the only text held is `typed`: dropped, for the key to go back.
  bool releaseCommits(std::string_view typed) {
    holdingCommits_ = false;
    std::vector<std::string> held = std::move(held_);
    held_.clear();
    if (!typed.empty() && held.size() == 1 && held.front() == typed) return true;
    for (const std::string& text : held) commitText(text);
    return false;
  }

  void updatePreeditText(std::string_view text, const Underline& underline, std::int64_t cursor,
                         bool visible) override {
    if (engine_ == nullptr) return;
    IBusText* preedit = text_(text);
    if (underline.end > underline.start) {
      ibus_text_append_attribute(preedit, IBUS_ATTR_TYPE_UNDERLINE, IBUS_ATTR_UNDERLINE_SINGLE,
                                 static_cast<guint>(underline.start), static_cast<guint>(underline.end));
    }
    ibus_engine_update_preedit_text_with_mode(engine_, preedit, static_cast<guint>(cursor),
                                              visible ? TRUE : FALSE, IBUS_ENGINE_PREEDIT_CLEAR);
  }

  Rect cursorLocation() override { return caret; }

  std::optional<SurroundingText> surroundingText() override {
    if (engine_ == nullptr || (capabilities & IBUS_CAP_SURROUNDING_TEXT) == 0) return std::nullopt;
    if (!surroundingSinceFocus) return std::nullopt;
    return readSurroundingText(engine_);
  }

  void deleteSurroundingText(std::int64_t offset, std::int64_t count) override {
    if (engine_ == nullptr) return;
    ibus_engine_delete_surrounding_text(engine_, static_cast<gint>(offset), static_cast<guint>(count));
  }

  void updateLookupTable(const std::vector<Row>& rows, std::int64_t cursor) override {
    if (engine_ == nullptr) return;
    const auto size = static_cast<guint>(std::max<std::size_t>(rows.size(), 1));
    IBusLookupTable* table = ibus_lookup_table_new(std::min<guint>(size, 16), 0, TRUE, FALSE);
    ibus_lookup_table_set_orientation(table, IBUS_ORIENTATION_VERTICAL);
    for (const Row& row : rows) {
      ibus_lookup_table_append_candidate(table, text_(row.text));
      ibus_lookup_table_append_label(table, text_(row.label + "."));
    }
    if (cursor >= 0 && static_cast<std::size_t>(cursor) < rows.size()) {
      ibus_lookup_table_set_cursor_pos(table, static_cast<guint>(cursor));
    } else {
      ibus_lookup_table_set_cursor_visible(table, FALSE);
    }
    ibus_engine_update_lookup_table(engine_, table, TRUE);
  }

  void hideLookupTable() override {
    if (engine_ != nullptr) ibus_engine_hide_lookup_table(engine_);
  }

  void updateAuxiliaryText(std::string_view text) override {
    if (engine_ == nullptr) return;
    ibus_engine_update_auxiliary_text(engine_, text_(text), text.empty() ? FALSE : TRUE);
  }

  // The mode property: registered with each focus (the panel shows the
  // focused engine's list), updated when the mode changes.
  void showMode(bool english, bool registerList) {
    if (engine_ == nullptr) return;
    const char* label = english ? "英" : "中";
    if (modeProperty_ == nullptr) {
      modeProperty_ = ibus_property_new(kIBusModeProperty, PROP_TYPE_NORMAL, text_(label), nullptr,
                                        text_("中文 / 英文（Shift）"), TRUE, TRUE, PROP_STATE_UNCHECKED, nullptr);
      g_object_ref_sink(modeProperty_);
      registerList = true;
    } else if (!registerList && shownEnglish_ == english) {
      return;
    }
    shownEnglish_ = english;
    ibus_property_set_label(modeProperty_, text_(label));
    ibus_property_set_symbol(modeProperty_, text_(label));
    if (!registerList) {
      ibus_engine_update_property(engine_, modeProperty_);
      return;
    }
    registerProperties();
  }

  // The panel shows the list last registered: the mode, then the menu.
  void registerProperties() {
    if (engine_ == nullptr || modeProperty_ == nullptr) return;
    IBusPropList* list = ibus_prop_list_new();
    g_object_ref_sink(list);
    ibus_prop_list_append(list, modeProperty_);
    if (gShared != nullptr && gShared->menu != nullptr) gShared->menu->appendTo(list);
    ibus_engine_register_properties(engine_, list);
    g_object_unref(list);
  }

  void updateProperty(IBusProperty* property) {
    if (engine_ != nullptr && modeProperty_ != nullptr) ibus_engine_update_property(engine_, property);
  }

  ~LiveContext() override {
    if (modeProperty_ != nullptr) g_object_unref(modeProperty_);
  }

  LiveContext(const LiveContext&) = delete;
  LiveContext& operator=(const LiveContext&) = delete;

  std::string contextPath;
  std::optional<std::string> client;
  // IBus named the client as one it bridges (kIBusBridgedClientName).
  bool bridged = false;
  // When a commit or a forwarded key last went into the bridge's queue.
  std::chrono::steady_clock::time_point lastThroughBridge;
  // The context path the client was named for.
  std::optional<std::string> clientNamedFor;
  Rect caret;
  guint capabilities = 0;
  guint purpose = IBUS_INPUT_PURPOSE_FREE_FORM;
  bool enabled = false;
  // The compositor's context: the window it serves now (absent while
  // unknown), and whether that window has told its text since it took the
  // focus (the text libibus keeps is the last window's until it does).
  bool servesWindows = false;
  std::optional<std::string> window;
  bool windowUncertain = false;
  bool surroundingSinceFocus = true;
  // While the window behind the compositor's context is being asked for:
  // the ask's number (a later ask or a focus change makes an answer stale),
  // when it began, whether it was asked at a focus, and the keys typed
  // meanwhile, held in order for the session the answer names.
  struct HeldKey {
    guint keyval = 0;
    guint keycode = 0;
    guint state = 0;
  };
  bool naming = false;
  std::uint64_t namingAsk = 0;
  gint64 namingSince = 0;
  bool namingAtFocus = false;
  std::vector<HeldKey> heldKeys;

 private:
  static IBusText* text_(std::string_view text) {
    return ibus_text_new_from_string(std::string(text).c_str());
  }

  IBusEngine* engine_;
  bool holdingCommits_ = false;
  std::vector<std::string> held_;
  IBusProperty* modeProperty_ = nullptr;
  bool shownEnglish_ = false;
};

struct EngineState {
  std::shared_ptr<LiveContext> context;
  std::unique_ptr<BrevantoInputController> controller;
};

struct LiveEngine {
  IBusEngine parent;
  EngineState* state;
};

struct LiveEngineClass {
  IBusEngineClass parent;
};

gpointer gParentClass = nullptr;

EngineState& stateOf(IBusEngine* engine) { return *reinterpret_cast<LiveEngine*>(engine)->state; }

// Runs what the session posted to the runtime loop (model events, timers
// that are due) after each call of the daemon.
void settle() {
  if (gShared != nullptr && gShared->environment != nullptr) gShared->environment->mainLoop().runUntilIdle();
}

// After a key the runtime's jobs (learning records, timers) run once the
// reply has gone: the client waits for the reply, not for them.
void settleAfterReply() {
  static bool pending = false;
  if (pending) return;
  pending = true;
  g_idle_add(
      [](gpointer) -> gboolean {
        pending = false;
        settle();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// After a key or a panel action: the panel's mode property follows the
// session's mode.
void settleAndShowMode(IBusEngine* engine) {
  settle();
  EngineState& state = stateOf(engine);
  state.context->showMode(state.controller->isEnglishMode(), false);
}

void showFocusedApplication(const LiveContext& context) {
  if (gShared == nullptr) return;
  gShared->focusedApplication.store(context.client ? std::make_shared<const std::string>(*context.client) : nullptr);
}

void focusIn(IBusEngine* engine) {
  EngineState& state = stateOf(engine);
  BrevantoLog::session().debug("ibus focus in %{public}s", state.context->objectPath().c_str());
  if (gShared == nullptr) return;
  gShared->focusedContextIsSecure = state.context->purpose == IBUS_INPUT_PURPOSE_PASSWORD ||
                                    state.context->purpose == IBUS_INPUT_PURPOSE_PIN;
  gShared->focusedContextIsBridged = state.context->bridged;
  gShared->focusedContext = state.context;
  showFocusedApplication(*state.context);
  if (gShared->onFocusIn) gShared->onFocusIn();
  if (gShared->renderer != nullptr) gShared->renderer->setSurface(state.context);
  state.controller->activateServer(state.context);
  settle();
  state.context->showMode(state.controller->isEnglishMode(), true);
}

// Whether Brevanto is the active engine, told after the daemon's call has
// been answered (what follows it may talk to the X server).
void setEnabled(IBusEngine* engine, bool enabled) {
  EngineState& state = stateOf(engine);
  if (gShared == nullptr || state.context->enabled == enabled) return;
  state.context->enabled = enabled;
  gShared->enabledEngines += enabled ? 1 : -1;
  static bool pending = false;
  if (pending) return;
  pending = true;
  g_idle_add(
      [](gpointer) -> gboolean {
        pending = false;
        static bool told = false;
        const bool active = gShared != nullptr && gShared->enabledEngines > 0;
        if (gShared != nullptr && active != told && gShared->onActiveChanged) {
          told = active;
          gShared->onActiveChanged(active);
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// The application window the compositor's context served last, and when
// it left it.
struct LeftWindow {
  std::string window;
  gint64 at = 0;
};
std::optional<LeftWindow> gLeftWindow;

// The window the compositor's context now serves: of the windows that say
// they are active, the one the focus did not just leave, an application's
// before the shell's own (its switcher may still say it is active once it
// has closed). A toolkit marks its window active a moment after the
// compositor gave it the focus (GTK 4 on a loaded machine: several hundred
// ms), and the window it left may still say it is; a window that has just
// opened may not be on the accessibility bus yet. While only the left one
// says it is active, or none does, there is no answer yet.
struct ServedWindow {
  std::optional<LiveIBusEngineShared::CompositorWindow> window;
  bool certain = true;
};

// How long the window the focus left may still say it is active.
constexpr gint64 kLeftWindowSettleMicroseconds = 1000000;

std::optional<ServedWindow> servedWindowAmong(const std::vector<LiveIBusEngineShared::CompositorWindow>& windows) {
  const bool justLeft = gLeftWindow && g_get_monotonic_time() - gLeftWindow->at < kLeftWindowSettleMicroseconds;
  std::optional<LiveIBusEngineShared::CompositorWindow> shells;
  for (const LiveIBusEngineShared::CompositorWindow& window : windows) {
    if (justLeft && window.window == gLeftWindow->window) continue;
    if (!clientIsCompositor(window.application)) return ServedWindow{window, true};
    if (!shells) shells = window;
  }
  if (shells) return ServedWindow{shells, true};
  return std::nullopt;
}

// Names the compositor's context after the window it serves.
void serveWindow(LiveContext& context, const ServedWindow& served) {
  context.client = served.window ? std::optional<std::string>(served.window->application) : std::nullopt;
  context.window = served.window ? served.window->window : std::string("unknown");
  context.windowUncertain = !served.certain;
  BrevantoLog::session().debug("ibus client %{public}s serves %{public}s, named by the focused window%{public}s",
                               context.contextPath.c_str(), context.client.value_or("an unknown window").c_str(),
                               served.certain ? "" : " (to be asked again)");
}

bool processKey(IBusEngine* engine, guint keyval, guint keycode, guint state, bool* held);

// The answer to an ask is stale once the context has asked again, been
// given its window or closed.
LiveContext* askingContext(IBusEngine* engine, std::uint64_t ask) {
  auto* live = reinterpret_cast<LiveEngine*>(engine);
  if (gShared == nullptr || live->state == nullptr) return nullptr;
  LiveContext& context = *live->state->context;
  return context.naming && context.namingAsk == ask ? &context : nullptr;
}

// Ends an ask: the context serves the window named, the focus it was asked
// at goes to that window's session, and the keys held meanwhile follow in
// order; one the session does not take goes on to the window.
void settleNaming(IBusEngine* engine, const ServedWindow& served) {
  EngineState& state = stateOf(engine);
  LiveContext& context = *state.context;
  const std::optional<std::string> before = context.window;
  context.naming = false;
  ++context.namingAsk;
  serveWindow(context, served);
  if (context.namingAtFocus) {
    focusIn(engine);
  } else {
    // Asked again at a key: the answer is taken as it is.
    context.windowUncertain = false;
    if (context.window != before) {
      showFocusedApplication(context);
      state.controller->activateServer(state.context);
    }
  }
  std::vector<LiveContext::HeldKey> keys = std::move(context.heldKeys);
  context.heldKeys.clear();
  std::size_t forwarded = 0;
  for (const LiveContext::HeldKey& key : keys) {
    bool held = false;
    const bool consumed = processKey(engine, key.keyval, key.keycode, key.state, &held);
    if (!held && !consumed) {
      ibus_engine_forward_key_event(engine, key.keyval, key.keycode, key.state);
      ++forwarded;
    }
  }
  if (!keys.empty()) {
    BrevantoLog::session().debug("ibus keys held for the window's name: %zu, %zu passed on", keys.size(), forwarded);
  }
}

// An ask whose answer cannot be waited for (the focus leaves, or another
// ask comes, with keys held): they go to the session of an unknown window
// rather than wait for a window that no longer has the focus.
void abandonNaming(IBusEngine* engine) {
  LiveContext& context = *stateOf(engine).context;
  if (!context.naming) return;
  if (context.heldKeys.empty()) {
    context.naming = false;
    ++context.namingAsk;
    return;
  }
  settleNaming(engine, ServedWindow{std::nullopt, false});
}

// How long an answer is waited for (the keys typed meanwhile wait with it),
// how long a window that does not say yet that it is active is asked again
// for at a focus (after that the window left counts again), and how often.
constexpr auto kNamingDeadline = std::chrono::milliseconds(2000);
constexpr gint64 kActiveWaitMicroseconds = kLeftWindowSettleMicroseconds;
constexpr auto kAskAgainAfter = std::chrono::milliseconds(25);

// Keeps an engine object alive for a callback that may come after it
// closed, or never run (the runtime loop ends with it still queued).
class HeldEngine {
 public:
  explicit HeldEngine(IBusEngine* engine) : engine_(engine) { g_object_ref(engine_); }
  ~HeldEngine() { g_object_unref(engine_); }
  HeldEngine(const HeldEngine&) = delete;
  HeldEngine& operator=(const HeldEngine&) = delete;
  IBusEngine* get() const { return engine_; }

 private:
  IBusEngine* engine_;
};

void sendAsk(IBusEngine* engine, std::uint64_t ask);

void windowsAnswered(IBusEngine* engine, std::uint64_t ask,
                     const std::vector<LiveIBusEngineShared::CompositorWindow>& windows) {
  LiveContext* context = askingContext(engine, ask);
  if (context == nullptr) return;
  if (const std::optional<ServedWindow> served = servedWindowAmong(windows)) {
    settleNaming(engine, *served);
    return;
  }
  if (!context->namingAtFocus || g_get_monotonic_time() - context->namingSince >= kActiveWaitMicroseconds) {
    // A guess: the first key asks again.
    settleNaming(engine, ServedWindow{windows.empty() ? std::nullopt : std::optional(windows.front()), false});
    return;
  }
  gShared->environment->mainLoop().postAfter(kAskAgainAfter, [held = std::make_shared<HeldEngine>(engine), ask] {
    if (askingContext(held->get(), ask) != nullptr) sendAsk(held->get(), ask);
  });
}

void sendAsk(IBusEngine* engine, std::uint64_t ask) {
  gShared->askCompositorWindows([held = std::make_shared<HeldEngine>(engine),
                                 ask](const std::vector<LiveIBusEngineShared::CompositorWindow>& windows) {
    windowsAnswered(held->get(), ask, windows);
  });
}

// Asks which window the compositor's context serves, at a focus or at the
// first key after a guess. The main loop goes on meanwhile; an answer that
// does not come within the deadline leaves the window unknown.
void askWindow(IBusEngine* engine, bool atFocus) {
  abandonNaming(engine);
  LiveContext& context = *stateOf(engine).context;
  context.naming = true;
  context.namingAtFocus = atFocus;
  context.namingSince = g_get_monotonic_time();
  const std::uint64_t ask = ++context.namingAsk;
  gShared->environment->mainLoop().postAfter(kNamingDeadline, [held = std::make_shared<HeldEngine>(engine), ask] {
    if (askingContext(held->get(), ask) != nullptr) {
      BrevantoLog::session().info("active window read took longer than %ld ms, given up",
                                  static_cast<long>(kNamingDeadline.count()));
      settleNaming(held->get(), ServedWindow{std::nullopt, false});
    }
  });
  sendAsk(engine, ask);
}

// The client's program, once per context: from the name IBus gives, else
// (a daemon that sends no FocusInId, or an empty name) from the process of
// the window that has the focus as the context takes it. The compositor's
// context is named again at every focus, after the window it now serves:
// false while that answer is awaited (the focus is taken once it comes).
bool nameClient(IBusEngine* engine, const gchar* client) {
  LiveContext& context = *stateOf(engine).context;
  if (client != nullptr && clientIsCompositor(client)) context.servesWindows = true;
  if (context.servesWindows) {
    context.surroundingSinceFocus = false;
    context.clientNamedFor = context.contextPath;
    if (gShared != nullptr && gShared->askCompositorWindows && gShared->environment != nullptr) {
      askWindow(engine, true);
      return false;
    }
    serveWindow(context, ServedWindow{});
    return true;
  }
  if (client != nullptr && *client != '\0') {
    context.bridged = g_strcmp0(client, kIBusBridgedClientName) == 0;
    context.client = applicationOfClient(client, x11FocusedWindowApplication);
  } else if (context.clientNamedFor != context.contextPath) {
    context.client = x11FocusedWindowApplication();
  } else {
    return true;
  }
  context.clientNamedFor = context.contextPath;
  BrevantoLog::session().debug("ibus client %{public}s is %{public}s, named%{public}s", context.contextPath.c_str(),
                               context.client.value_or("").c_str(),
                               client != nullptr && *client != '\0' ? " by IBus" : " by its window");
  return true;
}

// IBus names the focused context only with some focus changes (and one
// engine may serve every context in turn), so the daemon is asked which
// context has the focus: its path is the client's identity.
void onFocusIn(IBusEngine* engine) {
  if (gShared != nullptr && gShared->bus != nullptr) {
    gchar* path = ibus_bus_current_input_context(gShared->bus);
    if (path != nullptr && *path != '\0') stateOf(engine).context->contextPath = path;
    g_free(path);
  }
  if (nameClient(engine, nullptr)) focusIn(engine);
}

void onFocusInId(IBusEngine* engine, const gchar* objectPath, const gchar* client) {
  EngineState& state = stateOf(engine);
  if (objectPath != nullptr && *objectPath != '\0') state.context->contextPath = objectPath;
  if (nameClient(engine, client)) focusIn(engine);
}

void deactivate(IBusEngine* engine) {
  BrevantoLog::session().debug("ibus focus out %{public}s", stateOf(engine).context->contextPath.c_str());
  abandonNaming(engine);
  const LiveContext& context = *stateOf(engine).context;
  // The shell's own popups (the Alt+Tab switcher) come between two windows
  // without changing which one the toolkits call active.
  if (context.servesWindows && context.window && context.client && !clientIsCompositor(*context.client)) {
    gLeftWindow = LeftWindow{*context.window, g_get_monotonic_time()};
  }
  if (gShared != nullptr && gShared->focusedContext.lock() == stateOf(engine).context) {
    gShared->focusedContext.reset();
    gShared->focusedApplication.store(nullptr);
  }
  stateOf(engine).controller->suspendServer();
  settle();
}

void onFocusOut(IBusEngine* engine) { deactivate(engine); }
void onFocusOutId(IBusEngine* engine, const gchar*) { deactivate(engine); }
void onDisable(IBusEngine* engine) {
  deactivate(engine);
  setEnabled(engine, false);
}
void onEnable(IBusEngine* engine) {
  setEnabled(engine, true);
  onFocusIn(engine);
}

// gnome-shell resets its context as the focus leaves a window and lets go
// of the window before the answer comes back: a commit in answer reaches no
// window. Its resets keep the composition, which the next focus of its
// window paints again.
void onReset(IBusEngine* engine) {
  EngineState& state = stateOf(engine);
  if (state.context->servesWindows) {
    BrevantoLog::session().debug("ibus reset of the compositor's context, composition kept");
    return;
  }
  state.controller->commitComposition();
  settle();
}

void onSetSurroundingText(IBusEngine* engine, IBusText* text, guint cursor, guint anchor) {
  stateOf(engine).context->surroundingSinceFocus = true;
  reinterpret_cast<IBusEngineClass*>(gParentClass)->set_surrounding_text(engine, text, cursor, anchor);
}

// A key answered later than this is logged: the client waits for the answer.
constexpr auto kKeyReplyBudget = std::chrono::milliseconds(5);

// How long after a commit (or a key forwarded behind one) a key handed
// back to an XIM client goes behind it: about the bridge's lag on a loaded
// machine.
constexpr auto kBridgeCommitWindow = std::chrono::milliseconds(200);

// A release, or a key with Control, Alt or Super: never typed text.
constexpr guint kModifiedMask =
    IBUS_RELEASE_MASK | IBUS_CONTROL_MASK | IBUS_MOD1_MASK | IBUS_SUPER_MASK | IBUS_MOD4_MASK;

// Return or Enter pressed without Control, Alt or Super.
bool isSendKey(guint keyval, guint state) {
  return (keyval == IBUS_KEY_Return || keyval == IBUS_KEY_KP_Enter) && (state & kModifiedMask) == 0;
}

// One key of the focused context; sets *held (and takes the key) while the
// window behind the compositor's context is awaited.
bool processKey(IBusEngine* engine, guint keyval, guint keycode, guint state, bool* held) {
  EngineState& s = stateOf(engine);
  // The window named at the focus was a guess: the first key asks again,
  // and goes to the session of the window it finds.
  if (s.context->windowUncertain && !s.context->naming && (state & IBUS_RELEASE_MASK) == 0 && gShared != nullptr &&
      gShared->askCompositorWindows && gShared->environment != nullptr) {
    askWindow(engine, false);
  }
  if (s.context->naming) {
    s.context->heldKeys.push_back({keyval, keycode, state});
    *held = true;
    return true;
  }
  if (gShared != nullptr && gShared->interceptKey && gShared->interceptKey(keyval, state)) return true;
  // Through ibus-x11 a key handed back reaches the client in order, text
  // committed for it only from the bridge's main loop: a key whose whole
  // output is its own character (a dot after a digit) goes back.
  const bool bridged = s.context->bridged;
  if (bridged) s.context->holdCommits();
  bool consumed = s.controller->handleTypedKey(IBusKeyPress{keyval, keycode, state}, s.context);
  if (bridged) {
    std::string own;
    const gunichar scalar = (state & kModifiedMask) == 0 ? ibus_keyval_to_unicode(keyval) : 0;
    if (scalar != 0 && g_unichar_isprint(scalar)) platform::appendUtf8(own, static_cast<char32_t>(scalar));
    if (s.context->releaseCommits(own)) consumed = false;
    // A key handed back right after a commit would reach the client before
    // that text: it follows it through the bridge's main loop instead, and
    // so do the keys behind it until that queue has had time to drain (a
    // key handed back directly would overtake the forwarded ones).
    if (!consumed && (state & IBUS_RELEASE_MASK) == 0 &&
        std::chrono::steady_clock::now() - s.context->lastThroughBridge < kBridgeCommitWindow) {
      ibus_engine_forward_key_event(engine, keyval, keycode, state);
      s.context->lastThroughBridge = std::chrono::steady_clock::now();
      consumed = true;
    }
  }
  s.context->showMode(s.controller->isEnglishMode(), false);
  if (!consumed && gShared != nullptr && gShared->onSendKey && isSendKey(keyval, state))
    gShared->onSendKey(*s.context);
  return consumed;
}

gboolean onProcessKeyEvent(IBusEngine* engine, guint keyval, guint keycode, guint state) {
  const auto started = std::chrono::steady_clock::now();
  bool held = false;
  const bool consumed = processKey(engine, keyval, keycode, state, &held);
  settleAfterReply();
  if (const auto took = std::chrono::steady_clock::now() - started; took > kKeyReplyBudget) {
    BrevantoLog::session().info("key reply took %ld ms", static_cast<long>(BrevantoLog::milliseconds(took)));
  }
  return consumed ? TRUE : FALSE;
}

void onCandidateClicked(IBusEngine* engine, guint index, guint button, guint state) {
  static_cast<void>(button);
  static_cast<void>(state);
  EngineState& s = stateOf(engine);
  s.controller->candidateClicked(static_cast<std::int64_t>(index), s.context);
  settleAndShowMode(engine);
}

void panelKey(IBusEngine* engine, BrevantoInputController::PanelKey key) {
  EngineState& s = stateOf(engine);
  s.controller->panelKey(key, s.context);
  settleAndShowMode(engine);
}

void onPageUp(IBusEngine* engine) { panelKey(engine, BrevantoInputController::PanelKey::pageUp); }
void onPageDown(IBusEngine* engine) { panelKey(engine, BrevantoInputController::PanelKey::pageDown); }
void onCursorUp(IBusEngine* engine) { panelKey(engine, BrevantoInputController::PanelKey::cursorUp); }
void onCursorDown(IBusEngine* engine) { panelKey(engine, BrevantoInputController::PanelKey::cursorDown); }

void onPropertyActivate(IBusEngine* engine, const gchar* name, guint state) {
  static_cast<void>(state);
  if (gShared != nullptr && gShared->menu != nullptr && gShared->menu->activate(name)) return;
  if (g_strcmp0(name, kIBusModeProperty) != 0) return;
  EngineState& s = stateOf(engine);
  s.controller->toggleLanguageMode(s.context);
  settleAndShowMode(engine);
}

void onSetCursorLocation(IBusEngine* engine, gint x, gint y, gint w, gint h) {
  stateOf(engine).context->caret =
      Rect{static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
}

void onSetCapabilities(IBusEngine* engine, guint caps) { stateOf(engine).context->capabilities = caps; }

void onSetContentType(IBusEngine* engine, guint purpose, guint hints) {
  static_cast<void>(hints);
  stateOf(engine).context->purpose = purpose;
  if (gShared != nullptr) {
    gShared->focusedContextIsSecure =
        purpose == IBUS_INPUT_PURPOSE_PASSWORD || purpose == IBUS_INPUT_PURPOSE_PIN;
  }
}

void onDestroy(IBusObject* object) {
  auto* engine = reinterpret_cast<LiveEngine*>(object);
  if (engine->state != nullptr) {
    setEnabled(&engine->parent, false);
    engine->state->controller->inputControllerWillClose();
    engine->state->context->detachEngine();
    delete engine->state;
    engine->state = nullptr;
    settle();
  }
  reinterpret_cast<IBusObjectClass*>(gParentClass)->destroy(object);
}

void classInit(gpointer klass, gpointer) {
  gParentClass = g_type_class_peek_parent(klass);
  auto* engineClass = static_cast<IBusEngineClass*>(klass);
  engineClass->process_key_event = onProcessKeyEvent;
  engineClass->focus_in = onFocusIn;
  engineClass->focus_out = onFocusOut;
  engineClass->focus_in_id = onFocusInId;
  engineClass->focus_out_id = onFocusOutId;
  engineClass->reset = onReset;
  engineClass->enable = onEnable;
  engineClass->disable = onDisable;
  engineClass->set_cursor_location = onSetCursorLocation;
  engineClass->set_capabilities = onSetCapabilities;
  engineClass->set_content_type = onSetContentType;
  engineClass->set_surrounding_text = onSetSurroundingText;
  engineClass->candidate_clicked = onCandidateClicked;
  engineClass->page_up = onPageUp;
  engineClass->page_down = onPageDown;
  engineClass->cursor_up = onCursorUp;
  engineClass->cursor_down = onCursorDown;
  engineClass->property_activate = onPropertyActivate;
  static_cast<IBusObjectClass*>(klass)->destroy = onDestroy;
}

void instanceInit(GTypeInstance* instance, gpointer) {
  auto* engine = reinterpret_cast<LiveEngine*>(instance);
  engine->state = new EngineState;
  engine->state->context = std::make_shared<LiveContext>(&engine->parent);
  engine->state->controller = std::make_unique<BrevantoInputController>(*gShared->environment);
}

}  // namespace

void setLiveIBusEngineShared(LiveIBusEngineShared* shared) { gShared = shared; }

void showLiveIBusEngineMenuChange(IBusEngineMenu::Change change) {
  if (gShared == nullptr || gShared->menu == nullptr || change == IBusEngineMenu::Change::none) return;
  // Only live contexts are ever focused.
  const auto focused = std::static_pointer_cast<LiveContext>(gShared->focusedContext.lock());
  if (focused == nullptr) return;
  if (change == IBusEngineMenu::Change::items) {
    focused->registerProperties();
    return;
  }
  for (IBusProperty* property : gShared->menu->properties()) focused->updateProperty(property);
}

GType liveIBusEngineType() {
  static const GType type = g_type_register_static_simple(
      ibus_engine_get_type(), "BrevantoLiveIBusEngine", sizeof(LiveEngineClass), classInit,
      sizeof(LiveEngine), instanceInit, static_cast<GTypeFlags>(0));
  return type;
}

IBusEngine* createLiveIBusEngine(const char* engineName, const char* objectPath,
                                 GDBusConnection* connection) {
  gpointer made = g_object_new(liveIBusEngineType(), "engine-name", engineName, "object-path", objectPath,
                               "connection", connection, "has-focus-id", TRUE, nullptr);
  auto* engine = static_cast<IBusEngine*>(made);
  // The daemon makes one engine object per input context, so until IBus
  // tells the context's own path with a focus change, the engine's names it.
  EngineState& state = stateOf(engine);
  if (objectPath != nullptr) state.context->contextPath = objectPath;
  BrevantoLog::session().info("ibus engine created for %{public}s", objectPath != nullptr ? objectPath : "");
  return engine;
}

}  // namespace brevanto
