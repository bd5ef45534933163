#include "app/ibus/IBusEngineProcess.h"

#include <glib-unix.h>
#include <ibus.h>
#include <chrono>
#include <csignal>
#include <optional>
#include <filesystem>
#include <future>
#include <memory>
#include <string_view>

#include "app/context/AXFocusResolver.h"
#include "app/context/ContextReadLadder.h"
#include "app/context/DeferredSnapshotObserver.h"
#include "app/context/FocusedFieldPollTarget.h"
#include "app/ibus/IBusFocusedFieldReader.h"
#include "app/ibus/IBusSelectionPolish.h"
#include "app/ibus/IBusVoiceInput.h"
#include "platform/accessibility/AccessibilityReaderDesktop.h"
#include "app/host/EngineData.h"
#include "app/enginebus/EngineBusServer.h"
#include "app/engineexports/EngineExports.h"
#include "app/environment/AppEnvironment.h"
#include "app/environment/LexiconStatusReport.h"
#include "app/ibus/EngineLaunch.h"
#include "app/ibus/EngineLaunchCommand.h"
#include "app/ibus/EngineStartFailure.h"
#include "app/ibus/EngineSupervisor.h"
#include "app/ibus/EngineMenuRefresh.h"
#include "app/ibus/EngineMenuTexts.h"
#include "app/ibus/IBusEngineMenu.h"
#include "app/ibus/SettingsProgram.h"
#include "app/ibus/StopSignalWatch.h"
#include "app/ibus/IBusClientApplication.h"
#include "app/ibus/IBusComponentDescription.h"
#include "app/ibus/InstallerVerbs.h"
#include "app/ibus/EngineProcessRegistry.h"
#include "app/ibus/IBusCandidateRenderer.h"
#include "app/ibus/LiveIBusEngine.h"
#include "app/ibus/RuntimeLoopSource.h"
#include "app/panel/GlassStyle.h"
#include "core/diagnostics/BrevantoLog.h"
#include "platform/BundleIdentifier.h"
#include "platform/DefaultsStore.h"
#include "platform/Log.h"
#include "platform/runtime/MainLoop.h"

