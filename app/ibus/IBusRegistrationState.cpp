/*
 * Asks the running ibus-daemon and the IBus settings how the engine stands, and prints the answer
 * as a status line with an exit code. One reader connects to the bus, looks the engine up by name
 * and, only if it is listed, checks the preload list and the daemon's current engine. The two
 * public functions differ in how they treat a daemon that does not answer: one folds it into an
 * all-false state, the other reports it apart.
 */
#include "app/ibus/IBusRegistrationState.h"

#include <gio/gio.h>
#include <ibus.h>

#include <optional>

#include "app/ibus/IBusEngineProcess.h"

namespace brevanto {
namespace {

bool isPreloaded() {
  GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
  // The schema is looked up first because g_settings_new() aborts the process when the schema is
  // not installed. Only its presence matters, so the reference is dropped at once.
  GSettingsSchema* schema =
      schemas != nullptr ? g_settings_schema_source_lookup(schemas, "org.freedesktop.ibus.general", TRUE) : nullptr;
  if (schema == nullptr) return false;
  g_settings_schema_unref(schema);
  GSettings* settings = g_settings_new("org.freedesktop.ibus.general");
  gchar** engines = g_settings_get_strv(settings, "preload-engines");
  const bool found = g_strv_contains(engines, kIBusEngineName) != FALSE;
  g_strfreev(engines);
  g_object_unref(settings);
  return found;
}

// The daemon's engine now; empty when it has none (which ibus's own getter
// would log as a warning).
std::string globalEngineName(IBusBus* bus) {
  // Blocks for up to 5000 milliseconds. No error is collected: a failed or timed-out call gives a
  // null reply and so an empty name, which reads as not selected.
  GVariant* reply = g_dbus_connection_call_sync(
      ibus_bus_get_connection(bus), IBUS_SERVICE_IBUS, IBUS_PATH_IBUS, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", IBUS_INTERFACE_IBUS, "GlobalEngine"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, nullptr);
  if (reply == nullptr) return {};
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::string name;
  if (IBusSerializable* object = ibus_serializable_deserialize_object(boxed); object != nullptr) {
    if (IBUS_IS_ENGINE_DESC(object)) {
      // The name belongs to the description object, so it is copied before the object is released.
      if (const gchar* engine = ibus_engine_desc_get_name(IBUS_ENGINE_DESC(object))) name = engine;
    }
    g_object_unref(object);
  }
  g_variant_unref(boxed);
  g_variant_unref(reply);
  return name;
}

}  // namespace

std::string IBusRegistrationState::line() const {
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  return std::string("Brevanto: registered=") + (registered ? "YES" : "NO") + " parent_enabled=" +
         flag(parentEnabled) + " mode_enabled=" + flag(modeEnabled) + " selected=" + flag(selected) +
         " id=" + kIBusEngineName;
}

namespace {

// The state, or none when no daemon answers.
std::optional<IBusRegistrationState> readFromDaemon() {
  ibus_init();
  IBusBus* bus = ibus_bus_new();
  if (!ibus_bus_is_connected(bus)) {
    g_object_unref(bus);
    return std::nullopt;
  }
  IBusRegistrationState state;
  // The lookup takes a null-terminated list of names.
  const gchar* names[] = {kIBusEngineName, nullptr};
  // The caller owns both the array and the descriptions in it, so each element is released and
  // then the array is freed.
  if (IBusEngineDesc** found = ibus_bus_get_engines_by_names(bus, names)) {
    for (IBusEngineDesc** desc = found; *desc != nullptr; ++desc) {
      state.registered = true;
      g_object_unref(*desc);
    }
    g_free(found);
  }
  // An engine the daemon does not list keeps every other flag false, even if its name is still in
  // the preload list.
  if (state.registered) {
    state.parentEnabled = state.modeEnabled = isPreloaded();
    state.selected = globalEngineName(bus) == kIBusEngineName;
  }
  g_object_unref(bus);
  return state;
}

}  // namespace

IBusRegistrationState readIBusRegistrationState() { return readFromDaemon().value_or(IBusRegistrationState{}); }

int runIBusVerify(std::ostream& out, std::ostream& err) {
  // Uses the optional result, since the all-false state could not tell a missing daemon from an
  // unknown engine.
  const std::optional<IBusRegistrationState> read = readFromDaemon();
  if (!read) {
    err << "Brevanto: cannot connect to IBus (is ibus-daemon running?)\n";
    return 1;
  }
  const IBusRegistrationState& state = *read;
  if (!state.registered) {
    err << "Brevanto: NOT registered — " << kIBusEngineName << " absent from the engines ibus-daemon lists\n";
    return 1;
  }
  out << state.line() << '\n';
  // Being selected does not affect the code: an engine that is current but not preloaded still
  // gives 2.
  return state.parentEnabled && state.modeEnabled ? 0 : 2;
}

}  // namespace brevanto
