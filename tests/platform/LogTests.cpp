#include "platform/Log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/TempDir.h"

namespace brevanto::platform {
namespace {

struct FormatCase {
  std::string expected;
  std::string actual;
};

TEST(LogFormat, AnnotationsAndConversions) {
  const FormatCase cases[] = {
      {"plain text", formatLogMessage("plain text")},
      {"100%", formatLogMessage("100%%")},
      {"id=18446744073709551615", formatLogMessage("id=%llu", 18446744073709551615ULL)},
      {"count=-3 chars=12", formatLogMessage("count=%ld chars=%d", -3L, 12)},
      {"backend=hosted", formatLogMessage("backend=%{public}s", "hosted")},
      {"text=<private>", formatLogMessage("text=%s", "你好")},
      {"n=<private>", formatLogMessage("n=%{private}d", 7)},
      {"exhausted=true flag=false", formatLogMessage("exhausted=%{bool}d flag=%{bool}d", 5, 0)},
      {"both=true", formatLogMessage("both=%{public, bool}d", 1)},
      {"ratio=0.50 pad=  7", formatLogMessage("ratio=%.2f pad=%3d", 0.5, 7)},
      {"size=42 hex=ff", formatLogMessage("size=%zu hex=%x", std::size_t{42}, 255u)},
      {"a=x b=bb", formatLogMessage("a=%c b=%{public}s", 'x', "bb")},
      {"dangling", formatLogMessage("dangling%")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST(LogSinks, CaptureAndRestore) {
  const Logger logger("org.example", "learn");
  std::shared_ptr<LogSink> before = logSink();
  {
    ScopedLogCapture capture;
    logger.debug("one");
    logger.info("two");
    logger.notice("three");
    logger.error("four=%d", 4);
    Logger("org.example", "voice").notice("other");
    EXPECT_EQ(capture.messages("learn"), (std::vector<std::string>{"one", "two", "three", "four=4"}));
    EXPECT_EQ(capture.messages().size(), 5u);
    EXPECT_EQ(capture.sink().records()[3].level, LogLevel::error);
  }
  EXPECT_EQ(logSink(), before);
}

TEST(LogSinks, FileSinkAppendsFilteredLines) {
  testing::TempDir dir;
  const auto path = dir.path() / "log.txt";
  {
    auto sink = std::make_shared<FileSink>(path, LogLevel::info);
    auto previous = setLogSink(sink);
    const Logger logger("org.example", "model");
    logger.debug("hidden");
    logger.info("shown id=%llu", 1ULL);
    setLogSink(previous);
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("hidden"), std::string::npos);
  EXPECT_NE(text.str().find("info [org.example:model] shown id=1\n"), std::string::npos);
}

}  // namespace
}  // namespace brevanto::platform
