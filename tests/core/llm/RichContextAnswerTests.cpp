/*
 * Runs the rich context read from a spawned task while the test thread pumps the main loop, and
 * tells apart its three answers: read, refused and unavailable.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/llm/RichContextRead.h"
#include "platform/runtime/Task.h"
#include "tests/support/HostFakes.h"

namespace brevanto {
namespace {

TEST(RichContextAnswerTest, ASecureFieldIsRefusedWithoutBeingRead) {
  runtime::MainLoop loop;
  auto reader = std::make_shared<testing::ScriptedContextReader>();
  reader->rich = RichContext("前文", "后文", "窗口");
  auto read = [&] {
    auto task = runtime::spawn([&] { return readRichContextAnswer(loop, reader, 200, 80); });
    // Calling get() at once would block this thread and leave the loop unpumped while the task
    // needs it.
    while (!task.isFinished()) {
      loop.runUntilIdle();
      std::this_thread::yield();
    }
    return task.get();
  };
  EXPECT_EQ(read(), RichContextAnswer::read(RichContext("前文", "后文", "窗口")));
  reader->secure = true;
  // Clears the first read's lines, so the search below sees only the refused one.
  reader->transcript()->take();
  EXPECT_EQ(read(), RichContextAnswer::refused());
  for (const std::string& line : reader->transcript()->take()) {
    EXPECT_EQ(line.find("context.richContext"), std::string::npos) << line;
  }
  reader->secure = false;
  reader->rich.reset();
  EXPECT_EQ(read(), RichContextAnswer::unavailable());
  // Called directly on the loop's own thread, it throws.
  EXPECT_THROW(readRichContextAnswer(loop, reader, 1, 1), std::logic_error);
}

}  // namespace
}  // namespace brevanto