namespace brevanto {
namespace {

template <class F>
void connectSignal(gpointer instance, const char* signal, F* handler, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data, nullptr,
                        static_cast<GConnectFlags>(0));
}

IBusEngine* onCreateEngine(IBusFactory* factory, const gchar* engineName, gpointer) {
  static guint serial = 0;
  if (g_strcmp0(engineName, kIBusEngineName) != 0) return nullptr;
  const std::string path = "/org/freedesktop/IBus/Engine/Brevanto/" + std::to_string(++serial);
  return createLiveIBusEngine(engineName, path.c_str(),
                              ibus_service_get_connection(reinterpret_cast<IBusService*>(factory)));
}

// The daemon went away: a supervisor must not start the engine again.
bool gDaemonGone = false;
// From a stop signal to the end of the process, whatever is in flight.
constexpr std::chrono::seconds kStopGrace{3};

void onDisconnected(IBusBus*, gpointer loop) {
  gDaemonGone = true;
  BrevantoLog::session().notice("ibus daemon went away — the engine stops");
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

// The hot keys' modifier bits of an IBus or X11 state.
std::uint32_t hotKeyModifiers(guint state) {
  std::uint32_t modifiers = 0;
  if ((state & (IBUS_SUPER_MASK | IBUS_MOD4_MASK)) != 0) modifiers |= GlobalHotKey::command;
  if ((state & IBUS_SHIFT_MASK) != 0) modifiers |= GlobalHotKey::shift;
  if ((state & IBUS_MOD1_MASK) != 0) modifiers |= GlobalHotKey::option;
  if ((state & IBUS_CONTROL_MASK) != 0) modifiers |= GlobalHotKey::control;
  return modifiers;
}

struct KeyGrabWatch {
  X11HotKeyGrabber* grabber;
  runtime::MainLoop* loop;
};

gboolean onGrabbedKeys(gint, GIOCondition, gpointer data) {
  auto* watch = static_cast<KeyGrabWatch*>(data);
  watch->grabber->keys().drain([](std::uint32_t keysym, std::uint32_t modifiers, bool isRelease) {
    GlobalHotKey::dispatchGrabbed(keysym, modifiers, isRelease);
  });
  watch->loop->runUntilIdle();
  return G_SOURCE_CONTINUE;
}

EngineMenuState engineMenuState(AppEnvironment& environment) {
  EngineMenuState state;
  state.backend = environment.activeBackend.get();
  state.availability = environment.activeBackendAvailability.get();
  state.lifecycle = environment.llmLifecycle.get();
  state.account = environment.accountOperations().account();
  state.developerMode = environment.developerMode().isOn();
  state.developerStatusLine = environment.llmStatusLine();
  return state;
}

// An engine started again after the last one ended: the focused field has
// no engine then (the daemon does not bring one back by itself), and asking
// for this one as the global engine attaches it there. A field that has
// another engine keeps it.
void reclaimFocusedField(IBusBus* bus) {
  ibus_bus_get_global_engine_async(
      bus, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        auto* daemon = reinterpret_cast<IBusBus*>(source);
        IBusEngineDesc* current = ibus_bus_get_global_engine_async_finish(daemon, result, nullptr);
        if (current != nullptr) {
          g_object_unref(current);
          return;
        }
        BrevantoLog::session().notice("started again: asking for %{public}s in the focused field", kIBusEngineName);
        ibus_bus_set_global_engine_async(daemon, kIBusEngineName, -1, nullptr, nullptr, nullptr);
      },
      nullptr);
}

// Connects to the daemon and offers the engine factory under
// `connectionName` (started by the daemon) or by registering the component
// (started by hand). False, said on `err`, when that fails.
bool startIBusServer(bool startedByDaemon, const std::string& connectionName, std::ostream& err,
                     GMainLoop* mainLoop, IBusBus*& bus, IBusFactory*& factory) {
  ibus_init();
  bus = ibus_bus_new();
  if (!ibus_bus_is_connected(bus)) {
    gDaemonGone = true;
    const char* reason = "Brevanto: cannot connect to IBus (is ibus-daemon running?)";
    err << reason << '\n';
    EngineStartFailure::record(reason);
    return false;
  }
  connectSignal(bus, "disconnected", onDisconnected, mainLoop);
  factory = ibus_factory_new(ibus_bus_get_connection(bus));
  connectSignal(factory, "create-engine", onCreateEngine, nullptr);
  bool ready = false;
  if (startedByDaemon) {
    ready = ibus_bus_request_name(bus, connectionName.c_str(), 0) != 0;
  } else {
    IBusComponent* component = makeIBusComponent(engineExecutablePath());
    ready = ibus_bus_register_component(bus, component) != FALSE;
    g_object_unref(component);
  }
  if (!ready) {
    const char* reason = "Brevanto: IBus refused the engine";
    err << reason << '\n';
    EngineStartFailure::record(reason);
  }
  return ready;
}

int serve(bool startedByDaemon, std::ostream& err) {
  // The daemon keeps no output of the engines it starts: the log goes to
  // "engine.log" in the data folder, where the developer page points.
  if (startedByDaemon) platform::sendLogsToAppDataFile("engine.log");
  // --quit and the installer find running engines by their pid file.
  const EngineProcessRegistry::Enrolment enrolment = EngineProcessRegistry().enrol();

  runtime::MainLoop loop;
  LiveIBusEngineShared shared;
  auto renderer = std::make_shared<IBusCandidateRenderer>(loop);
  const SecureInputMonitor secureInput([&shared] { return shared.focusedContextIsSecure.load(); });
  // Other applications' fields are read over AT-SPI where the accessibility
  // bus answers, else from what the focused input context offers IBus. The
  // ladder and the learning poll target each have a resolver (and so a
  // queue and window cache) of their own. libatspi itself runs only in the
  // accessibility reader, a child process of this program whose one thread
  // owns every connection libatspi makes; a reader that fails costs the
  // read in hand and is started again for the next.
  auto desktop = std::make_shared<platform::AccessibilityReaderDesktop>(
      platform::AccessibilityReaderDesktop::Command{"/proc/self/exe", kAccessibilityReaderArgument});
  auto ibusField = std::make_shared<IBusFocusedFieldReader>(loop, [&shared] {
    return IBusFocusedFieldReader::Focus{shared.focusedContext.lock(), shared.focusedContextIsSecure.load()};
  });
  const auto notBridged = [&shared] { return !shared.focusedContextIsBridged.load(); };
  auto ladderResolver = std::make_shared<AXFocusResolver>(desktop, AXFocusResolver::Options{});
  ContextReadLadder::Accessibility accessibility;
  accessibility.fieldReader = std::make_shared<FallbackFocusedFieldReader>(ladderResolver, ibusField, notBridged);
  // A key is answered before the field of its commit is read.
  accessibility.deferFieldRead = true;
  accessibility.caretReader = ladderResolver;
  accessibility.mainLoop = &loop;
  accessibility.ownBundleID = std::string(platform::kBundleIdentifier);
  accessibility.servedApplication = [&shared]() -> std::optional<std::string> {
    const std::shared_ptr<const std::string> application = shared.focusedApplication.load();
    return application ? std::optional<std::string>(*application) : std::nullopt;
  };
  accessibility.sameApplication = [](std::string_view served, std::string_view application) {
    return FallbackFocusedFieldReader::sameApplication(served, application);
  };
  auto ladder = std::make_shared<ContextReadLadder>(ClientContextReader(), std::move(accessibility), secureInput);
  auto pollResolver = std::make_shared<AXFocusResolver>(desktop, AXFocusResolver::Options{});
  BrevantoLog::session().info("focused fields are read %{public}s",
                              desktop->isAvailable() ? "over AT-SPI, else from IBus" : "from IBus (no AT-SPI bus)");
  AppEnvironment::FrontEnd frontEnd;
  frontEnd.context = ladder;
  frontEnd.renderer = renderer;
  frontEnd.pollTarget = std::make_shared<FocusedFieldPollTarget>(
      std::make_shared<FallbackFocusedFieldReader>(pollResolver, ibusField, notBridged), secureInput);
  // The learning loop's events wait for their field read on a worker, so no
  // key reply waits on another application.
  std::shared_ptr<DeferredSnapshotObserver> deferredObserver;
  frontEnd.observeCommits = [&deferredObserver, ladder, &loop](std::shared_ptr<CommitObserver> learning) {
    deferredObserver = std::make_shared<DeferredSnapshotObserver>(
        learning, [ladder](const ContextSnapshot& clientOnly) { return ladder->completeSnapshot(clientOnly); }, loop);
    return std::static_pointer_cast<CommitObserver>(deferredObserver);
  };
  // The launch steps, in their order; the factory's engines are made only
  // once the main loop runs, after all of them.
  IBusBus* bus = nullptr;
  IBusFactory* factory = nullptr;
  GMainLoop* mainLoop = g_main_loop_new(nullptr, FALSE);
  std::optional<EngineData> data;
  // Declared before everything the teardown waits for, so its grace
  // covers the teardown too.
  std::optional<StopSignalWatch> stopSignals;
  std::optional<AppEnvironment> root;
  EngineLaunch::Steps launch;
  launch.startServer = [&](const std::string& connectionName, const std::string&) {
    return startIBusServer(startedByDaemon, connectionName, err, mainLoop, bus, factory);
  };
  launch.resetStaleChoice = [] { GlassSettings(platform::DefaultsStore::standard()).resetStaleChoice(); };
  launch.makeCompositionRoot = [&] {
    data.emplace(EngineData::load());
    root.emplace(*data, loop, std::move(frontEnd));
  };
  // Signed in: the account is read again and the dictionary synced.
  launch.startLaunchTask = [&root] { root->startAccountLaunchTask(); };
  if (!EngineLaunch::run(launch)) {
    if (factory != nullptr) g_object_unref(factory);
    if (bus != nullptr) g_object_unref(bus);
    g_main_loop_unref(mainLoop);
    return gDaemonGone ? EngineSupervisor::daemonGoneStatus : 1;
  }
  AppEnvironment& environment = *root;
  shared.bus = bus;
  // Every native Wayland window reaches IBus through gnome-shell's
  // context: the window behind it is the active one over AT-SPI, read on
  // the resolver's queue at each of that context's focus changes and
  // answered on the main loop, which never waits for it.
  auto windowResolver = std::make_shared<AXFocusResolver>(desktop, AXFocusResolver::Options{});
  shared.askCompositorWindows = [windowResolver, &loop](LiveIBusEngineShared::CompositorWindowsReply reply) {
    windowResolver->readActiveWindows([&loop, reply = std::move(reply)](
                                          std::vector<AXFocusResolver::ActiveWindow> windows) mutable {
      std::vector<LiveIBusEngineShared::CompositorWindow> out;
      for (const AXFocusResolver::ActiveWindow& window : windows) {
        out.push_back({window.application, window.application + ":" + window.identity});
      }
      loop.post([reply = std::move(reply), out = std::move(out)] { reply(out); });
    });
  };

  // Ctrl+Alt+I rewrites the selection: seen through IBus while the engine
  // serves the focused field, and through an X11 grab where there is an X
  // server. Each run polishes through the provider resolved at that moment.
  const bool hasX11 = g_getenv("DISPLAY") != nullptr && *g_getenv("DISPLAY") != '\0';
  std::shared_ptr<X11HotKeyGrabber> grabber;
  if (hasX11) {
    if (std::unique_ptr<platform::X11KeyGrab> grab = platform::X11KeyGrab::make()) {
      grabber = std::make_shared<X11HotKeyGrabber>(std::move(grab));
      GlobalHotKey::setGrabber(grabber);
    }
  }
  GlobalHotKey::setGrabsWanted(false);
  // The hot keys' grab hides the focused field from the key's press to a
  // moment after its release; both hot-key services read the field through
  // the memory of the one focused before, refreshed at each focus change.
  auto focusMemory = std::make_shared<FocusMemory>(
      desktop, hasX11 ? FocusMemory::ProcessProbe(platform::x11FocusedWindowProcessId) : nullptr);
  shared.onFocusIn = [focusMemory] { focusMemory->refresh(); };
  TextDeliveryRoutes deliveryRoutes;
  // A text (a dictation, a rewrite) the field would not take over AT-SPI
  // is committed by the engine into the focused input context when that serves the field's
  // application: the one route that reaches native Wayland windows.
  deliveryRoutes.commitThroughInputMethod = [&shared, &loop](const std::string& text, std::int32_t pid) {
    const std::optional<std::string> application = AXFocusResolver::processName(pid);
    if (!application) return false;
    auto committed = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = committed->get_future();
    loop.post([&shared, text, application, committed] {
      const std::shared_ptr<IBusClientContext> context = shared.focusedContext.lock();
      const std::optional<std::string> client = context ? context->clientName() : std::nullopt;
      const bool serves = client && !client->empty() && !clientNamesNoProgram(*client) &&
                          FallbackFocusedFieldReader::sameApplication(*client, *application);
      if (serves) context->commitText(text);
      committed->set_value(serves);
    });
    return answer.wait_for(std::chrono::milliseconds(500)) == std::future_status::ready && answer.get();
  };
  // Under Wayland the paste shortcut is an X11 key: only Xwayland's focused
  // window gets it.
  const bool waylandSession = (g_getenv("WAYLAND_DISPLAY") != nullptr && *g_getenv("WAYLAND_DISPLAY") != '\0') ||
                              g_strcmp0(g_getenv("XDG_SESSION_TYPE"), "wayland") == 0;
  if (waylandSession) {
    deliveryRoutes.pasteReaches = [](std::int32_t pid) { return platform::x11FocusedWindowProcessId() == pid; };
  }
  SelectionPolisher::Options polisherOptions;
  polisherOptions.isSecureEventInputEnabled = [&shared] { return shared.focusedContextIsSecure.load(); };
  polisherOptions.focusMemory = focusMemory;
  polisherOptions.routes = deliveryRoutes;
  auto polisher = std::make_shared<SelectionPolisher>(
      desktop, hasX11 ? std::shared_ptr<PasteChannel>(X11PasteChannel::make()) : nullptr, polisherOptions);
  SelectionPolishService::Dependencies polishDeps;
  polishDeps.polisher = polisher;
  polishDeps.badge = std::make_shared<IBusSelectionBadge>(*renderer);
  polishDeps.style = [&environment] { return environment.polishStyles().selected(); };
  polishDeps.provider = [&environment] { return environment.resolvedProvider(); };
  polishDeps.isEnabled = [&environment] { return environment.selectionHotkeyEnabled(); };
  auto selectionPolish = std::make_unique<SelectionPolishService>(std::move(polishDeps), loop);
  environment.refreshSelectionRegistration = [service = selectionPolish.get()] { service->refreshRegistration(); };
  selectionPolish->refreshRegistration();
  // Ctrl+Shift+Space dictates, through the same two key paths.
  IBusVoiceInput::Seams voiceSeams;
  voiceSeams.desktop = desktop;
  voiceSeams.paste = hasX11 ? std::shared_ptr<PasteChannel>(X11PasteChannel::make()) : nullptr;
  voiceSeams.isSecureInput = polisherOptions.isSecureEventInputEnabled;
  voiceSeams.focusMemory = focusMemory;
  voiceSeams.routes = deliveryRoutes;
  auto voiceInput = std::make_unique<IBusVoiceInput>(environment, *renderer, std::move(voiceSeams), loop);
  shared.interceptKey = [](std::uint32_t keyval, std::uint32_t state) {
    return GlobalHotKey::dispatch(keyval, hotKeyModifiers(state), (state & IBUS_RELEASE_MASK) != 0);
  };
  // The hot key is grabbed only while Brevanto is the active engine: with
  // another engine selected, other applications get the key.
  KeyGrabWatch grabWatch{grabber.get(), &loop};
  // The menu in the panel: refreshed when the engine becomes active and at
  // each change of what it shows while it is.
  IBusEngineMenu menu({[] { SettingsProgram::open(); }, [mainLoop] { g_main_loop_quit(mainLoop); }});
  EngineMenuRefresh menuRefresh(loop, [&environment, &menu] {
    const EngineMenuTexts texts = EngineMenuTexts::of(engineMenuState(environment), EngineMenuFormat::current());
    showLiveIBusEngineMenuChange(menu.show(texts));
  });
  environment.observeShownState(menuRefresh.listener());
  shared.menu = &menu;
  shared.onActiveChanged = [&grabWatch, &menuRefresh, &environment](bool active) {
    if (active) environment.refreshBackendStatus();
    menuRefresh.setActive(active);
    GlobalHotKey::setGrabsWanted(active);
    BrevantoLog::session().info("hot keys %{public}s", active ? "grabbed" : "released");
    // The grab's round trips may have read key events off the connection.
    if (grabWatch.grabber != nullptr) onGrabbedKeys(0, G_IO_IN, &grabWatch);
  };
  const guint grabSource = grabber ? g_unix_fd_add(grabber->keys().fd(), G_IO_IN, onGrabbedKeys, &grabWatch) : 0;
  shared.environment = &environment.sessions();
  shared.renderer = renderer.get();
  setLiveIBusEngineShared(&shared);

  // The settings program reaches the running engine on the session bus;
  // without one the engine types on and the settings work on stored state.
  std::string engineBusProblem;
  std::unique_ptr<enginebus::EngineBusServer> engineBus = enginebus::EngineBusServer::connect("", &engineBusProblem);
  if (engineBus && (!exportEngineInterfaces(*engineBus, environment, &engineBusProblem, &voiceInput->wiring()) ||
                    !engineBus->requestName(&engineBusProblem))) {
    engineBus.reset();
  }
  if (!engineBus) BrevantoLog::session().error("engine bus not offered: %{public}s", engineBusProblem.c_str());

  // Heard on a task of its own, so a busy main loop cannot swallow them.
  stopSignals.emplace([mainLoop] { g_main_loop_quit(mainLoop); }, kStopGrace);

  BrevantoLog::session().notice("ibus engine %{public}s ready", kIBusEngineName);
  EngineStartFailure::clear();
  if (startedByDaemon && g_getenv(EngineSupervisor::restartedVariable) != nullptr) reclaimFocusedField(bus);
  // The runtime's jobs (model events, timers, replies from workers) run as
  // they arrive, between IBus's calls; with none, nothing wakes the engine.
  std::optional<RuntimeLoopSource> runtimeJobs(std::in_place, loop);
  g_main_loop_run(mainLoop);
  stopSignals->loopEnded();
  runtimeJobs.reset();

  // Engines still open end their sessions while what they use still lives.
  ibus_object_destroy(reinterpret_cast<IBusObject*>(factory));
  g_object_unref(factory);
  // Their last commits reach the learning loop before it stops.
  if (deferredObserver) {
    loop.runUntil([&deferredObserver] { return deferredObserver->inFlight() == 0; }, std::chrono::seconds(2));
  }
  loop.runUntilIdle();
  // The poll loop reads through the IBus reader, which posts to this loop.
  if (SendDetectionPoller* poller = environment.poller()) poller->stop();
  if (grabSource != 0) g_source_remove(grabSource);
  shared.interceptKey = nullptr;
  shared.onFocusIn = nullptr;
  shared.onActiveChanged = nullptr;
  shared.menu = nullptr;
  environment.refreshSelectionRegistration = nullptr;
  voiceInput.reset();
  selectionPolish.reset();
  GlobalHotKey::setGrabber(nullptr);
  setLiveIBusEngineShared(nullptr);
  g_main_loop_unref(mainLoop);
  g_object_unref(bus);
  return gDaemonGone ? EngineSupervisor::daemonGoneStatus : 0;
}

}  // namespace

