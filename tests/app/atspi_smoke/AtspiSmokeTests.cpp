// Reads a real GTK entry over a real AT-SPI bus. run-atspi-smoke.sh starts
// Xvfb, the accessibility bus and gtk_entries.py, and passes the window's
// process in BREVANTO_ATSPI_APP_PID; without them the test is skipped with
// the reason the script gives. With "gtk4" the window is a GTK 4 one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/context/AXContextReader.h"
#include "app/context/AXFocusResolver.h"
#include "platform/accessibility/AtspiDesktop.h"
#include "platform/x11/X11Session.h"

namespace brevanto {
namespace {

TEST(AtspiSmoke, ReadsAGtkEntrysTextAndCaret) {
  const char* pidText = std::getenv("BREVANTO_ATSPI_APP_PID");
  if (pidText == nullptr || *pidText == '\0') {
    const char* reason = std::getenv("BREVANTO_ATSPI_SKIP_REASON");
    GTEST_SKIP() << (reason != nullptr ? reason : "no GTK application on an accessibility bus (run run-atspi-smoke.sh)");
  }
  const auto pid = static_cast<std::int32_t>(std::atoi(pidText));
  auto desktop = std::make_shared<platform::AtspiDesktop>();
  ASSERT_TRUE(desktop->isAvailable());
  desktop->setMessagingTimeout(0.05);

  const platform::AccessibleElementRef entry = desktop->findByRole(pid, "text");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->processId(), pid);
  EXPECT_EQ(entry->text(), "你好😀world");
  // AT-SPI counts 8 characters; the emoji is two UTF-16 units.
  EXPECT_EQ(entry->characterCount(), 9);
  EXPECT_EQ(entry->selectedRange(), (platform::TextRange{4, 0}));
  const RichContext caret = AXContextReader::caretContext(*entry, 200, 80);
  EXPECT_EQ(caret.before, "你好😀");
  EXPECT_EQ(caret.after, "world");
  EXPECT_EQ(AXContextReader::AXNode(entry).role(), "AXTextField");

  // The password entry is a secure field: no readable text.
  const platform::AccessibleElementRef secret = desktop->findByRole(pid, "password text");
  ASSERT_TRUE(secret);
  EXPECT_EQ(AXContextReader::AXNode(secret).readableText(), std::nullopt);

  // The window walk from the entry finds the label above it.
  const auto chunks = AXContextReader::surroundingChunks(entry, 400, runtime::SteadyClock::shared(),
                                                         runtime::SteadyClock::shared().now() + std::chrono::seconds(2), 120);
  EXPECT_NE(std::find(chunks.begin(), chunks.end(), "会议纪要：周三下午讨论预算"), chunks.end());
}

TEST(AtspiSmoke, TheResolverFindsTheFocusedEntryWhenTheWindowHasTheFocus) {
  const char* pidText = std::getenv("BREVANTO_ATSPI_APP_PID");
  if (pidText == nullptr || *pidText == '\0') GTEST_SKIP() << "no GTK application on an accessibility bus";
  auto desktop = std::make_shared<platform::AtspiDesktop>();
  const platform::AccessibleElementRef focused = desktop->focusedElement();
  // Without a window manager the toolkit may not hold the focus state.
  if (!focused) GTEST_SKIP() << "no element reports the focus (no window manager)";
  AXFocusResolver resolver(desktop, AXFocusResolver::Options{});
  const std::optional<FocusedField> field = resolver.readFocusedField(200);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->signature.pid, std::atoi(pidText));
  EXPECT_EQ(field->precedingText, "你好😀");
}

// GTK 4 reports SHOWING on its window only: the search still finds a text
// view inside its scrolled window (run-atspi-smoke.sh with "gtk4").
TEST(AtspiGtk4, TheResolverFindsAFocusedTextViewInItsScrolledWindow) {
  const char* pidText = std::getenv("BREVANTO_ATSPI_APP_PID");
  if (pidText == nullptr || *pidText == '\0') {
    const char* reason = std::getenv("BREVANTO_ATSPI_SKIP_REASON");
    GTEST_SKIP() << (reason != nullptr ? reason : "no GTK 4 application on an accessibility bus");
  }
  auto desktop = std::make_shared<platform::AtspiDesktop>();
  ASSERT_TRUE(desktop->isAvailable());
  AXFocusResolver resolver(desktop, AXFocusResolver::Options{});
  const std::optional<FocusedField> field = resolver.readFocusedField(200);
  ASSERT_TRUE(field) << "no focused element found in the GTK 4 window";
  EXPECT_EQ(field->signature.pid, std::atoi(pidText));
  EXPECT_EQ(field->precedingText, "会议纪要：周三");
  EXPECT_TRUE(desktop->focusedElementInActiveWindow());
}

// The paste fallback's and the hot key's side of the X server.
TEST(X11Session, ClipboardGrabAndPasteOnTheServer) {
  if (std::getenv("BREVANTO_ATSPI_APP_PID") == nullptr) GTEST_SKIP() << "no private X server";
  std::unique_ptr<platform::X11Clipboard> ours = platform::X11Clipboard::make();
  std::unique_ptr<platform::X11Clipboard> theirs = platform::X11Clipboard::make();
  ASSERT_TRUE(ours && theirs);
  ASSERT_TRUE(ours->own(std::string("润色后的文字")));
  EXPECT_EQ(theirs->text(), "润色后的文字");
  // Someone else copies: we hear of it through the change count.
  const std::int64_t before = ours->changeCount();
  ASSERT_TRUE(theirs->own(std::string("用户复制的")));
  for (int i = 0; i < 100 && ours->changeCount() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(ours->changeCount(), before);
  EXPECT_EQ(ours->text(), "用户复制的");
  EXPECT_TRUE(ours->postPaste());

  std::unique_ptr<platform::X11KeyGrab> first = platform::X11KeyGrab::make();
  std::unique_ptr<platform::X11KeyGrab> second = platform::X11KeyGrab::make();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->grab(1, 'i', 0x1000 | 0x800));
  // Another client holds Ctrl+Alt+I: refused, and said so.
  EXPECT_FALSE(second->grab(1, 'i', 0x1000 | 0x800));
  first->ungrab(1);
  EXPECT_TRUE(second->grab(1, 'i', 0x1000 | 0x800));
}

}  // namespace
}  // namespace brevanto
