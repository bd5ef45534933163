#include "app/ibus/IBusInputSources.h"

#include <gio/gio.h>
#include <ibus.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include "app/ibus/IBusEngineProcess.h"
#include "platform/DurableFile.h"

namespace brevanto {
namespace {

constexpr const char* kIBusGeneralSchema = "org.freedesktop.ibus.general";
constexpr const char* kGnomeInputSourcesSchema = "org.gnome.desktop.input-sources";
// Where ibus-daemon reads components when IBUS_COMPONENT_PATH is not set.
constexpr const char* kSystemComponentFolder = "/usr/share/ibus/component";
// How long a restarted daemon may take to answer again.
constexpr auto kDaemonRestartPatience = std::chrono::seconds(10);

bool hasSchema(const char* id) {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      schemas != nullptr ? g_settings_schema_source_lookup(schemas, id, TRUE) : nullptr;
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  return true;
}

bool isPreloaded() {
  if (!hasSchema(kIBusGeneralSchema)) return false;
  GSettings* settings = g_settings_new(kIBusGeneralSchema);
  gchar** engines = g_settings_get_strv(settings, "preload-engines");
  const bool found = g_strv_contains(engines, kIBusEngineName) != FALSE;
  g_strfreev(engines);
  g_object_unref(settings);
  return found;
}

// The daemon's engine now; empty when it has none (which ibus's own getter
// would log as a warning).
std::string globalEngineName(IBusBus* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      ibus_bus_get_connection(bus), IBUS_SERVICE_IBUS, IBUS_PATH_IBUS,
      "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", IBUS_INTERFACE_IBUS, "GlobalEngine"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return {};
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::string name;
  if (IBusSerializable* object = ibus_serializable_deserialize_object(boxed); object != nullptr) {
    if (IBUS_IS_ENGINE_DESC(object)) {
      if (const gchar* engine = ibus_engine_desc_get_name(IBUS_ENGINE_DESC(object))) name = engine;
    }
    g_object_unref(object);
  }
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return name;
}

// Whether the daemon lists the engine from a component (an engine that
// registered itself while it runs is not listed).
bool listsEngine(IBusBus* bus) {
  bool listed = false;
  const gchar* names[] = {kIBusEngineName, nullptr};
  if (IBusEngineDesc** found = ibus_bus_get_engines_by_names(bus, names)) {
    for (IBusEngineDesc** desc = found; *desc != nullptr; ++desc) {
      listed = true;
      g_object_unref(*desc);
    }
    g_free(found);
  }
  return listed;
}

// The bus, connected, or null. libibus keeps one bus object per process
// and reconnects it from the main context when the daemon comes back.
IBusBus* connectedBus() {
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  if (ibus_bus_is_connected(bus)) return bus;
  g_object_unref(bus);
  return nullptr;
}

// The component folders a daemon started in this environment reads.
std::string componentPathWith(const std::filesystem::path& folder) {
  std::string path = folder.string();
  const char* current = std::getenv("IBUS_COMPONENT_PATH");
  const std::string rest =
      current != nullptr && *current != '\0' ? current : kSystemComponentFolder;
  gchar** parts = g_strsplit(rest.c_str(), G_SEARCHPATH_SEPARATOR_S, 0);
  for (gchar** part = parts; *part != nullptr; ++part) {
    if (**part != '\0' && folder != std::filesystem::path(*part)) path += std::string(":") + *part;
  }
  g_strfreev(parts);
  return path;
}

// The user's registry cache, which a daemon started with the default cache
// mode reads for as long as none of its folders changed: the components of
// this environment's folders and the new one, written by IBus's own tool.
bool writeRegistryCache(const std::filesystem::path& folder) {
  gchar** environment = g_environ_setenv(g_get_environ(), "IBUS_COMPONENT_PATH",
                                         componentPathWith(folder).c_str(), TRUE);
  gchar program[] = "ibus";
  gchar verb[] = "write-cache";
  gchar* argv[] = {program, verb, nullptr};
  gint status = 0;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  const bool ran = g_spawn_sync(nullptr, argv, environment, flags, nullptr, nullptr, nullptr,
                                nullptr, &status, nullptr) != FALSE;
  g_strfreev(environment);
  return ran && g_spawn_check_wait_status(status, nullptr) != FALSE;
}

}  // namespace

IBusInputSources::IBusInputSources(std::filesystem::path environmentFile)
    : environmentFile_(std::move(environmentFile)) {}

std::filesystem::path IBusInputSources::defaultEnvironmentFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path base =
      config != nullptr && config[0] == '/'
          ? std::filesystem::path(config)
          : std::filesystem::path(home != nullptr ? home : "/") / ".config";
  return base / "environment.d" / "60-brevanto-ibus.conf";
}