int runIBusEngineProcess(const std::vector<std::string>& arguments, std::ostream& out,
                         std::ostream& err) {
  using Kind = EngineLaunchCommand::Kind;
  if (arguments.size() == 2 && arguments[1] == kAccessibilityReaderArgument) {
    return platform::AccessibilityReaderDesktop::serve();
  }
  const EngineLaunchCommand command = EngineLaunchCommand::parse(arguments);
  switch (command.kind) {
    case Kind::help:
      out << EngineLaunchCommand::usage() << '\n';
      return 0;
    case Kind::unknown:
      err << "Brevanto: unknown argument " << command.argument << '\n';
      return 2;
    case Kind::componentXml:
      out << ibusComponentXml(command.argument.empty() ? engineExecutablePath() : command.argument);
      return 0;
    case Kind::lexiconStatus:
      return runLexiconStatusReport(out, err);
    case Kind::verify:
    case Kind::quit:
    case Kind::registerInputSource:
    case Kind::enableInputSource:
    case Kind::selectInputSource:
    case Kind::installToUser:
      return runInstallerVerb(command.kind, out, err);
    case Kind::launch:
    case Kind::startedByDaemon:
      break;
  }
  // The daemon starts the supervisor, which starts the engine (again).
  if (command.kind == Kind::startedByDaemon && g_getenv(EngineSupervisor::supervisedVariable) == nullptr) {
    platform::sendLogsToAppDataFile("engine.log");
    std::string program = engineExecutablePath();
    // The file was replaced (reinstalled) since this process started: the
    // engine runs from the new one.
    constexpr std::string_view replaced = " (deleted)";
    if (program.ends_with(replaced)) program.resize(program.size() - replaced.size());
    return EngineSupervisor::run(program);
  }
  try {
    return serve(command.kind == Kind::startedByDaemon, err);
  } catch (const EngineData::LoadFailure& failure) {
    err << failure.what() << '\n';
    EngineStartFailure::record(failure.what());
    return 1;
  }
}

}  // namespace brevanto
