/*
 * Calls the engine over D-Bus and passes its replies and signals to callbacks. Both kinds of call
 * end in resultOf(), which turns a GLib error into a BusError, so callers see one form of failure
 * whether the engine, the bus or the timeout caused it. Asynchronous calls carry their callback in
 * a PendingCall of their own, while watches and subscriptions point into objects the client owns
 * and are ended in its destructor.
 */
#include "app/enginebus/EngineBusClient.h"

#include "app/enginebus/BusConnection.h"
#include "app/enginebus/EngineBusNames.h"

namespace brevanto::enginebus {

namespace {

std::string interfaceOf(std::string_view area) { return std::string(interfacePrefix) + std::string(area); }

// Frees `error`. With neither a reply nor an error the result is still a failure, with an empty
// name and message.
CallResult resultOf(GVariant* reply, GError* error) {
  CallResult result;
  if (reply != nullptr) {
    result.value = BusVariant(reply);
    return result;
  }
  BusError failure;
  if (error != nullptr) {
    // The name is read before the strip below, which removes it from the message and leaves only
    // the text the remote side sent.
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool named = remote != nullptr;
    failure.name = named ? remote : "org.freedesktop.DBus.Error.Failed";
    g_free(remote);
    g_dbus_error_strip_remote_error(error);
    failure.message = error->message;
    // A timeout or a closed connection names no remote error.
    if (!named && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      failure.name = "org.freedesktop.DBus.Error.Timeout";
    } else if (!named && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
      failure.name = "org.freedesktop.DBus.Error.Disconnected";
    }
    g_error_free(error);
  }
  result.error = std::move(failure);
  return result;
}

// Allocated for each asynchronous call and passed through GDBus as its user data.
struct PendingCall {
  EngineBusClient::Done done;
};

// Takes the PendingCall back at once, so it is freed on the cancelled path too, where `done` is
// dropped without being run. Nothing here touches the client, which may be destroyed before a
// cancelled call is delivered.
void onCallFinished(GObject* source, GAsyncResult* async, gpointer data) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), async, &error);
  // Cancelled: the client is gone and so, perhaps, is whoever asked.
  if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  CallResult result = resultOf(reply, error);
  if (pending->done) pending->done(std::move(result));
}

}  // namespace

// errorPrefix followed by "Busy" gives "Busy"; a name from the bus itself gives an empty string.
std::string BusError::reason() const {
  if (!name.starts_with(errorPrefix)) return {};
  return name.substr(errorPrefix.size());
}

// Only names of the bus count. The engine's own "NoReply", sent for a call it dropped, carries
// errorPrefix and is therefore not taken for an absent engine.
bool BusError::engineAbsent() const {
  return name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
         name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
         name == "org.freedesktop.DBus.Error.Disconnected";
}

// Held by pointer, because GDBus keeps its address as user data while subscriptions_ grows and
// moves its elements.
struct EngineBusClient::Subscription {
  GDBusConnection* connection = nullptr;
  guint id = 0;
  SignalHandler handler;
};

EngineBusClient::EngineBusClient(GDBusConnection* connection)
    : connection_(connection), cancellable_(g_cancellable_new()) {}

std::unique_ptr<EngineBusClient> EngineBusClient::connect(const std::string& address, std::string* problem) {
  GDBusConnection* connection = connectToBus(address, problem);
  if (connection == nullptr) return nullptr;
  return std::unique_ptr<EngineBusClient>(new EngineBusClient(connection));
}

// Watches and subscriptions are ended before the members go, since GDBus holds bare pointers into
// watchers_ and subscriptions_. The connection is given up last because unsubscribing still needs
// it.
EngineBusClient::~EngineBusClient() {
  g_cancellable_cancel(cancellable_);
  for (const guint id : watchIds_) g_bus_unwatch_name(id);
  for (const auto& subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, subscription->id);
  g_object_unref(cancellable_);
  g_object_unref(connection_);
}

