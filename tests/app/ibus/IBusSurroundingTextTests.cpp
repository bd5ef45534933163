#include <gtest/gtest.h>
#include <ibus.h>

#include <optional>
#include <string>

#include "app/enginebus/BusConnection.h"
#include "app/ibus/IBusSurroundingText.h"
#include "tests/support/PrivateSessionBus.h"

namespace brevanto {
namespace {

guint referencesTo(IBusText* text) { return G_OBJECT(text)->ref_count; }

// A real libibus engine object on a bus of the test's own, given its
// surrounding text the way the daemon's SetSurroundingText call gives it.
class IBusSurroundingText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (bus_.address().empty()) GTEST_SKIP() << "no private dbus-daemon: " << bus_.problem();
    std::string problem;
    connection_ = enginebus::connectToBus(bus_.address(), &problem);
    ASSERT_NE(connection_, nullptr) << problem;
    engine_ = ibus_engine_new("brevanto", "/org/freedesktop/IBus/Engine/1", connection_);
    ASSERT_NE(engine_, nullptr);
  }
  void TearDown() override {
    if (engine_ != nullptr) ibus_object_destroy(IBUS_OBJECT(engine_));
    if (connection_ != nullptr) g_object_unref(connection_);
  }

  // The engine keeps `text`; the caller's reference stays the caller's.
  void receive(IBusText* text, guint cursor, guint anchor) {
    g_signal_emit_by_name(engine_, "set-surrounding-text", text, cursor, anchor);
  }

  testing::PrivateSessionBus bus_;
  GDBusConnection* connection_ = nullptr;
  IBusEngine* engine_ = nullptr;
};

TEST_F(IBusSurroundingText, ReadsTheTextAndCaretAndKeepsNoReferenceToIt) {
  IBusText* text = ibus_text_new_from_string("你好，世界");
  g_object_ref_sink(text);
  receive(text, 3, 1);
  const guint held = referencesTo(text);

  for (int i = 0; i < 100; ++i) {
    const std::optional<IBusClientContext::SurroundingText> read = readSurroundingText(engine_);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->text, "你好，世界");
    EXPECT_EQ(read->cursor, 3);
    EXPECT_EQ(read->anchor, 1);
  }
  // Every read gave its reference back: a commit-by-commit reader would
  // otherwise keep one copy of the field's text per commit.
  EXPECT_EQ(referencesTo(text), held);
  g_object_unref(text);
}

}  // namespace
}  // namespace brevanto
