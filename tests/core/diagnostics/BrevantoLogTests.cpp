#include "core/diagnostics/BrevantoLog.h"

#include <gtest/gtest.h>

#include <set>

namespace brevanto {
namespace {

using namespace std::chrono_literals;

TEST(BrevantoLog, SixCategoriesShareTheBundleSubsystem) {
  const platform::Logger* loggers[] = {&BrevantoLog::model(),  &BrevantoLog::rank(),  &BrevantoLog::session(),
                                       &BrevantoLog::polish(), &BrevantoLog::learn(), &BrevantoLog::voice()};
  std::set<std::string> categories;
  for (const auto* logger : loggers) {
    EXPECT_EQ(logger->subsystem(), "org.brevanto.inputmethod.Brevanto");
    categories.insert(logger->category());
  }
  EXPECT_EQ(categories, (std::set<std::string>{"model", "rank", "session", "polish", "learn", "voice"}));
  EXPECT_EQ(&BrevantoLog::model(), &BrevantoLog::model());
}

TEST(BrevantoLog, MillisecondsTruncateTowardZero) {
  EXPECT_EQ(BrevantoLog::milliseconds(0s), 0);
  EXPECT_EQ(BrevantoLog::milliseconds(999'999us), 999);
  EXPECT_EQ(BrevantoLog::milliseconds(1s), 1000);
  EXPECT_EQ(BrevantoLog::milliseconds(std::chrono::duration<double>(1.9999)), 1999);
  EXPECT_EQ(BrevantoLog::milliseconds(-1500ms), -1500);
  EXPECT_EQ(BrevantoLog::milliseconds(std::chrono::duration<double>(-1.5)), -1500);
  EXPECT_EQ(BrevantoLog::milliseconds(-999'999us), -999);
}

TEST(BrevantoLog, LinesReachTheSinkWithTheirCategoryAndLevel) {
  platform::ScopedLogCapture capture;
  BrevantoLog::session().notice("request id=%llu dropped reason=%{public}s", 42ULL, "stale");
  BrevantoLog::model().error("loaded=%{bool}d", 1);
  const auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].category, "session");
  EXPECT_EQ(records[0].level, platform::LogLevel::defaultLevel);
  EXPECT_EQ(records[0].message, "request id=42 dropped reason=stale");
  EXPECT_EQ(records[1].category, "model");
  EXPECT_EQ(records[1].message, "loaded=true");
}

}  // namespace
}  // namespace brevanto
