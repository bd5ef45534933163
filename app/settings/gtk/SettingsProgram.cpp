/*
 * Starts the settings process: it parses the arguments, connects to the engine, and runs an
 * application that shows either the installer or the settings window. Program holds the state that
 * the windows and callbacks share, and it lives on the stack of runSettingsProgram() until the
 * application has finished. GTK's main loop is in charge, and a timer gives the runtime's loop its
 * turns on the same thread. A missing engine does not stop the start; the context then carries a
 * null pointer.
 */
#include "app/settings/gtk/SettingsProgram.h"

#include <adwaita.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/ibus/IBusInputSources.h"
#include "app/settings/SettingsContext.h"
#include "app/settings/gtk/InstallerWindow.h"
#include "app/settings/gtk/SettingsWindow.h"
#include "core/diagnostics/BrevantoLog.h"
#include "platform/BundleIdentifier.h"
#include "platform/Paths.h"

namespace brevanto::settings {
namespace {

// How often the runtime's main loop gets its turn between GTK's events
// (replies and timers from other threads land there).
constexpr guint kRuntimePumpMs = 10;

constexpr const char* kUsage =
    "usage: brevanto-settings [--bus-address ADDRESS]\n"
    "  Opens Brevanto's settings window (its installer where Brevanto is not\n"
    "  installed yet). The running engine is reached on the session bus (or\n"
    "  the bus at ADDRESS); without one the settings change what is stored,\n"
    "  which the engine reads when it starts.\n";

struct Options {
  std::string busAddress;
};

// Skips the program name and reads the rest in order; a repeated address replaces the earlier one.
// "--bus-address" as the last argument has no value, so it falls through to the error branch.
// "--help" does not end the loop, so an unknown argument after it still fails.
std::optional<Options> parse(const std::vector<std::string>& arguments, std::ostream& err, bool& help) {
  Options options;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--bus-address" && i + 1 < arguments.size()) {
      options.busAddress = arguments[++i];
    } else {
      err << "brevanto-settings: unknown argument " << argument << "\n" << kUsage;
      return std::nullopt;
    }
  }
  return options;
}

struct Program {
  explicit Program(const Options& options)
      : defaults(platform::DefaultsStore::standard()), developerMode(defaults) {
    std::string problem;
    engine = enginebus::EngineBusClient::connect(options.busAddress, &problem);
    if (!engine) BrevantoLog::session().error("settings work on stored state: %{public}s", problem.c_str());
    context = std::make_unique<SettingsContext>(
        SettingsContext{loop, engine.get(), defaults, developerMode, platform::appDataDirectory()});
  }

  // Members are destroyed in reverse order: the windows before the context they use, the context
  // before the engine it points to, and the loop last.
  runtime::MainLoop loop;
  platform::DefaultsStore& defaults;
  DeveloperMode developerMode;
  std::unique_ptr<enginebus::EngineBusClient> engine;
  std::unique_ptr<SettingsContext> context;
  std::unique_ptr<SettingsWindow> window;
  std::unique_ptr<InstallerWindow> installer;
};

std::filesystem::path thisProgram() {
  std::error_code error;
  // With the error_code overload a failed read gives an empty path and does not throw.
  return std::filesystem::read_symlink("/proc/self/exe", error);
}

// The first screen: the installer while Brevanto is not installed.
bool opensOnInstaller(const Program& program) {
  const char* home = std::getenv("HOME");
  // An unset or empty HOME counts as "/", and without an engine connection the engine counts as
  // not running.
  return needsInstall(thisProgram(), home != nullptr && *home != '\0' ? home : "/",
                      IBusInputSources().registrationState(),
                      program.engine != nullptr && program.engine->engineRunning());
}

// Runs on GTK's thread about every 10 ms at most. Returning G_SOURCE_CONTINUE keeps the timer
// alive until it is removed after the run.
gboolean pumpRuntime(gpointer loop) {
  static_cast<runtime::MainLoop*>(loop)->runUntilIdle();
  return G_SOURCE_CONTINUE;
}

// The few looks of our own that libadwaita has no class for.
constexpr const char* kStyles =
    ".active-badge { background-color: @accent_bg_color; color: @accent_fg_color; border-radius: 999px;"
    " padding: 1px 6px; }"
    // A page whose last control must show at the window's fixed size.
    "preferencespage.compact > scrolledwindow > viewport > clamp > box { margin-top: 8px; margin-bottom: 8px;"
    " border-spacing: 12px; }";

void addStyles() {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kStyles, -1);
  gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(provider),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The display holds its own reference to the provider, so ours can go.
  g_object_unref(provider);
}

// Can run more than once, as GApplication also activates the running instance when the program is
// launched again. An existing window is presented again; the choice between installer and settings
// is made only while there is neither.
void onActivate(GApplication* application, gpointer data) {
  auto* program = static_cast<Program*>(data);
  if (program->installer) {
    program->installer->present();
    return;
  }
  if (!program->window) {
    addStyles();
    if (opensOnInstaller(*program)) {
      program->installer = std::make_unique<InstallerWindow>(
          GTK_APPLICATION(application), *program->context,
          InstallerOperations::forEngineBeside(thisProgram().parent_path()));
      program->installer->present();
      return;
    }
    program->window = std::make_unique<SettingsWindow>(GTK_APPLICATION(application), *program->context);
  }
  program->window->present();
}

}  // namespace

int runSettingsProgram(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  bool help = false;
  const std::optional<Options> options = parse(arguments, err, help);
  if (!options) return 2;
  if (help) {
    out << kUsage;
    return 0;
  }
  Program program(*options);
  const std::string applicationId = std::string(platform::kBundleIdentifier) + ".Settings";
  AdwApplication* application = adw_application_new(applicationId.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(onActivate), &program);
  const guint pump = g_timeout_add(kRuntimePumpMs, pumpRuntime, &program.loop);
  // Only the program name is passed on: our own options are already parsed, and GApplication would
  // reject them as unknown.
  char* argv0[] = {const_cast<char*>(arguments.empty() ? "brevanto-settings" : arguments[0].c_str()), nullptr};
  const int status = g_application_run(G_APPLICATION(application), 1, argv0);
  // The order matters: the timer stops, the windows go while their context still exists, and one
  // last turn of the loop runs what they left queued before the application is released.
  g_source_remove(pump);
  program.window.reset();
  program.installer.reset();
  program.loop.runUntilIdle();
  g_object_unref(application);
  return status;
}

}  // namespace brevanto::settings
