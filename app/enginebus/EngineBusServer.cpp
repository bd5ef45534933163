/*
 * Serves the engine's interfaces with the bus side and the handlers on separate contexts. GDBus
 * delivers calls on the dispatch task, where admit() checks size and sender and enqueue() puts
 * them in waiting_; onTurn() takes them out on the home context and runs the handler there. Only
 * waiting_ and turn_ cross between the two, under mutex_, while callers_ belongs to the dispatch
 * task. Interfaces are added before requestName(), so that a client that sees the name finds its
 * objects. A MethodCall travels by move and is answered once, at the latest when it is destroyed.
 */
#include "app/enginebus/EngineBusServer.h"

#include <unistd.h>

#include <exception>
#include <future>
#include <map>
#include <optional>
#include <string>

#include "app/enginebus/BusConnection.h"
#include "app/enginebus/EngineBusNames.h"
#include "core/diagnostics/BrevantoLog.h"

namespace brevanto::enginebus {

namespace {

std::string errorName(std::string_view reason) { return std::string(errorPrefix) + std::string(reason); }

constexpr std::string_view kPropertiesInterface = "org.freedesktop.DBus.Properties";

}  // namespace

// Takes a reference of its own, separate from the one GDBus hands to the callback.
MethodCall::MethodCall(GDBusMethodInvocation* invocation)
    : invocation_(static_cast<GDBusMethodInvocation*>(g_object_ref(invocation))) {}

// The source is left empty, so its destructor sends nothing and the answer stays the duty of the
// new holder.
MethodCall::MethodCall(MethodCall&& other) noexcept : invocation_(std::exchange(other.invocation_, nullptr)) {}

// Calls end here when a handler throws before answering, when the queue is cleared at shutdown or
// when a parked call is dropped. The client then gets an error at once instead of waiting for its
// timeout.
MethodCall::~MethodCall() {
  if (invocation_ != nullptr) returnError("NoReply", "the engine dropped the call without an answer");
}

// The view points into the invocation and must not outlive it. Like the two getters below, it may
// be used only until the call is answered or moved away, since invocation_ is null after that.
std::string_view MethodCall::method() const { return g_dbus_method_invocation_get_method_name(invocation_); }

std::string_view MethodCall::interfaceName() const {
  return g_dbus_method_invocation_get_interface_name(invocation_);
}

GVariant* MethodCall::parameters() const { return g_dbus_method_invocation_get_parameters(invocation_); }

// The first answer empties invocation_; a second one, of whichever kind, finds it null and does
// nothing.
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

// Sends one of the standard D-Bus errors, which clients of the Properties interface know, where
// returnError() names the engine's own.
void MethodCall::returnBusError(GDBusError code, std::string_view message) {
  if (invocation_ == nullptr) return;
  const std::string text(message);
  g_dbus_method_invocation_return_error_literal(std::exchange(invocation_, nullptr), G_DBUS_ERROR, code, text.c_str());
}

// One served interface with its handlers. GDBus keeps its address as user data and queued calls
// point to it, so it must stay in place until both are done with it.
struct EngineBusServer::Registration {
  EngineBusServer* server = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint id = 0;
  std::string interfaceName;
  MethodHandler onCall;
  PropertyReader readProperty;
};

// home_ is the thread-default context of the constructing thread, so the choice of that thread
// decides where handlers and property readers run. The loop exists before the task starts, as the
// task runs it straight away.
EngineBusServer::EngineBusServer(GDBusConnection* connection)
    : connection_(connection),
      home_(g_main_context_ref_thread_default()),
      dispatchContext_(g_main_context_new()),
      dispatchLoop_(g_main_loop_new(dispatchContext_, FALSE)),
      ownUid_(getuid()) {
  // The dispatch task owns dispatchContext_: the objects registered there,
  // the daemon's answers about callers and the watches on them.
  dispatch_ = runtime::spawn([this] {
    // GDBus delivers to the context that is thread-default when an object is registered, a signal
    // subscribed or a call started. Pushed here, it brings all three back to this task; without it
    // they would go to another context.
    g_main_context_push_thread_default(dispatchContext_);
    callers_ = std::make_unique<BusCallerCheck>(
        ownUid_, [this](const std::string& sender, BusCallerCheck::Answer answer) { askUser(sender, std::move(answer)); },
        [this](const std::string& sender) { return watchLeaving(sender); });
    g_main_loop_run(dispatchLoop_);
    // Already empty when the destructor's job ended the loop.
    callers_.reset();
    g_main_context_pop_thread_default(dispatchContext_);
  });
}

std::unique_ptr<EngineBusServer> EngineBusServer::connect(const std::string& address, std::string* problem) {
  GDBusConnection* connection = connectToBus(address, problem);
  if (connection == nullptr) return nullptr;
  return std::unique_ptr<EngineBusServer>(new EngineBusServer(connection));
}

EngineBusServer::~EngineBusServer() {
  // The name is given up first, so that new callers find no engine rather than an engine whose
  // objects are disappearing. A failure is ignored, and the wait is limited to 1000 ms.
  if (ownsName_) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", std::string(busName).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
  }
  // Done on the dispatch task so that it cannot overlap a call being admitted. Dropping callers_
  // stops its watches and destroys the parked calls, whose closures refer to registrations that
  // are still alive here.
  onDispatchTask([this] {
    for (const auto& registration : registrations_) g_dbus_connection_unregister_object(connection_, registration->id);
    callers_.reset();
    g_main_loop_quit(dispatchLoop_);
  });
  dispatch_.join();
  // What the task left queued (the watches' clean-ups, answers that came
  // late) runs here, the task being gone.
  while (g_main_context_iteration(dispatchContext_, FALSE)) {
  }
  {
    std::lock_guard lock(mutex_);
    // Answered "NoReply" as they go.
    waiting_.clear();
    // The turn source carries `this` as its data and is attached to home_, which outlives the
    // server, so it has to be destroyed here or it would later run on freed memory.
    if (turn_ != nullptr) {
      g_source_destroy(turn_);
      g_source_unref(turn_);
      turn_ = nullptr;
    }
  }
  // The nodes are freed only after unregistering and emptying the queue, since a waiting GetAll
  // would read its property list from them.
  for (const auto& registration : registrations_) g_dbus_node_info_unref(registration->node);
  g_main_loop_unref(dispatchLoop_);
  g_main_context_unref(dispatchContext_);
  g_main_context_unref(home_);
  g_object_unref(connection_);
}