std::optional<IBusRegistrationState> IBusInputSources::registrationState() {
  IBusBus* bus = connectedBus();
  if (bus == nullptr) return std::nullopt;
  IBusRegistrationState state;
  state.registered = listsEngine(bus);
  if (state.registered) {
    state.parentEnabled = state.modeEnabled = isPreloaded();
    state.selected = globalEngineName(bus) == kIBusEngineName;
  }
  g_object_unref(bus);
  return state;
}

int IBusInputSources::registerComponentFolder(const std::filesystem::path& folder) {
  // Nothing installed there: no reason to restart anyone's daemon.
  std::error_code missing;
  if (std::filesystem::is_empty(folder, missing) || missing) return 1;
  // Sessions to come start ibus-daemon with the folder in its component
  // path (systemd user sessions read environment.d; GNOME starts the
  // daemon from one). Their IBus clients wait for each key's answer before
  // the next key: IBus 1.5's GTK 4 module otherwise handles later keys
  // while it waits, so a Return the engine hands back can act after text
  // typed behind it (XIM's bridge waits so already).
  const std::string record =
      "# Written by brevanto-ibus: the folders ibus-daemon reads components from,\n"
      "# and IBus clients that take each key's answer before the next key.\n"
      "IBUS_COMPONENT_PATH=" +
      componentPathWith(folder) + "\nIBUS_ENABLE_SYNC_MODE=1\n";
  const bool recorded = !platform::ensureDirectory(environmentFile_.parent_path(), 0755, false) &&
                        !platform::writeFileDurably(environmentFile_, record, 0644);
  // The running daemon learns it from the registry cache when it restarts.
  const bool cached = writeRegistryCache(folder);
  IBusBus* bus = connectedBus();
  if (bus == nullptr) return recorded || cached ? 0 : 1;
  if (listsEngine(bus)) {
    g_object_unref(bus);
    return recorded && cached ? 0 : 1;
  }
  ibus_bus_exit(bus, TRUE);
  bool listed = false;
  const auto deadline = std::chrono::steady_clock::now() + kDaemonRestartPatience;
  while (!listed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    listed = ibus_bus_is_connected(bus) && listsEngine(bus);
  }
  g_object_unref(bus);
  return listed ? 0 : 1;
}

int IBusInputSources::enable() {
  if (!hasSchema(kIBusGeneralSchema)) return 1;
  GSettings* settings = g_settings_new(kIBusGeneralSchema);
  gchar** engines = g_settings_get_strv(settings, "preload-engines");
  bool written = true;
  if (g_strv_contains(engines, kIBusEngineName) == FALSE) {
    GStrvBuilder* builder = g_strv_builder_new();
    g_strv_builder_addv(builder, const_cast<const char**>(engines));
    g_strv_builder_add(builder, kIBusEngineName);
    GStrv extended = g_strv_builder_end(builder);
    written = g_settings_set_strv(settings, "preload-engines", extended) != FALSE;
    g_strfreev(extended);
    g_strv_builder_unref(builder);
  }
  g_strfreev(engines);
  g_object_unref(settings);
  // GNOME shows its own list of input sources.
  if (hasSchema(kGnomeInputSourcesSchema)) {
    GSettings* gnome = g_settings_new(kGnomeInputSourcesSchema);
    GVariant* sources = g_settings_get_value(gnome, "sources");
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
    bool present = false;
    GVariantIter iter;
    g_variant_iter_init(&iter, sources);
    const gchar* type = nullptr;
    const gchar* id = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s)", &type, &id)) {
      if (g_strcmp0(type, "ibus") == 0 && g_strcmp0(id, kIBusEngineName) == 0) present = true;
      g_variant_builder_add(&builder, "(ss)", type, id);
    }
    if (!present) {
      g_variant_builder_add(&builder, "(ss)", "ibus", kIBusEngineName);
      written = g_settings_set_value(gnome, "sources", g_variant_builder_end(&builder)) != FALSE &&
                written;
    } else {
      g_variant_builder_clear(&builder);
    }
    g_variant_unref(sources);
    g_object_unref(gnome);
  }
  // The process may end right after this.
  g_settings_sync();
  return written ? 0 : 1;
}

int IBusInputSources::select() {
  IBusBus* bus = connectedBus();
  if (bus == nullptr) return 1;
  const bool selected = ibus_bus_set_global_engine(bus, kIBusEngineName) != FALSE;
  g_object_unref(bus);
  return selected ? 0 : 1;
}

}  // namespace brevanto
