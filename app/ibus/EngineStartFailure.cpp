/*
 * Keeps the reason of a failed start on disk, where a later process can read it, and tells the
 * desktop user. record() logs and writes it, last() reads it back, and current() tests whether the
 * cause remains, dropping the reason through clear() when it does not. notify() works apart from
 * the file. Trouble with the file is swallowed, so a reason that cannot be kept does not become a
 * second failure.
 */
#include "app/ibus/EngineStartFailure.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/host/EngineData.h"
#include "core/diagnostics/BrevantoLog.h"
#include "platform/DurableFile.h"
#include "platform/Paths.h"

namespace brevanto {

std::filesystem::path EngineStartFailure::file() { return platform::appDataDirectory() / "engine-start-failure"; }

void EngineStartFailure::record(std::string reason) {
  // Kept without the prefix of lines meant for people, which --verify adds.
  constexpr std::string_view prefix = "Brevanto: ";
  if (reason.starts_with(prefix)) reason.erase(0, prefix.size());
  // Logged before the file is touched, so the reason reaches the log even when it cannot be
  // written.
  BrevantoLog::session().error("the engine could not start: %{public}s", reason.c_str());
  try {
    const std::filesystem::path path = file();
    if (platform::ensurePrivateDirectory(path.parent_path())) return;
    platform::writeFileDurably(path, reason + '\n', 0600);
  } catch (const std::exception&) {
    // The log line stands alone.
  }
}

void EngineStartFailure::clear() {
  try {
    // A missing file is no error here. The try is still needed, since building the path can throw.
    std::error_code ignored;
    std::filesystem::remove(file(), ignored);
  } catch (const std::exception&) {
  }
}

std::optional<std::string> EngineStartFailure::last() {
  try {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::string reason(4096, '\0');
    in.read(reason.data(), static_cast<std::streamsize>(reason.size()));
    // A file shorter than the buffer ends the read early; gcount() gives the bytes that really
    // arrived.
    reason.resize(static_cast<std::size_t>(in.gcount()));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    // A file with nothing but line ends counts as no reason.
    if (reason.empty()) return std::nullopt;
    return reason;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> EngineStartFailure::current(bool daemonAnswers) {
  std::optional<std::string> reason = last();
  if (!reason) return std::nullopt;
  // Both texts are matched against the start of the kept reason, so they must stay in step with
  // the messages given to record().
  static constexpr std::string_view dataFailure = "failed to load lexicon/readings/associations";
  static constexpr std::string_view noDaemon = "cannot connect to IBus";
  if (reason->starts_with(dataFailure)) {
    // The data is really loaded again. Success falls through to clear(); failure returns the new
    // message, which may differ from the kept one, and leaves the file alone.
    try {
      (void)EngineData::load();
    } catch (const EngineData::LoadFailure& failure) {
      std::string now = failure.what();
      constexpr std::string_view prefix = "Brevanto: ";
      if (now.starts_with(prefix)) now.erase(0, prefix.size());
      return now;
    }
  } else if (!(daemonAnswers && reason->starts_with(noDaemon))) {
    // A reason about the connection is stale only once the daemon answers. Other reasons cannot be
    // tested here and stand until clear().
    return reason;
  }
  clear();
  return std::nullopt;
}

void EngineStartFailure::notify(const std::string& reason) {
  // Without an address GIO would try to launch a bus of its own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  if ((address == nullptr || *address == '\0') &&
      (runtime == nullptr || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored))) {
    return;
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    BrevantoLog::session().error("no desktop notification: %{public}s", error->message);
    g_error_free(error);
    return;
  }
  // Notification servers read the body as markup; a reason quoting a file
  // name or its contents is shown as text.
  gchar* shownReason = g_markup_escape_text(reason.c_str(), -1);
  const std::string body =
      std::string(shownReason) + "\n排除原因后运行 " + restartCommand + " 重新启动（详情见 engine.log）。";
  // The body holds its own copy by now.
  g_free(shownReason);
  GVariantBuilder actions;
  // Left empty: the notification offers no buttons. g_variant_new consumes both builders.
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Urgency 2 is "critical" in the desktop notification specification.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  // No callback: the call goes out without a reply being waited for.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", "Brevanto", 0U, "dialog-error", "Brevanto 没能启动",
                                       body.c_str(), &actions, &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  // The call above only queues the message; without the flush, a process that exits right
  // afterwards could lose it.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace brevanto
