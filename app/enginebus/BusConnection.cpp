/*
 * Opens the shared session connection for an empty address, else a connection of its own to the
 * given address, and waits until it is ready or has failed. The caller gets a reference to give
 * back with g_object_unref.
 */
#include "app/enginebus/BusConnection.h"

namespace brevanto::enginebus {

GDBusConnection* connectToBus(const std::string& address, std::string* problem) {
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION makes GDBus say Hello to the daemon, without which an address
  // connection would get no unique name.
  GDBusConnection* connection =
      address.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error)
          : g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  if (connection == nullptr) {
    if (problem != nullptr) *problem = error != nullptr ? error->message : "no session bus";
    if (error != nullptr) g_error_free(error);
    return nullptr;
  }
  // Either side outlives a bus that goes away; it only stops being reached.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return connection;
}

}  // namespace brevanto::enginebus
