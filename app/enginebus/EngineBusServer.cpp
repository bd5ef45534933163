#include "app/enginebus/EngineBusServer.h"

#include <unistd.h>

#include <exception>
#include <map>
#include <string>

#include "app/enginebus/BusConnection.h"
#include "app/enginebus/EngineBusNames.h"
#include "core/diagnostics/BrevantoLog.h"

namespace brevanto::enginebus {

namespace {

std::string errorName(std::string_view reason) { return std::string(errorPrefix) + std::string(reason); }

}  // namespace

MethodCall::MethodCall(GDBusMethodInvocation* invocation)
    : invocation_(static_cast<GDBusMethodInvocation*>(g_object_ref(invocation))) {}

MethodCall::MethodCall(MethodCall&& other) noexcept : invocation_(std::exchange(other.invocation_, nullptr)) {}

MethodCall::~MethodCall() {
  if (invocation_ != nullptr) returnError("NoReply", "the engine dropped the call without an answer");
}

std::string_view MethodCall::method() const { return g_dbus_method_invocation_get_method_name(invocation_); }

GVariant* MethodCall::parameters() const { return g_dbus_method_invocation_get_parameters(invocation_); }

void MethodCall::returnValue(BusVariant reply) {
  if (invocation_ == nullptr) return;
  // Takes the invocation's reference.
  g_dbus_method_invocation_return_value(std::exchange(invocation_, nullptr), reply.get());
}

void MethodCall::returnError(std::string_view reason, std::string_view message) {
  if (invocation_ == nullptr) return;
  const std::string name = errorName(reason);
  const std::string text(message);
  g_dbus_method_invocation_return_dbus_error(std::exchange(invocation_, nullptr), name.c_str(), text.c_str());
}

struct EngineBusServer::Registration {
  EngineBusServer* server = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint id = 0;
  std::string interfaceName;
  MethodHandler onCall;
  PropertyReader readProperty;
};

EngineBusServer::EngineBusServer(GDBusConnection* connection) : connection_(connection), ownUid_(getuid()) {}

std::unique_ptr<EngineBusServer> EngineBusServer::connect(const std::string& address, std::string* problem) {
  GDBusConnection* connection = connectToBus(address, problem);
  if (connection == nullptr) return nullptr;
  return std::unique_ptr<EngineBusServer>(new EngineBusServer(connection));
}

EngineBusServer::~EngineBusServer() {
  if (ownsName_) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", std::string(busName).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  for (const auto& registration : registrations_) {
    g_dbus_connection_unregister_object(connection_, registration->id);
    g_dbus_node_info_unref(registration->node);
  }
  g_object_unref(connection_);
}

bool EngineBusServer::addInterface(std::string_view introspectionXml, MethodHandler onCall,
                                   PropertyReader readProperty, std::string* problem) {
  GError* error = nullptr;
  const std::string xml(introspectionXml);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
  if (node == nullptr) {
    if (problem != nullptr) *problem = error->message;
    g_error_free(error);
    return false;
  }
  if (node->interfaces == nullptr || node->interfaces[0] == nullptr || node->interfaces[1] != nullptr ||
      !std::string_view(node->interfaces[0]->name).starts_with(interfacePrefix)) {
    if (problem != nullptr) *problem = "the XML must hold exactly one interface named under the engine's prefix";
    g_dbus_node_info_unref(node);
    return false;
  }
  auto registration = std::make_unique<Registration>();
  registration->server = this;
  registration->node = node;
  registration->interfaceName = node->interfaces[0]->name;
  registration->onCall = std::move(onCall);
  registration->readProperty = std::move(readProperty);
  static const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, nullptr, {}};
  const std::string path(objectPath);
  registration->id = g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable,
                                                       registration.get(), nullptr, &error);
  if (registration->id == 0) {
    if (problem != nullptr) *problem = error->message;
    g_error_free(error);
    g_dbus_node_info_unref(node);
    return false;
  }
  registrations_.push_back(std::move(registration));
  return true;
}

bool EngineBusServer::requestName(std::string* problem) {
  GError* error = nullptr;
  // DO_NOT_QUEUE: a second engine neither takes over nor waits in line.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", std::string(busName).c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &error);
  if (reply == nullptr) {
    if (problem != nullptr) *problem = error->message;
    g_error_free(error);
    return false;
  }
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  // 1: primary owner; 4: already the owner.
  ownsName_ = code == 1 || code == 4;
  if (!ownsName_ && problem != nullptr) *problem = "another engine already owns " + std::string(busName);
  return ownsName_;
}

void EngineBusServer::emitSignal(std::string_view interfaceName, std::string_view signal, BusVariant args) {
  const std::string path(objectPath), iface(interfaceName), name(signal);
  g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), iface.c_str(), name.c_str(), args.get(),
                                nullptr);
}

void EngineBusServer::emitPropertiesChanged(std::string_view interfaceName,
                                            const std::vector<std::pair<std::string, BusVariant>>& changed) {
  GVariantBuilder values;
  g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : changed) g_variant_builder_add(&values, "{sv}", name.c_str(), value.get());
  const std::string iface(interfaceName);
  emitSignal("org.freedesktop.DBus.Properties", "PropertiesChanged",
             BusVariant(g_variant_new("(sa{sv}as)", iface.c_str(), &values, nullptr)));
}

bool EngineBusServer::senderIsThisUser(const gchar* sender) {
  // Peer-to-peer connections (tests without a daemon) have no sender.
  if (sender == nullptr) return true;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
      g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 uid = 0;
  g_variant_get(reply, "(u)", &uid);
  g_variant_unref(reply);
  return uid == ownUid_;
}

void EngineBusServer::onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                   const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                                   gpointer data) {
  auto* registration = static_cast<Registration*>(data);
  MethodCall call(invocation);
  // register_object handed us the invocation's reference; MethodCall took
  // one of its own.
  g_object_unref(invocation);
  if (!registration->server->senderIsThisUser(sender)) {
    BrevantoLog::session().error("engine bus: refused %{public}s.%{public}s from another user",
                                 registration->interfaceName.c_str(), method);
    call.returnError("AccessDenied", "only the user running the engine may call it");
    return;
  }
  if (!registration->onCall) {
    call.returnError("NotSupported", "this interface has no methods");
    return;
  }
  if (g_variant_get_size(call.parameters()) > maxCallBytes) {
    call.returnError("InvalidArgs", "the arguments are larger than " + std::to_string(maxCallBytes) + " bytes");
    return;
  }
  try {
    registration->onCall(std::move(call));
  } catch (const std::exception& error) {
    // The call went down with the handler's frame and was answered there.
    BrevantoLog::session().error("engine bus: %{public}s.%{public}s failed: %{public}s",
                                 registration->interfaceName.c_str(), method, error.what());
  } catch (...) {
    BrevantoLog::session().error("engine bus: %{public}s.%{public}s failed", registration->interfaceName.c_str(),
                                 method);
  }
}

GVariant* EngineBusServer::onGetProperty(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                         const gchar* property, GError** error, gpointer data) {
  auto* registration = static_cast<Registration*>(data);
  if (!registration->server->senderIsThisUser(sender)) {
    g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED, "only the user running the engine may read it");
    return nullptr;
  }
  std::optional<BusVariant> value;
  if (registration->readProperty) value = registration->readProperty(property);
  if (!value || !*value) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }
  return value->release();
}

}  // namespace brevanto::enginebus