// Runs `job` on the dispatch task and returns once it has finished, which is why the job and `hop`
// can live on the caller's stack. Called from the dispatch task itself it runs in place, so it
// does not wait for itself. Before the task has reached its loop, the job stays queued until it
// does, so addInterface() can directly follow the constructor. The high priority puts it ahead of
// calls already queued there.
void EngineBusServer::onDispatchTask(const std::function<void()>& job) {
  struct Hop {
    const std::function<void()>* job;
    std::promise<void> done;
  } hop{&job, {}};
  std::future<void> done = hop.done.get_future();
  g_main_context_invoke_full(
      dispatchContext_, G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* h = static_cast<Hop*>(data);
        (*h->job)();
        h->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &hop, nullptr);
  done.wait();
}

// Registers one interface on the engine's object. On false nothing stays registered or kept, and
// `problem`, when given, says why.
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
  // Only interfaces[0] is registered and later read by GetAll, so XML with two interfaces is
  // refused rather than half served.
  if (node->interfaces == nullptr || node->interfaces[0] == nullptr || node->interfaces[1] != nullptr ||
      !std::string_view(node->interfaces[0]->name).starts_with(interfacePrefix)) {
    if (problem != nullptr) *problem = "the XML must hold exactly one interface named under the engine's prefix";
    g_dbus_node_info_unref(node);
    return false;
  }
  // Filled in completely before it is registered: a call can arrive on the dispatch task as soon
  // as GDBus knows the object, even before this method returns.
  auto registration = std::make_unique<Registration>();
  registration->server = this;
  registration->node = node;
  registration->interfaceName = node->interfaces[0]->name;
  registration->onCall = std::move(onCall);
  registration->readProperty = std::move(readProperty);
  // No property getter: property reads come to onMethodCall as calls of
  // org.freedesktop.DBus.Properties and wait their turn like any call.
  static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
  const std::string path(objectPath);
  // Registering from this thread would bind the object to the wrong context and bring its calls
  // past the dispatch task.
  onDispatchTask([&] {
    registration->id = g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0], &vtable,
                                                         registration.get(), nullptr, &error);
  });
  if (registration->id == 0) {
    if (problem != nullptr) *problem = error->message;
    g_error_free(error);
    g_dbus_node_info_unref(node);
    return false;
  }
  registrations_.push_back(std::move(registration));
  return true;
}