// Waits up to 2000 ms for the daemon. A failed question counts as no engine running.
bool EngineBusClient::engineRunning() const {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", std::string(busName).c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

void EngineBusClient::watchEngine(std::function<void(bool running)> onChange) {
  // The function sits in its own allocation: the watch keeps its address, which must hold when a
  // later watchEngine() makes the vector grow.
  watchers_.push_back(std::make_unique<std::function<void(bool)>>(std::move(onChange)));
  auto* callback = watchers_.back().get();
  const std::string name(busName);
  watchIds_.push_back(g_bus_watch_name_on_connection(
      connection_, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        (*static_cast<std::function<void(bool)>*>(data))(true);
      },
      [](GDBusConnection*, const gchar*, gpointer data) { (*static_cast<std::function<void(bool)>*>(data))(false); },
      callback, nullptr));
}

void EngineBusClient::call(std::string_view area, std::string_view method, BusVariant args, Done done,
                           std::chrono::milliseconds timeout) {
  const std::string name(busName), path(objectPath), iface = interfaceOf(area), member(method);
  // NO_AUTO_START keeps the bus from launching an engine just because it was asked something; the
  // call then fails with an error engineAbsent() recognises. The null reply type accepts a reply
  // of whatever shape, so the caller has to know the method's signature.
  g_dbus_connection_call(connection_, name.c_str(), path.c_str(), iface.c_str(), member.c_str(), args.get(), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(timeout.count()), cancellable_,
                         onCallFinished, new PendingCall{std::move(done)});
}

// Has no cancellable, so only a reply, an error or the timeout ends the wait.
CallResult EngineBusClient::callSync(std::string_view area, std::string_view method, BusVariant args,
                                     std::chrono::milliseconds timeout) {
  const std::string name(busName), path(objectPath), iface = interfaceOf(area), member(method);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, name.c_str(), path.c_str(), iface.c_str(),
                                                member.c_str(), args.get(), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<gint>(timeout.count()), nullptr, &error);
  return resultOf(reply, error);
}

CallResult EngineBusClient::getProperty(std::string_view area, std::string_view property) {
  const std::string name(busName), path(objectPath), iface = interfaceOf(area), member(property);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", iface.c_str(), member.c_str()), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<gint>(defaultTimeout.count()), nullptr, &error);
  CallResult result = resultOf(reply, error);
  if (result.ok()) {
    // Get wraps the value in a variant inside a tuple. Unwrapping it gives the caller the bare
    // value: a reply of (<true>,) becomes true. On failure the error is returned as it came.
    GVariant* inner = nullptr;
    g_variant_get(result.value.get(), "(v)", &inner);
    result.value = BusVariant(inner);
  }
  return result;
}

void EngineBusClient::subscribe(std::string_view area, std::string_view signal, SignalHandler handler) {
  auto subscription = std::make_unique<Subscription>();
  subscription->connection = connection_;
  subscription->handler = std::move(handler);
  const std::string name(busName), path(objectPath), member(signal);
  // PropertiesChanged comes from the Properties interface, with the area's
  // interface as its first argument.
  const bool properties = signal == "PropertiesChanged";
  const std::string iface = properties ? "org.freedesktop.DBus.Properties" : interfaceOf(area);
  // For area "Model" the first-argument filter is interfacePrefix + "Model", so changes to other
  // areas, which arrive under the same interface and signal name, do not reach this handler. Other
  // signals are told apart by their interface and need no such filter.
  const std::string arg0 = properties ? interfaceOf(area) : std::string();
  subscription->id = g_dbus_connection_signal_subscribe(
      connection_, name.c_str(), iface.c_str(), member.c_str(), path.c_str(), properties ? arg0.c_str() : nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args, gpointer data) {
        static_cast<Subscription*>(data)->handler(args);
      },
      subscription.get(), nullptr);
  // Moving the pointer leaves the Subscription where it is, so the address given to GDBus above
  // stays right.
  subscriptions_.push_back(std::move(subscription));
}

}  // namespace brevanto::enginebus
