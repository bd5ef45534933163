/*
 * Runs EngineBusServer and EngineBusClient against a private dbus-daemon and checks what callers
 * see: replies, errors, properties, signals and the engine's presence. Server handlers and client
 * callbacks both need the default main context, which the test thread turns by hand. A call the
 * engine must answer is therefore made asynchronously or from a second thread, since blocking the
 * test thread would stop the answer it waits for. The flood case leaves that context idle on
 * purpose to see what gets answered without it. The last case covers which interface descriptions
 * are accepted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "app/enginebus/EngineBusClient.h"
#include "app/enginebus/EngineBusNames.h"
#include "app/enginebus/EngineBusServer.h"
#include "tests/support/PrivateSessionBus.h"

namespace brevanto::enginebus {
namespace {

// The methods cover four ways for a call to end: answered at once, answered later, refused, and
// dropped. The declared argument types matter too, as a call that does not fit them is turned away
// before the handler. The client names this interface by its last part, "Echo", while the server
// uses the full name.
constexpr const char* kEchoXml = R"(<node>
  <interface name="org.brevanto.inputmethod.Brevanto.Echo">
    <method name="Echo"><arg type="s" direction="in"/><arg type="s" direction="out"/></method>
    <method name="Later"><arg type="s" direction="out"/></method>
    <method name="Refuse"/>
    <method name="Drop"/>
    <property name="Count" type="u" access="read"/>
    <signal name="Changed"><arg type="s"/></signal>
  </interface>
</node>)";

// Runs the default main context until `done` holds or two seconds pass.
template <class Predicate>
bool spinUntil(Predicate done) {
  // The condition is tested before the clock, so one that already holds returns true without
  // turning the context. The iteration does not block, so the deadline is noticed even when no
  // event arrives.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

// The bus is declared first and so destroyed last, after the held call, the client and the server
// that depend on it. A skip or a failed assertion in SetUp keeps the test body from running, so
// the tests can use server_ and client_ without checking them.
class EngineBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no private dbus-daemon: " << bus_.problem();
    std::string problem;
    server_ = EngineBusServer::connect(bus_.address(), &problem);
    ASSERT_NE(server_, nullptr) << problem;
    ASSERT_TRUE(server_->addInterface(
        kEchoXml,
        [this](MethodCall call) {
          if (call.method() == "Echo") {
            const gchar* text = nullptr;
            // The "&s" format lends a pointer into the call's parameters and copies nothing. It is
            // used while the call is alive, and g_variant_new makes its own copy for the reply.
            g_variant_get(call.parameters(), "(&s)", &text);
            call.returnValue(BusVariant(g_variant_new("(s)", text)));
          } else if (call.method() == "Later") {
            // Moving the call out keeps it open after the handler returns. There is room for one:
            // a second "Later" would destroy the first, and a call destroyed unanswered ends as
            // "NoReply".
            deferred_.emplace(std::move(call));
          } else if (call.method() == "Refuse") {
            call.returnError("Failed", "not today");
          }
          // "Drop" is dropped unanswered.
        },
        [this](std::string_view property) -> std::optional<BusVariant> {
          if (property == "Count") return BusVariant(g_variant_new_uint32(count_));
          return std::nullopt;
        },
        &problem))
        << problem;
    // The name is requested after the interface is added, so a client that sees the name finds the
    // interface in place.
    ASSERT_TRUE(server_->requestName(&problem)) << problem;
    client_ = EngineBusClient::connect(bus_.address(), &problem);
    ASSERT_NE(client_, nullptr) << problem;
  }

  testing::PrivateSessionBus bus_;
  std::unique_ptr<EngineBusServer> server_;
  std::unique_ptr<EngineBusClient> client_;
  std::optional<MethodCall> deferred_;
  guint32 count_ = 7;
};

TEST_F(EngineBusTest, CallsRepliesErrorsAndPropertiesCrossTheBus) {
  EXPECT_TRUE(client_->engineRunning());

  // Answered from the engine's main context while the caller waits: the
  // server's dispatch needs the context turning, so the call is async.
  std::optional<CallResult> echoed;
  client_->call("Echo", "Echo", BusVariant(g_variant_new("(s)", "你好")),
                [&](CallResult result) { echoed = std::move(result); });
  ASSERT_TRUE(spinUntil([&] { return echoed.has_value(); }));
  ASSERT_TRUE(echoed->ok()) << echoed->error->message;
  const gchar* text = nullptr;
  g_variant_get(echoed->value.get(), "(&s)", &text);
  EXPECT_STREQ(text, "你好");

  // A reply given later, after other calls were answered.
  std::optional<CallResult> later, refused, dropped;
  client_->call("Echo", "Later", BusVariant(), [&](CallResult result) { later = std::move(result); });
  client_->call("Echo", "Refuse", BusVariant(), [&](CallResult result) { refused = std::move(result); });
  client_->call("Echo", "Drop", BusVariant(), [&](CallResult result) { dropped = std::move(result); });
  // "Later" was sent first, yet the other two finish while it is still open: a held call does not
  // block those behind it.
  ASSERT_TRUE(spinUntil([&] { return deferred_.has_value() && refused && dropped; }));
  EXPECT_FALSE(later.has_value());
  deferred_->returnValue(BusVariant(g_variant_new("(s)", "done")));
  // Letting go of a call that has been answered must not send a second reply; the caller still
  // gets its value.
  deferred_.reset();
  ASSERT_TRUE(spinUntil([&] { return later.has_value(); }));
  EXPECT_TRUE(later->ok());

  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error->reason(), "Failed");
  EXPECT_EQ(refused->error->message, "not today");
  EXPECT_FALSE(refused->error->engineAbsent());
  ASSERT_FALSE(dropped->ok());
  // The error arrives within the two seconds of spinUntil, so the caller of a dropped call is not
  // left to wait for a timeout.
  EXPECT_EQ(dropped->error->reason(), "NoReply");

  // Wrong argument types never reach the handler.
  std::optional<CallResult> wrong;
  client_->call("Echo", "Echo", BusVariant(g_variant_new("(u)", 3u)), [&](CallResult result) { wrong = std::move(result); });
  ASSERT_TRUE(spinUntil([&] { return wrong.has_value(); }));
  EXPECT_EQ(wrong->error->name, "org.freedesktop.DBus.Error.InvalidArgs");

  std::optional<CallResult> count;
  std::thread reader([&] {
    // Properties are read synchronously; the engine answers on its context.
    count = client_->getProperty("Echo", "Count");
  });
  ASSERT_TRUE(spinUntil([&] { return count.has_value(); }));
  reader.join();
  ASSERT_TRUE(count->ok()) << count->error->message;
  EXPECT_EQ(g_variant_get_uint32(count->value.get()), 7u);
}

TEST_F(EngineBusTest, SignalsAndPropertyChangesReachSubscribers) {
  std::string changed;
  std::string property;
  client_->subscribe("Echo", "Changed", [&](GVariant* args) {
    const gchar* text = nullptr;
    g_variant_get(args, "(&s)", &text);
    // The text is borrowed from args, so it is copied into a string that outlives the callback.
    changed = text;
  });
  client_->subscribe("Echo", "PropertiesChanged", [&](GVariant* args) {
    // PropertiesChanged carries the interface name, a dictionary of changed values and a list of
    // invalidated names; child 1 is the dictionary. The getter returns a new reference, which has
    // to be released below.
    GVariant* values = g_variant_get_child_value(args, 1);
    guint32 value = 0;
    if (g_variant_lookup(values, "Count", "u", &value)) property = "Count=" + std::to_string(value);
    g_variant_unref(values);
  });
  // Let the match rules reach the bus before anything is sent.
  std::optional<CallResult> ping;
  client_->call("Echo", "Echo", BusVariant(g_variant_new("(s)", "x")), [&](CallResult r) { ping = std::move(r); });
  // The bus handles the messages of one connection in order, so a reply to this call means that
  // the subscriptions sent before it are in force. Without the wait the signals could be sent too
  // early and be missed.
  ASSERT_TRUE(spinUntil([&] { return ping.has_value(); }));

  server_->emitSignal(std::string(interfacePrefix) + "Echo", "Changed", BusVariant(g_variant_new("(s)", "模型")));
  // The engine's own count stays at 7, so the 8 seen by the subscriber must come from the signal
  // itself.
  server_->emitPropertiesChanged(std::string(interfacePrefix) + "Echo",
                                 {{"Count", BusVariant(g_variant_new_uint32(8))}});
  EXPECT_TRUE(spinUntil([&] { return !changed.empty() && !property.empty(); }));
  EXPECT_EQ(changed, "模型");
  EXPECT_EQ(property, "Count=8");
}

TEST_F(EngineBusTest, ASecondEngineDoesNotTakeTheNameAndAGoneEngineIsAbsent) {
  std::string problem;
  auto second = EngineBusServer::connect(bus_.address(), &problem);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->requestName(&problem));
  EXPECT_NE(problem.find("another engine"), std::string::npos);

  std::optional<bool> running;
  // The first report gives the present state without any change having happened, which is what the
  // wait below relies on.
  client_->watchEngine([&](bool now) { running = now; });
  ASSERT_TRUE(spinUntil([&] { return running.has_value(); }));
  EXPECT_TRUE(*running);

  // The second server is still connected at this point. The engine being reported absent also
  // shows that its refused request was not left queued to take over the name.
  server_.reset();
  ASSERT_TRUE(spinUntil([&] { return running == false; }));
  EXPECT_FALSE(client_->engineRunning());
  // A blocking call can be used here because no engine is left that would need this thread to
  // answer.
  const CallResult absent = client_->callSync("Echo", "Echo", BusVariant(g_variant_new("(s)", "x")));
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error->engineAbsent()) << absent.error->name;
}

// A flood from another connection while the main thread is busy: the
// dispatch task answers what is beyond the bound with "Busy" by itself, the
// rest waits; then the main thread runs the waiting calls one per turn, each
// after whatever else was ready at the default priority (IBus's traffic).
TEST_F(EngineBusTest, AFloodIsBoundedAndWaitsBehindTheMainLoopsOtherWork) {
  // Forty calls more than may wait, so exactly forty have to be refused.
  constexpr int kCalls = static_cast<int>(EngineBusServer::maxWaitingCalls) + 40;
  // Written by the callbacks on the flood thread and read on the main thread, hence atomic.
  std::atomic<int> answered{0}, busy{0}, ok{0};
  std::atomic<bool> sent{false};
  std::thread flood([&] {
    // GDBus delivers the result of an asynchronous call to the context that was the thread's
    // default when the call was made. With a context of its own this thread can receive replies
    // while the main one stands still.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    struct Counts {
      std::atomic<int>* answered;
      std::atomic<int>* busy;
      std::atomic<int>* ok;
    } counts{&answered, &busy, &ok};
    for (int i = 0; i < kCalls; ++i) {
      g_dbus_connection_call(
          connection, std::string(busName).c_str(), std::string(objectPath).c_str(),
          (std::string(interfacePrefix) + "Echo").c_str(), "Echo", g_variant_new("(s)", "x"), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Counts*>(data);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply != nullptr) {
              g_variant_unref(reply);
              ++*c->ok;
            } else {
              // An error raised locally, such as a timeout, has no remote name. It counts as
              // answered but as neither ok nor busy, so it would show up in the totals checked
              // below.
              gchar* remote = g_dbus_error_get_remote_error(error);
              if (remote != nullptr && std::string(remote) == std::string(errorPrefix) + "Busy") ++*c->busy;
              g_free(remote);
              g_error_free(error);
            }
            // Raised last, so once answered reaches kCalls the other two counts are complete as
            // well.
            ++*c->answered;
          },
          &counts);
    }
    sent = true;
    // The iteration blocks, so the deadline is looked at only after an event. The 10000 ms limit
    // on each call brings one even if replies fail to come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answered < kCalls && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, TRUE);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  // The main thread does not turn its loop: only the dispatch task answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (busy < kCalls - static_cast<int>(EngineBusServer::maxWaitingCalls) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(busy, kCalls - static_cast<int>(EngineBusServer::maxWaitingCalls));
  // Accepted calls need the main context to reach their handler, and it has not been turned since
  // they were sent.
  EXPECT_EQ(ok, 0);

  // Work of the default priority that arrives while calls wait goes first.
  int handledBeforeIdle = -1;
  struct Mark {
    std::atomic<int>* ok;
    int* seen;
  } mark{&ok, &handledBeforeIdle};
  const auto markNow = [](gpointer data) -> gboolean {
    auto* m = static_cast<Mark*>(data);
    *m->seen = m->ok->load();
    // The source runs once; a second run would overwrite the count with a later one.
    return G_SOURCE_REMOVE;
  };
  // Added after the calls were already waiting, at the default priority. Seeing zero handled calls
  // means that the waiting ones run at a lower priority and do not go by order of arrival.
  g_idle_add_full(G_PRIORITY_DEFAULT, markNow, &mark, nullptr);
  EXPECT_TRUE(spinUntil([&] { return answered == kCalls; }));
  flood.join();
  EXPECT_EQ(ok, static_cast<int>(EngineBusServer::maxWaitingCalls));
  EXPECT_EQ(handledBeforeIdle, 0);
}

TEST(EngineBusServerInterfaces, MalformedOrForeignInterfacesAreRefused) {
  // Uses a server of its own without the fixture, because the fixture has already added kEchoXml
  // and the first valid addition below would then be a duplicate.
  testing::PrivateSessionBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no private dbus-daemon: " << bus.problem();
  std::string problem;
  auto server = EngineBusServer::connect(bus.address(), &problem);
  ASSERT_NE(server, nullptr) << problem;
  EXPECT_FALSE(server->addInterface("<node><interface", {}, {}, &problem));
  // Well-formed, but the name lies outside the prefix used for the engine's interfaces.
  EXPECT_FALSE(server->addInterface(R"(<node><interface name="org.example.Other"/></node>)", {}, {}, &problem));
  // Accepted after two refusals, so a failed addition leaves the server usable. The same
  // description is refused the second time because its interface is already there.
  EXPECT_TRUE(server->addInterface(kEchoXml, {}, {}, &problem)) << problem;
  EXPECT_FALSE(server->addInterface(kEchoXml, {}, {}, &problem));
}

}  // namespace
}  // namespace brevanto::enginebus