// Waits up to 5000 ms for the daemon, and leaves ownsName_ unchanged when the request itself
// fails.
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
  // A name held by another engine is an ordinary reply, not an error: the daemon answers 3, and
  // ownsName_ becomes false.
  guint32 code = 0;
  g_variant_get(reply, "(u)", &code);
  g_variant_unref(reply);
  // 1: primary owner; 4: already the owner.
  ownsName_ = code == 1 || code == 4;
  if (!ownsName_ && problem != nullptr) *problem = "another engine already owns " + std::string(busName);
  return ownsName_;
}

// The null destination broadcasts to whoever subscribed. A failure to send is not reported.
void EngineBusServer::emitSignal(std::string_view interfaceName, std::string_view signal, BusVariant args) {
  const std::string path(objectPath), iface(interfaceName), name(signal);
  g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), iface.c_str(), name.c_str(), args.get(),
                                nullptr);
}

// Each value must be non-null, as it is boxed into a variant. One changed property `p` that is now
// true is sent as (interface, {"p": <true>}, []); the last array, the names invalidated without a
// value, is empty because null is passed for it.
void EngineBusServer::emitPropertiesChanged(std::string_view interfaceName,
                                            const std::vector<std::pair<std::string, BusVariant>>& changed) {
  GVariantBuilder values;
  g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : changed) g_variant_builder_add(&values, "{sv}", name.c_str(), value.get());
  const std::string iface(interfaceName);
  emitSignal("org.freedesktop.DBus.Properties", "PropertiesChanged",
             BusVariant(g_variant_new("(sa{sv}as)", iface.c_str(), &values, nullptr)));
}

// Called on the dispatch task, so the reply comes back there, as BusCallerCheck requires. An error
// or no reply within 2000 ms gives an empty uid, which refuses the calls now waiting but is not
// remembered against the sender.
void EngineBusServer::askUser(const std::string& sender, BusCallerCheck::Answer answer) {
  g_dbus_connection_call(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
      g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<BusCallerCheck::Answer> told(static_cast<BusCallerCheck::Answer*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        std::optional<uid_t> uid;
        if (reply != nullptr) {
          guint32 value = 0;
          g_variant_get(reply, "(u)", &value);
          g_variant_unref(reply);
          uid = value;
        }
        (*told)(uid);
      },
      new BusCallerCheck::Answer(std::move(answer)));
}

// The daemon's signal is filtered by its first argument, so only changes to this sender's name
// arrive. The returned function captures the connection and the id but not the server, so it still
// works while callers_ is being destroyed.
std::function<void()> EngineBusServer::watchLeaving(const std::string& sender) {
  struct Watched {
    EngineBusServer* server;
    std::string sender;
  };
  const guint id = g_dbus_connection_signal_subscribe(
      connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
      sender.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* args, gpointer data) {
        const auto* watched = static_cast<Watched*>(data);
        const gchar* newOwner = nullptr;
        g_variant_get(args, "(&s&s&s)", nullptr, nullptr, &newOwner);
        // An empty new owner means the name has left the bus; other changes are ignored. callers_
        // is null once shutdown has begun.
        if (newOwner != nullptr && *newOwner == '\0' && watched->server->callers_) {
          // Copied: forgetting ends this watch and frees `watched`.
          const std::string gone = watched->sender;
          watched->server->callers_->forget(gone);
        }
      },
      new Watched{this, sender}, [](gpointer data) { delete static_cast<Watched*>(data); });
  return [connection = connection_, id] { g_dbus_connection_signal_unsubscribe(connection, id); };
}

