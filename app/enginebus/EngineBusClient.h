#pragma once

// The settings program's side: calls into the running engine and hears its
// signals. Asynchronous calls and signals are delivered on the
// thread-default GLib main context of the thread that connected (the
// program's main thread); nothing here blocks except callSync().

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/enginebus/BusVariant.h"

namespace brevanto::enginebus {

struct BusError {
  // The D-Bus error name: errorPrefix + reason for the engine's own, else a
  // bus error such as "org.freedesktop.DBus.Error.ServiceUnknown".
  std::string name;
  std::string message;
  // The reason part of one of the engine's own errors, else empty.
  std::string reason() const;
  // No engine answered (none running, or it went away or timed out).
  bool engineAbsent() const;
};

struct CallResult {
  BusVariant value;  // the reply tuple on success
  std::optional<BusError> error;
  bool ok() const noexcept { return !error.has_value(); }
};

class EngineBusClient {
 public:
  using Done = std::function<void(CallResult result)>;
  using SignalHandler = std::function<void(GVariant* args)>;

  static constexpr std::chrono::milliseconds defaultTimeout{5000};

  // Null with `problem` set when there is no session bus (or no bus at
  // `address`, for tests).
  static std::unique_ptr<EngineBusClient> connect(const std::string& address, std::string* problem);
  ~EngineBusClient();
  EngineBusClient(const EngineBusClient&) = delete;
  EngineBusClient& operator=(const EngineBusClient&) = delete;

  // Whether an engine owns the name now (asks the bus).
  bool engineRunning() const;
  // Told true/false each time an engine appears or goes away, and once with
  // the state at the time of the call's first dispatch.
  void watchEngine(std::function<void(bool running)> onChange);

  // `area` is the interface name after interfacePrefix ("Model", ...);
  // `args` a tuple or null. `done` runs later on the main context; calls
  // still out when the client is destroyed are cancelled and never call
  // back.
  void call(std::string_view area, std::string_view method, BusVariant args, Done done,
            std::chrono::milliseconds timeout = defaultTimeout);
  CallResult callSync(std::string_view area, std::string_view method, BusVariant args,
                      std::chrono::milliseconds timeout = defaultTimeout);
  // One property of an area's interface, read now.
  CallResult getProperty(std::string_view area, std::string_view property);

  // The engine's signal `signal` of `area`; PropertiesChanged of an area is
  // subscribed as area + signal "PropertiesChanged" (args: (sa{sv}as)).
  // Subscriptions end with the client.
  void subscribe(std::string_view area, std::string_view signal, SignalHandler handler);

  GDBusConnection* connection() const noexcept { return connection_; }

 private:
  struct Subscription;
  explicit EngineBusClient(GDBusConnection* connection);

  GDBusConnection* connection_;
  GCancellable* cancellable_;
  std::vector<std::unique_ptr<Subscription>> subscriptions_;
  std::vector<std::unique_ptr<std::function<void(bool)>>> watchers_;
  std::vector<guint> watchIds_;
};

}  // namespace brevanto::enginebus
