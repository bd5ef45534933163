#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/context/FocusedFieldPollTarget.h"
#include "app/ibus/IBusFocusedFieldReader.h"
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
  IBusFocusedFieldReader reader(loop, [&] { return IBusFocusedFieldReader::Focus{focused, secure}; });

  std::optional<FocusedField> field = reader.readFocusedField(3);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->signature, FieldSignature("gtk3-im:gedit", std::nullopt, "AXTextField",
                                             "/org/freedesktop/IBus/InputContext_3", std::nullopt));
  EXPECT_EQ(field->precedingText, "😀好");

  // Off the loop thread the read is a job on the loop.
  auto task = runtime::spawn([&] { return reader.readFocusedField(200); });
  while (!task.isFinished()) loop.runUntilIdle();
  EXPECT_EQ(task.get()->precedingText, "a😀好");

  // A password context is a secure field and gives no text.
  secure = true;
  field = reader.readFocusedField(200);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->precedingText, "");
  EXPECT_TRUE(SecureFieldGuard::isSensitiveElement(field->markers));
  FocusedFieldPollTarget target(std::make_shared<IBusFocusedFieldReader>(loop, [&] {
                                  return IBusFocusedFieldReader::Focus{focused, secure};
                                }),
                                SecureInputMonitor());
  EXPECT_TRUE(target.readCurrent().isSuppressed);

  focused.reset();
  EXPECT_EQ(reader.readFocusedField(200), std::nullopt);
}

TEST(FallbackFocusedFieldReader, AccessibilityFirstThenIBus) {
  const FocusedField ax{FieldSignature("gedit", 42, "AXTextField", std::nullopt, std::nullopt), "无障碍", {}};
  const FocusedField ibus{FieldSignature("gtk3-im:gedit", std::nullopt, "AXTextField", "/p", std::nullopt), "IBus",
                          {}};
  auto fallback = std::make_shared<FixedReader>(ibus);
  EXPECT_EQ(FallbackFocusedFieldReader(std::make_shared<FixedReader>(ax), fallback).readFocusedField(200), ax);
  EXPECT_EQ(fallback->reads, 0);
  EXPECT_EQ(FallbackFocusedFieldReader(std::make_shared<FixedReader>(std::nullopt), fallback).readFocusedField(200),
            ibus);
  EXPECT_EQ(FallbackFocusedFieldReader(nullptr, nullptr).readFocusedField(200), std::nullopt);

  // A bridged client (XIM) is never read over accessibility.
  bool bridged = true;
  auto primary = std::make_shared<FixedReader>(ax);
  FallbackFocusedFieldReader reader(primary, fallback, [&bridged] { return !bridged; });
  EXPECT_EQ(reader.readFocusedField(200), ibus);
  EXPECT_EQ(primary->reads, 0);
  bridged = false;
  EXPECT_EQ(reader.readFocusedField(200), ax);
}

}  // namespace
}  // namespace brevanto