// Runs on the dispatch task for methods and property reads alike, and must not run handlers
// itself, since those belong to the home context.
void EngineBusServer::onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                   GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  auto* registration = static_cast<Registration*>(data);
  MethodCall call(invocation);
  // register_object handed us the invocation's reference; MethodCall took
  // one of its own.
  g_object_unref(invocation);
  registration->server->admit(*registration, std::move(call), sender);
}

// Lets a call into the queue only if it is small enough and its sender runs as this user;
// otherwise it answers with an error. The size is tested first, so an oversized call costs neither
// a question to the daemon nor a place among the parked calls.
void EngineBusServer::admit(Registration& registration, MethodCall call, const gchar* sender) {
  if (g_variant_get_size(call.parameters()) > maxCallBytes) {
    call.returnError("InvalidArgs", "the arguments are larger than " + std::to_string(maxCallBytes) + " bytes");
    return;
  }
  // Peer-to-peer connections (tests without a daemon) have no sender.
  if (sender == nullptr) {
    enqueue(registration, std::move(call));
    return;
  }
  // std::function needs a copyable closure and MethodCall can only be moved, so the call sits
  // behind a shared pointer. That also keeps it within reach here when check() turns the closure
  // away.
  auto held = std::make_shared<std::optional<MethodCall>>(std::move(call));
  const bool parked = callers_->check(sender, [this, &registration, held](bool sameUser) {
    if (sameUser) {
      enqueue(registration, std::move(**held));
      return;
    }
    BrevantoLog::session().error("engine bus: refused %{public}s.%{public}s from another user",
                                 registration.interfaceName.c_str(), std::string((*held)->method()).c_str());
    // A property reader expects a standard D-Bus error, a method caller one of the engine's own.
    if ((*held)->interfaceName() == kPropertiesInterface) {
      (*held)->returnBusError(G_DBUS_ERROR_ACCESS_DENIED, "only the user running the engine may read it");
    } else {
      (*held)->returnError("AccessDenied", "only the user running the engine may call it");
    }
  });
  // False means the closure was not run, so the call is still in `held` and unanswered. This
  // happens only for senders not yet known; a known one is decided at once, however many calls are
  // parked.
  if (!parked) (*held)->returnError("Busy", "the engine has too many calls waiting; try again later");
}

// Called on the dispatch task while onTurn() empties the queue on home_. The queue's limit is
// separate from the limit on parked calls, and a call over it is answered after the lock is
// released.
void EngineBusServer::enqueue(Registration& registration, MethodCall call) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() < maxWaitingCalls) {
      waiting_.push_back(Waiting{&registration, std::move(call)});
      // One source serves the whole queue: turn_ is non-null exactly while a source is attached
      // for it, so calls that join a non-empty queue add no second one.
      if (turn_ == nullptr) {
        turn_ = g_idle_source_new();
        // Below IBus's calls and the runtime's work, which are at the
        // default priority: a waiting call never holds up a key.
        g_source_set_priority(turn_, G_PRIORITY_LOW);
        g_source_set_callback(turn_, onTurn, this, nullptr);
        g_source_attach(turn_, home_);
      }
      return;
    }
  }
  call.returnError("Busy", "the engine has too many calls waiting; try again later");
}

