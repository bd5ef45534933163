/*
 * Checks how the focused field is read from IBus and how that reading is joined with one from
 * accessibility. The first test runs the IBus reader over a fake context and a main loop. The
 * others give the fallback reader fixed answers, accessibility as primary and IBus as fallback.
 * When both answer for the same application, the result carries the IBus signature and the
 * accessibility text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/context/FocusedFieldPollTarget.h"
#include "app/ibus/IBusFocusedFieldReader.h"
#include "platform/accessibility/AccessibleElement.h"
#include "platform/runtime/Task.h"
#include "tests/app/ibus/FakeIBusContext.h"

namespace brevanto {
namespace {

class FixedReader final : public FocusedFieldReading {
 public:
  explicit FixedReader(std::optional<FocusedField> field) : field_(std::move(field)) {}
  std::optional<FocusedField> readFocusedField(std::int64_t) override {
    ++reads;
    return field_;
  }
  // Counts the calls, so a test can tell a reader that was never asked from one whose answer was
  // dropped.
  int reads = 0;

 private:
  std::optional<FocusedField> field_;
};

TEST(IBusFocusedFieldReader, ReadsTheFocusedContextInUtf16UnitsFromAnyThread) {
  runtime::MainLoop loop;
  auto context = std::make_shared<testing::FakeIBusContext>("/org/freedesktop/IBus/InputContext_3");
  context->name = "gtk3-im:gedit";
  // Positions count characters: the caret after "😀好", the selection up to "世".
  context->surrounding = IBusClientContext::SurroundingText{"a😀好世界", 4, 3};
  bool secure = false;
  std::shared_ptr<testing::FakeIBusContext> focused = context;
  // Both variables are captured by reference, so changing them later changes what the next read of
  // this same reader finds.
  IBusFocusedFieldReader reader(loop, [&] { return IBusFocusedFieldReader::Focus{focused, secure}; });

  // Text before the selection ends at its lower end, position 3, not at the cursor, 4: that is
  // "a😀好". The limit of 3 counts UTF-16 units, 1 for 好 and 2 for 😀, so "a" is cut off.
  std::optional<FocusedField> field = reader.readFocusedField(3);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->signature, FieldSignature("gtk3-im:gedit", std::nullopt, "AXTextField",
                                             "/org/freedesktop/IBus/InputContext_3", std::nullopt));
  EXPECT_EQ(field->precedingText, "😀好");

  // Off the loop thread the read is a job on the loop.
  auto task = runtime::spawn([&] { return reader.readFocusedField(200); });
  while (!task.isFinished()) loop.runUntilIdle();
  // A limit of 200 is more than the text holds, so the "a" is back.
  EXPECT_EQ(task.get()->precedingText, "a😀好");

  // A password context is a secure field and gives no text.
  secure = true;
  field = reader.readFocusedField(200);
  // A secure field is still reported as a field; nullopt is kept for having no focused context at
  // all.
  ASSERT_TRUE(field);
  EXPECT_EQ(field->precedingText, "");
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(field->markers));
  FocusedFieldPollTarget target(std::make_shared<IBusFocusedFieldReader>(loop, [&] {
                                  return IBusFocusedFieldReader::Focus{focused, secure};
                                }),
                                SecureInputMonitor());
  EXPECT_TRUE(target.readCurrent().isSuppressed);

  // The context itself lives on in the other pointer; only the focus is gone.
  focused.reset();
  EXPECT_EQ(reader.readFocusedField(200), std::nullopt);
}

TEST(FallbackFocusedFieldReader, TheFieldKeepsTheIBusIdentityWhicheverReaderGivesTheText) {
  // The two signatures differ in every part, so a comparison shows which reader named the field.
  // Their application names still match, which lets the texts be joined.
  const FieldSignature axSignature("gedit", 42, "AXText", std::nullopt, RoundedFrame{1, 2, 300, 400});
  const FieldSignature ibusSignature("gtk3-im:gedit", std::nullopt, "AXTextField", "/p", std::nullopt);
  const SecureFieldGuard::Markers password(std::string(platform::AccessibleElement::passwordRole), std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt);
  const FocusedField ax{axSignature, "earlier\n无障碍", {}};
  const FocusedField ibus{ibusSignature, "IBus", {}};
  const auto read = [](std::optional<FocusedField> primary, std::optional<FocusedField> fallback) {
    return FallbackFocusedFieldReader(std::make_shared<FixedReader>(std::move(primary)),
                                      std::make_shared<FixedReader>(std::move(fallback)))
        .readFocusedField(200);
  };
  // Both answer: IBus names the field, accessibility gives the longer text.
  EXPECT_EQ(read(ax, ibus), (FocusedField{ibusSignature, "earlier\n无障碍", {}}));
  // Accessibility timed out or is not there: the same field, IBus's text.
  EXPECT_EQ(read(std::nullopt, ibus), ibus);
  // No IBus context has the focus: whatever accessibility found.
  EXPECT_EQ(read(ax, std::nullopt), ax);
  EXPECT_EQ(read(std::nullopt, std::nullopt), std::nullopt);
  // Accessibility's focus is in another application: its text is not this field's.
  FocusedField elsewhere = ax;
  // Only the application name changes, so it alone decides that the accessibility text is refused.
  elsewhere.signature.bundleId = "firefox-esr";
  EXPECT_EQ(read(elsewhere, ibus), ibus);
  // A password context stays sensitive; an accessible password field too.
  const FocusedField secureIBus{ibusSignature, "", password};
  // In each of these checks just one reading has the password markers, so taking markers from a
  // fixed side would fail one of them.
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(read(ax, secureIBus)->markers));
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(read(FocusedField{axSignature, "", password}, ibus)->markers));
}

TEST(FallbackFocusedFieldReader, MatchesAClientNameWithItsProcess) {
  EXPECT_TRUE(FallbackFocusedFieldReader::sameApplication("gtk3-im:gedit", "gedit"));
  // Linux keeps at most 15 bytes of a process name, so "gnome-text-editor" appears as
  // "gnome-text-edit" and must still match.
  EXPECT_TRUE(FallbackFocusedFieldReader::sameApplication("gtk4-im:gnome-text-editor", "gnome-text-edit"));
  // "Qt" tells the toolkit and no program, so it cannot rule this process out and counts as a
  // match.
  EXPECT_TRUE(FallbackFocusedFieldReader::sameApplication("Qt", "kwrite"));
  EXPECT_FALSE(FallbackFocusedFieldReader::sameApplication("gtk3-im:gedit", "firefox-esr"));
  // The engine names a GTK client by its program alone.
  EXPECT_TRUE(FallbackFocusedFieldReader::sameApplication("gedit", "gedit"));
  EXPECT_FALSE(FallbackFocusedFieldReader::sameApplication("gedit", "firefox-esr"));
  // Unlike "gedit", the bare name "xim" stands for the input protocol, so it is not compared as a
  // program name.
  EXPECT_TRUE(FallbackFocusedFieldReader::sameApplication("xim", "xterm"));
}

TEST(FallbackFocusedFieldReader, ABridgedClientIsNeverReadOverAccessibility) {
  const FocusedField ax{FieldSignature("gedit", 42, "AXTextField", std::nullopt, std::nullopt), "无障碍", {}};
  const FocusedField ibus{FieldSignature("xim", std::nullopt, "AXTextField", "/p", std::nullopt), "IBus", {}};
  auto fallback = std::make_shared<FixedReader>(ibus);
  bool bridged = true;
  auto primary = std::make_shared<FixedReader>(ax);
  // The predicate is asked at each read, so flipping the flag changes the next answer of the same
  // reader. The names "xim" and "gedit" would match, which leaves the predicate as the only thing
  // holding accessibility back.
  FallbackFocusedFieldReader reader(primary, fallback, [&bridged] { return !bridged; });
  EXPECT_EQ(reader.readFocusedField(200), ibus);
  // The primary must not even be called for a bridged client; ignoring its answer afterwards would
  // not be enough.
  EXPECT_EQ(primary->reads, 0);
  bridged = false;
  EXPECT_EQ(reader.readFocusedField(200)->precedingText, "无障碍");
}

}  // namespace
}  // namespace brevanto
