#include <gtest/gtest.h>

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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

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
            g_variant_get(call.parameters(), "(&s)", &text);
            call.returnValue(BusVariant(g_variant_new("(s)", text)));
          } else if (call.method() == "Later") {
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
  ASSERT_TRUE(spinUntil([&] { return deferred_.has_value() && refused && dropped; }));
  EXPECT_FALSE(later.has_value());
  deferred_->returnValue(BusVariant(g_variant_new("(s)", "done")));
  deferred_.reset();
  ASSERT_TRUE(spinUntil([&] { return later.has_value(); }));
  EXPECT_TRUE(later->ok());

  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error->reason(), "Failed");
  EXPECT_EQ(refused->error->message, "not today");
  EXPECT_FALSE(refused->error->engineAbsent());
  ASSERT_FALSE(dropped->ok());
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
    changed = text;
  });
  client_->subscribe("Echo", "PropertiesChanged", [&](GVariant* args) {
    GVariant* values = g_variant_get_child_value(args, 1);
    guint32 value = 0;
    if (g_variant_lookup(values, "Count", "u", &value)) property = "Count=" + std::to_string(value);
    g_variant_unref(values);
  });
  // Let the match rules reach the bus before anything is sent.
  std::optional<CallResult> ping;
  client_->call("Echo", "Echo", BusVariant(g_variant_new("(s)", "x")), [&](CallResult r) { ping = std::move(r); });
  ASSERT_TRUE(spinUntil([&] { return ping.has_value(); }));

  server_->emitSignal(std::string(interfacePrefix) + "Echo", "Changed", BusVariant(g_variant_new("(s)", "模型")));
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
  client_->watchEngine([&](bool now) { running = now; });
  ASSERT_TRUE(spinUntil([&] { return running.has_value(); }));
  EXPECT_TRUE(*running);

  server_.reset();
  ASSERT_TRUE(spinUntil([&] { return running == false; }));
  EXPECT_FALSE(client_->engineRunning());
  const CallResult absent = client_->callSync("Echo", "Echo", BusVariant(g_variant_new("(s)", "x")));
  ASSERT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error->engineAbsent()) << absent.error->name;
}

TEST(EngineBusServerInterfaces, MalformedOrForeignInterfacesAreRefused) {
  testing::PrivateSessionBus bus;
  if (bus.address().empty()) GTEST_SKIP() << "no private dbus-daemon: " << bus.problem();
  std::string problem;
  auto server = EngineBusServer::connect(bus.address(), &problem);
  ASSERT_NE(server, nullptr) << problem;
  EXPECT_FALSE(server->addInterface("<node><interface", {}, {}, &problem));
  EXPECT_FALSE(server->addInterface(R"(<node><interface name="org.example.Other"/></node>)", {}, {}, &problem));
  EXPECT_TRUE(server->addInterface(kEchoXml, {}, {}, &problem)) << problem;
  EXPECT_FALSE(server->addInterface(kEchoXml, {}, {}, &problem));
}

}  // namespace
}  // namespace brevanto::enginebus