// With two calls queued, the first turn takes one and keeps the source; the second takes the
// other, clears turn_ and removes the source.
gboolean EngineBusServer::onTurn(gpointer data) {
  auto* server = static_cast<EngineBusServer*>(data);
  std::optional<Waiting> next;
  bool last = false;
  {
    std::lock_guard lock(server->mutex_);
    if (!server->waiting_.empty()) {
      next.emplace(std::move(server->waiting_.front()));
      server->waiting_.pop_front();
    }
    if (server->waiting_.empty()) {
      // Gives up the server's own reference; the context holds another until this callback
      // returns. As turn_ is cleared under the lock, a call that arrives during the handler
      // attaches a fresh source. The result is kept in `last` because turn_ may by then be that
      // new source.
      g_source_unref(server->turn_);
      server->turn_ = nullptr;
      last = true;
    }
  }
  // One call per turn: whatever came meanwhile is dispatched before the next.
  if (next) server->run(*next->registration, std::move(next->call));
  return last ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// Runs on the home context without the lock, so a slow handler does not keep the dispatch task
// from admitting calls. Exceptions stop here and never unwind through GLib's C frames.
void EngineBusServer::run(Registration& registration, MethodCall call) {
  if (call.interfaceName() == kPropertiesInterface) {
    readProperties(registration, std::move(call));
    return;
  }
  if (!registration.onCall) {
    call.returnError("NotSupported", "this interface has no methods");
    return;
  }
  // Copied because the call is moved into the handler and may be gone when a failure is logged.
  const std::string method(call.method());
  try {
    registration.onCall(std::move(call));
  } catch (const std::exception& error) {
    // The call went down with the handler's frame and was answered there.
    BrevantoLog::session().error("engine bus: %{public}s.%{public}s failed: %{public}s",
                                 registration.interfaceName.c_str(), method.c_str(), error.what());
  } catch (...) {
    BrevantoLog::session().error("engine bus: %{public}s.%{public}s failed", registration.interfaceName.c_str(),
                                 method.c_str());
  }
}

// Answers the Properties calls that GDBus passes on, using the interface's reader on the home
// context.
void EngineBusServer::readProperties(Registration& registration, MethodCall call) {
  // No reader, no value and a null value all come out as nullopt, so the code below has one case
  // to handle.
  const auto read = [&registration](const char* property) -> std::optional<BusVariant> {
    if (!registration.readProperty) return std::nullopt;
    std::optional<BusVariant> value = registration.readProperty(property);
    if (!value || !*value) return std::nullopt;
    return value;
  };
  try {
    if (call.method() == "Get") {
      const gchar* property = nullptr;
      // The & formats borrow: `property` points into the call's parameters and is valid only until
      // the call is answered.
      g_variant_get(call.parameters(), "(&s&s)", nullptr, &property);
      std::optional<BusVariant> value = read(property);
      if (!value) {
        call.returnBusError(G_DBUS_ERROR_UNKNOWN_PROPERTY, std::string("no property ") + property);
        return;
      }
      call.returnValue(BusVariant(g_variant_new("(v)", value->get())));
    } else if (call.method() == "GetAll") {
      GVariantBuilder values;
      g_variant_builder_init(&values, G_VARIANT_TYPE("a{sv}"));
      // GetAll follows the properties declared in the XML, and the array is null when there are
      // none. A property without a value is left out instead of failing the call: with three
      // declared and one unreadable, the reply holds two.
      GDBusPropertyInfo** properties = registration.node->interfaces[0]->properties;
      for (std::size_t i = 0; properties != nullptr && properties[i] != nullptr; ++i) {
        if (std::optional<BusVariant> value = read(properties[i]->name)) {
          g_variant_builder_add(&values, "{sv}", properties[i]->name, value->get());
        }
      }
      call.returnValue(BusVariant(g_variant_new("(a{sv})", &values)));
    } else {
      // Set ends here, as does whatever else is neither Get nor GetAll.
      call.returnBusError(G_DBUS_ERROR_PROPERTY_READ_ONLY, "the engine's properties are read-only");
    }
  } catch (const std::exception& error) {
    // The call is still held at this point; if it was not answered, it is answered "NoReply" when
    // this method returns.
    BrevantoLog::session().error("engine bus: reading %{public}s failed: %{public}s",
                                 registration.interfaceName.c_str(), error.what());
  }
}

}  // namespace brevanto::enginebus
