#include <gtest/gtest.h>

#include <ctime>

#include "app/account/AccountRecords.h"

namespace brevanto::account {
namespace {

TEST(ChineseDate, ReadsTheFirstTenCharactersAsYearMonthAndDay) {
  struct Case {
    const char* text;
    std::optional<std::string> in2026;
    std::optional<std::string> in2027;
  };
  const std::vector<Case> cases = {
      {"2026-03-05", "3 月 5 日", "2026 年 3 月 5 日"},
      {"2026-03-05T10:20:00+08:00", "3 月 5 日", "2026 年 3 月 5 日"},
      {"2026-3-5", "3 月 5 日", "2026 年 3 月 5 日"},
      {"2026-13-40", "13 月 40 日", "2026 年 13 月 40 日"},
      {"2026--03-05", "3 月 0 日", "2026 年 3 月 0 日"},
      {"2026-03-5T10", std::nullopt, std::nullopt},
      {"2026-03", std::nullopt, std::nullopt},
      {"2026-03-05-01", "3 月 5 日", "2026 年 3 月 5 日"},  // the fourth piece lies past ten characters
      {"2026-0-3-5", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"20260305", std::nullopt, std::nullopt},
      {"２０２６-03-05", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(chineseDate(c.text, 2026), c.in2026);
    EXPECT_EQ(chineseDate(c.text, 2027), c.in2027);
  }
}

TEST(ChineseDate, LeavesOutTheYearOfThisYear) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string year = std::to_string(local.tm_year + 1900);
  EXPECT_EQ(chineseDate(year + "-07-01"), "7 月 1 日");
}

TEST(AccountSnapshots, TheSharedStatesDifferOnlyInReachabilityAndOrderCounts) {
  AccountState copy = AccountState::unreachable;
  copy.isUnreachable = false;
  EXPECT_EQ(copy, AccountState::signedOut);
  EXPECT_NE(AccountState::unreachable, AccountState::signedOut);

  AccountState a;
  a.devices = {{"d1", "书房", std::nullopt, std::nullopt, true}, {"d2", "客厅", std::nullopt, std::nullopt, false}};
  AccountState b = a;
  std::swap(b.devices[0], b.devices[1]);
  EXPECT_NE(a, b);
}

TEST(AccountSnapshots, QuotaIsUsedUpOnlyWhenAPositiveQuotaIsReached) {
  struct Case {
    std::optional<std::int64_t> quota;
    std::optional<std::int64_t> used;
    bool exhausted;
  };
  for (const Case& c : std::vector<Case>{{100, 100, true},
                                          {100, 101, true},
                                          {100, 99, false},
                                          {0, 5, false},
                                          {std::nullopt, 5, false},
                                          {100, std::nullopt, false}}) {
    AccountState state;
    state.quotaChars = c.quota;
    state.usedChars = c.used;
    EXPECT_EQ(state.isQuotaExhausted(), c.exhausted);
  }
}

}  // namespace
}  // namespace brevanto::account
