#pragma once

// The engine's side of its session-bus interface: one object at
// `objectPath` under `busName`, with the interfaces each area of the engine
// adds. Calls are dispatched on the thread-default GLib main context of the
// thread that started the server (the engine's main thread), so handlers may
// use the composition root directly. Only connections of this user are
// answered: the session bus is the user's, but a peer is checked, not
// trusted. A handler that throws is answered with "Failed"; nothing
// escapes into GLib.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/enginebus/BusVariant.h"

namespace brevanto::enginebus {

// One method call in hand. Reply exactly once, now or later (a handler may
// move the call into a task and answer when the work is done); a call
// dropped without an answer is answered with "…Error.NoReply".
class MethodCall {
 public:
  explicit MethodCall(GDBusMethodInvocation* invocation);
  MethodCall(MethodCall&& other) noexcept;
  MethodCall& operator=(MethodCall&&) = delete;
  MethodCall(const MethodCall&) = delete;
  ~MethodCall();

  std::string_view method() const;
  // The arguments, a tuple matching the interface's signature (checked by
  // GDBus against the introspection data before the handler runs).
  GVariant* parameters() const;
  // `reply` must be a tuple (or null for a method without results).
  void returnValue(BusVariant reply = BusVariant());
  // `reason` becomes errorPrefix + reason, e.g. "InvalidArgs", "Failed".
  void returnError(std::string_view reason, std::string_view message);

 private:
  GDBusMethodInvocation* invocation_;
};

class EngineBusServer {
 public:
  // The serialised arguments of one call, all together: the largest a page
  // sends is a style with its examples or a batch of words to delete. A
  // larger call is refused with "InvalidArgs" before any handler sees it.
  static constexpr gsize maxCallBytes = 1024 * 1024;

  using MethodHandler = std::function<void(MethodCall call)>;
  // Returns the property's value, or none for an unknown property.
  using PropertyReader = std::function<std::optional<BusVariant>(std::string_view property)>;

  // Connects to the session bus (or to `address`, for tests). Interfaces are
  // added next and the name is asked for last, so a caller that sees the
  // name finds every interface. Null with `problem` set when there is no
  // bus.
  static std::unique_ptr<EngineBusServer> connect(const std::string& address, std::string* problem);
  ~EngineBusServer();
  EngineBusServer(const EngineBusServer&) = delete;
  EngineBusServer& operator=(const EngineBusServer&) = delete;

  // `introspectionXml` holds one <node> with exactly one <interface>; its
  // name must start with interfacePrefix. False with `problem` when the XML
  // does not parse or the interface is already there.
  bool addInterface(std::string_view introspectionXml, MethodHandler onCall, PropertyReader readProperty,
                    std::string* problem);
  // False with `problem` when another process owns the name (an engine is
  // already running) or the bus refused.
  bool requestName(std::string* problem);
  bool ownsName() const noexcept { return ownsName_; }

  // Signals of the engine's object; `args` a tuple, or null.
  void emitSignal(std::string_view interfaceName, std::string_view signal, BusVariant args = BusVariant());
  // org.freedesktop.DBus.Properties.PropertiesChanged for the given values.
  void emitPropertiesChanged(std::string_view interfaceName,
                             const std::vector<std::pair<std::string, BusVariant>>& changed);

  GDBusConnection* connection() const noexcept { return connection_; }

 private:
  struct Registration;
  explicit EngineBusServer(GDBusConnection* connection);
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* onGetProperty(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                 const gchar* property, GError** error, gpointer data);
  bool senderIsThisUser(const gchar* sender);

  GDBusConnection* connection_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  bool ownsName_ = false;
  uid_t ownUid_;
};

}  // namespace brevanto::enginebus
