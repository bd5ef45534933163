/*
 * Checks logging from the format string to the file on disk. Formatting is compared as plain
 * strings, while the sink tests send records through a Logger or straight to a FileSink and then
 * read back what arrived. The current sink is shared by the whole process, so a test that replaces
 * it keeps the old one and puts it back. The last test also sets environment variables, which must
 * be in place before the log destination is chosen.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TempDir.h"

namespace brevanto::platform {
namespace {

// One row of a table. The formatting runs while the table is built, so the loops below only
// compare finished strings.
struct FormatCase {
  std::string expected;
  std::string actual;
};

TEST(LogFormat, AnnotationsAndConversions) {
  // A string without an annotation prints as <private>, while a number is shown unless it is
  // marked private. With bool, every nonzero value is true, so 5 gives "true". A lone % at the end
  // is dropped.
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

// The argument's type, not the length modifier, gives the width: a value is
// never cut to what the modifier names, except by h and hh, which narrow as
// printf does.
TEST(LogFormat, ArgumentsKeepTheirOwnWidth) {
  // Larger than 32 bits can hold: cut to an int's width it would print as 705032704.
  const std::uint64_t big = 5'000'000'000ULL;
  // As an int it is 32 bits wide, so %u gives 4294967295; the long -1 in the table gives the
  // 64-bit maximum instead.
  const int minusOne = -1;
  // The h cases wrap as in printf: 70000 - 65536 = 4464, 300 - 256 = 44, and -1 as an unsigned
  // short is 65535.
  const FormatCase cases[] = {
      {"n=5000000000", formatLogMessage("n=%d", big)},
      {"n=5000000000", formatLogMessage("n=%ld", big)},
      {"n=18446744073709551615", formatLogMessage("n=%d", ~std::uint64_t{0})},
      {"u=4294967295 x=ffffffff", formatLogMessage("u=%u x=%x", minusOne, minusOne)},
      {"u=18446744073709551615", formatLogMessage("u=%lu", -1L)},
      {"h=4464 hh=44 hu=65535", formatLogMessage("h=%hd hh=%hhd hu=%hu", 70000, 300, minusOne)},
      {"c=A", formatLogMessage("c=%c", 'A')},
      {"on=true off=false", formatLogMessage("on=%{bool}d off=%{bool}d", true, false)},
      {"ram=15.9", formatLogMessage("ram=%.*f", 1, 15.94)},
      {"f=0.25", formatLogMessage("f=%.2f", 0.25f)},
      {"s=(null)", formatLogMessage("s=%{public}s", static_cast<const char*>(nullptr))},
      {"p=(nil)", formatLogMessage("p=%p", nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
  // A writable char array must be taken as a string just like a literal.
  char buffer[] = "mutable";
  EXPECT_EQ(formatLogMessage("%{public}s %{public}s", buffer, "array"), "mutable array");
}

TEST(LogSinks, CaptureAndRestore) {
  const Logger logger("org.example", "learn");
  std::shared_ptr<LogSink> before = logSink();
  {
    // Takes the place of the current sink until the block ends, so the captured records have to be
    // examined inside it.
    ScopedLogCapture capture;
    logger.debug("one");
    logger.info("two");
    logger.notice("three");
    logger.error("four=%d", 4);
    Logger("org.example", "voice").notice("other");
    // With a category only that category's messages are returned, in the order logged; without
    // one, the "voice" message counts too and makes five.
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
    // The old sink goes back before the file is read, and the block then lets go of the local
    // reference to the file sink.
    setLogSink(previous);
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str().find("hidden"), std::string::npos);
  EXPECT_NE(text.str().find("info [org.example:model] shown id=1\n"), std::string::npos);
}

// The file and its one predecessor stay under twice the cap however much
// is written, by this sink or by another process sharing the file.
TEST(LogSinks, FileSinkKeepsTheFileAndOnePredecessorUnderItsCap) {
  testing::TempDir dir;
  const auto path = dir.path() / "engine.log";
  const auto older = dir.path() / "engine.log.1";
  const std::string payload(100, 'x');
  // Each message is its number, a space and 100 x's, so every line is longer than 100 bytes and
  // can still be found by its number.
  const auto record = [&payload](int n) {
    return LogRecord{"org.example", "learn", LogLevel::defaultLevel, std::to_string(n) + " " + payload};
  };
  // At over 100 bytes a line, at most 40 lines fit in one file. The 200 written below come to more
  // than 20,000 bytes, so the file has to be moved aside several times.
  constexpr std::uintmax_t cap = 4096;
  FileSink sink(path, LogLevel::debug, cap);
  for (int n = 0; n < 200; ++n) sink.write(record(n));
  EXPECT_LE(std::filesystem::file_size(path), cap);
  EXPECT_LE(std::filesystem::file_size(older), cap);
  // Shows that the file is moved only when it is nearly full, not after a few lines.
  EXPECT_GT(std::filesystem::file_size(older), cap / 2);
  const auto text = [](const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  // The newest line is in the file, the ones just before it in the older one.
  EXPECT_NE(text(path).find("] 199 x"), std::string::npos);
  // The leading "] " is the end of the category bracket; it keeps the search for 0 from matching
  // inside 10 or 190.
  EXPECT_EQ(text(path).find("] 0 x"), std::string::npos);

  // Another writer of the same file moves it meanwhile: this one finds its
  // file moved when it next needs room and opens the current one again.
  FileSink other(path, LogLevel::debug, cap);
  // Sixty lines are over 6,000 bytes, more than the cap, so this writer moves the file at least
  // once while the first sink still has it open.
  for (int n = 200; n < 260; ++n) other.write(record(n));
  for (int n = 1000; n < 1060; ++n) sink.write(record(n));
  EXPECT_LE(std::filesystem::file_size(path), cap);
  // Twice the cap here, because the first sink can go on adding to the moved file until it notices
  // the move.
  EXPECT_LE(std::filesystem::file_size(older), 2 * cap);
  EXPECT_NE(text(path).find("] 1059 x"), std::string::npos);
}

}  // namespace
}  // namespace brevanto::platform

namespace brevanto::platform {
namespace {

// The environment a test changed, put back afterwards.
class ScopedVariable {
 public:
  // A null value removes the variable. The old value is copied into a string because setenv may
  // invalidate the pointer that getenv returned.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    // No stored value means the variable was not set before, which is different from being set to
    // an empty string, so it is removed again.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LogSinks, AProgramWithoutAnOutputLogsToItsFileInTheDataFolderUnlessAFileIsNamed) {
  testing::TempDir dir;
  const std::shared_ptr<LogSink> previous = logSink();
  {
    ScopedVariable data("XDG_DATA_HOME", dir.path().c_str());
    ScopedVariable named("BREVANTO_LOG_FILE", nullptr);
    ScopedVariable level("BREVANTO_LOG_LEVEL", "info");
    // Called once the three variables are set: the data folder gives the place, the level drops
    // the debug line, and the absent file name lets the default file be used.
    ASSERT_TRUE(sendLogsToAppDataFile("engine.log"));
    Logger("org.brevanto.inputmethod.Brevanto", "session").info("engine %{public}s ready", "brevanto");
    Logger("org.brevanto.inputmethod.Brevanto", "session").debug("below the level");
  }
  setLogSink(previous);
  const auto file = dir.path() / "org.brevanto.inputmethod.Brevanto" / "engine.log";
  EXPECT_EQ(testing::fileMode(file), 0600u);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("info [org.brevanto.inputmethod.Brevanto:session] engine brevanto ready\n"),
            std::string::npos);
  EXPECT_EQ(text.str().find("below the level"), std::string::npos);

  // A file named by the user wins: the sink stays the default one.
  ScopedVariable named("BREVANTO_LOG_FILE", (dir.path() / "mine.log").c_str());
  // True is returned here as well, though no new sink is installed.
  ASSERT_TRUE(sendLogsToAppDataFile("engine.log"));
  EXPECT_EQ(logSink(), previous);
}

}  // namespace
}  // namespace brevanto::platform
