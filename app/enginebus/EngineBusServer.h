#pragma once

// The engine's side of its session-bus interface: one object at
// `objectPath` under `busName`, with the interfaces each area of the engine
// adds. Only connections of this user are answered: the session bus is the
// user's, but a peer is checked, not trusted.
//
// Calls arrive on a dispatch task of the server's own (its own GLib main
// context), which checks the caller (BusCallerCheck: no round trip for a
// sender seen before, and none that waits), bounds the call and queues it.
// Handlers run on the thread-default main context of the thread that
// connected (the engine's main thread), so they may use the composition
// root directly: one call per turn, at a priority below IBus's traffic, so
// keys, focus changes and new input contexts go first. At most
// `maxWaitingCalls` wait for the main thread; a call beyond that is
// answered "Busy" at once. A handler that throws is answered with
// "Failed"; nothing escapes into GLib.
#include <gio/gio.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/enginebus/BusCallerCheck.h"
#include "app/enginebus/BusVariant.h"
#include "platform/runtime/Task.h"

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
  // The interface called; org.freedesktop.DBus.Properties for a property
  // read of one of the engine's interfaces.
  std::string_view interfaceName() const;
  // The arguments, a tuple matching the interface's signature (checked by
  // GDBus against the introspection data before the handler runs).
  GVariant* parameters() const;
  // `reply` must be a tuple (or null for a method without results).
  void returnValue(BusVariant reply = BusVariant());
  // `reason` becomes errorPrefix + reason, e.g. "InvalidArgs", "Failed".
  void returnError(std::string_view reason, std::string_view message);
  // One of the bus's own errors (org.freedesktop.DBus.Error.*).
  void returnBusError(GDBusError code, std::string_view message);

 private:
  GDBusMethodInvocation* invocation_;
};

class EngineBusServer {
 public:
  // The serialised arguments of one call, all together: the largest a page
  // sends is a style with its examples or a batch of words to delete. A
  // larger call is refused with "InvalidArgs" before any handler sees it.
  static constexpr gsize maxCallBytes = 1024 * 1024;
  // Calls checked and waiting for the main thread; the settings program
  // has a handful in flight at most.
  static constexpr std::size_t maxWaitingCalls = 64;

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
  struct Waiting {
    Registration* registration;
    MethodCall call;
  };
  explicit EngineBusServer(GDBusConnection* connection);
  // Runs `job` on the dispatch task and waits for it (set-up and teardown).
  void onDispatchTask(const std::function<void()>& job);
  // Dispatch task.
  static void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);
  void admit(Registration& registration, MethodCall call, const gchar* sender);
  void enqueue(Registration& registration, MethodCall call);
  void askUser(const std::string& sender, BusCallerCheck::Answer answer);
  std::function<void()> watchLeaving(const std::string& sender);
  // Main thread.
  static gboolean onTurn(gpointer data);
  void run(Registration& registration, MethodCall call);
  void readProperties(Registration& registration, MethodCall call);

  GDBusConnection* connection_;
  GMainContext* home_;
  GMainContext* dispatchContext_;
  GMainLoop* dispatchLoop_;
  std::vector<std::unique_ptr<Registration>> registrations_;
  bool ownsName_ = false;
  uid_t ownUid_;
  // Dispatch task only.
  std::unique_ptr<BusCallerCheck> callers_;
  std::mutex mutex_;
  std::deque<Waiting> waiting_;
  // The idle source on home_ that runs the next waiting call, while any wait.
  GSource* turn_ = nullptr;
  runtime::Task<void> dispatch_;
};

}  // namespace brevanto::enginebus
