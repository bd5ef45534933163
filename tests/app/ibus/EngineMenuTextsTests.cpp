/*
 * Checks the Chinese texts of the engine menu, which are computed from a plain state value and a
 * format, with no running engine. The helpers build a state with sensible defaults, a test changes
 * the part it is about, and EngineMenuTexts::of turns it into a header, a status line, an error
 * line and a quota block. The tests also fix how these parts give way to each other: an
 * unavailable back end replaces the status with an error, and a quota block can replace that
 * error.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/ibus/EngineMenuTexts.h"

namespace brevanto {
namespace {

// The year decides how reset dates are written: a date in 2027 is shown without its year, one in
// 2028 with it.
const EngineMenuFormat kFormat{2027, "zh_CN"};

EngineMenuState stateWith(
    LLMBackendID backend, LLMProviderAvailability availability,
    LLMModelLifecycle lifecycle = LLMModelLifecycle(LLMModelLifecycle::Kind::ready)) {
  EngineMenuState state;
  state.backend = backend;
  state.availability = std::move(availability);
  state.lifecycle = std::move(lifecycle);
  // Set in every state, so a test also shows that this line stays hidden while developer mode is
  // off.
  state.developerStatusLine = "LLM：自定义远端 · 就绪";
  return state;
}

// Either number may be missing, and resetsAt is passed on as raw text, so the cases can include a
// value that is no date.
account::AccountState quota(std::optional<std::int64_t> used, std::optional<std::int64_t> total,
                            std::optional<std::string> resetsAt = std::nullopt) {
  account::AccountState account;
  account.email = "me@example.com";
  account.usedChars = used;
  account.quotaChars = total;
  account.resetsAt = std::move(resetsAt);
  return account;
}

TEST(EngineMenuTexts, HeaderAndStatusFollowTheBackEndAndItsLifecycle) {
  using Kind = LLMModelLifecycle::Kind;
  struct Case {
    LLMBackendID backend;
    LLMModelLifecycle lifecycle;
    std::string header;
    std::optional<std::string> status;
  };
  // The percentage is cut off, not rounded, and kept within 0 to 100: 0.537 gives 53, 1.7 gives
  // 100 and NaN gives 0. The text given to failed does not appear in the user's line.
  const std::vector<Case> cases = {
      {LLMBackendID::foundationModels, LLMModelLifecycle(Kind::ready),
       "Brevanto · 系统模型", "模型已经准备好了。"},
      {LLMBackendID::mlx, LLMModelLifecycle::downloading(0.537), "Brevanto · 本地模型",
       "正在下载模型，已经完成 53%。"},
      {LLMBackendID::mlx, LLMModelLifecycle::downloading(1.7), "Brevanto · 本地模型",
       "正在下载模型，已经完成 100%。"},
      {LLMBackendID::mlx, LLMModelLifecycle::downloading(std::numeric_limits<double>::quiet_NaN()),
       "Brevanto · 本地模型", "正在下载模型，已经完成 0%。"},
      {LLMBackendID::mlx, LLMModelLifecycle::failed("weights torn"), "Brevanto · 本地模型",
       "模型这次没能加载。"},
      {LLMBackendID::mlx, LLMModelLifecycle(Kind::unavailable), "Brevanto · 本地模型",
       "这台电脑上用不了这个模型。"},
      {LLMBackendID::mlx, LLMModelLifecycle(Kind::notDownloaded), "Brevanto · 本地模型",
       "还没把模型下载到这台电脑上。"},
      {LLMBackendID::mlx, LLMModelLifecycle(Kind::notLoaded), "Brevanto · 本地模型",
       "已经下载好了，第一次用的时候加载。"},
      {LLMBackendID::mlx, LLMModelLifecycle(Kind::loadingWeights), "Brevanto · 本地模型",
       "正在把模型读进内存，第一次会慢几秒。"},
      {LLMBackendID::hosted, LLMModelLifecycle(Kind::ready), "Brevanto · 云端模型",
       "模型已经准备好了。"},
      {LLMBackendID::remote, LLMModelLifecycle(Kind::ready), "Brevanto · 自定义远端",
       "模型已经准备好了。"},
      {LLMBackendID::null, LLMModelLifecycle(Kind::unavailable), "Brevanto · 不用模型",
       "现在不用模型，候选全部来自本机词库。"},
  };
  for (const Case& c : cases) {
    const EngineMenuTexts texts = EngineMenuTexts::of(
        stateWith(c.backend, LLMProviderAvailability::ready(), c.lifecycle), kFormat);
    EXPECT_EQ(texts.header, c.header);
    EXPECT_FALSE(texts.headerIcon.empty());
    EXPECT_EQ(texts.statusLine, c.status) << c.header;
    EXPECT_EQ(texts.errorMessage, std::nullopt);
  }
}

TEST(EngineMenuTexts, AnUnavailableBackEndSpeaksThroughTheErrorLine) {
  struct Case {
    LLMBackendID backend;
    std::string reason;
    bool developerMode;
    std::optional<std::string> status;
    std::optional<std::string> error;
  };
  // Outside developer mode the status is empty, so the menu does not explain the same problem
  // twice. Developer mode brings the status line back and puts the raw reason in brackets in the
  // error. A reason without a text of its own, such as "timeout", gets the general sentence.
  const std::vector<Case> cases = {
      {LLMBackendID::remote, "notConfigured", false, std::nullopt,
       "自定义远端：地址填好就能用。填的地方在 设置 › 模型。"},
      {LLMBackendID::remote, "notConfigured", true, "LLM：自定义远端 · 就绪",
       "自定义远端：地址填好就能用。（notConfigured）填的地方在 设置 › 模型。"},
      {LLMBackendID::foundationModels, "rateLimited", false, std::nullopt,
       "系统模型：被系统限流了，过一会儿会自己恢复。"},
      {LLMBackendID::hosted, "quotaExhausted", false, std::nullopt,
       "云端模型：这个月的额度用完了。"},
      {LLMBackendID::mlx, "timeout", false, std::nullopt, "本地模型：现在用不了。"},
      // Nothing in use: never an error line, whatever is stored.
      {LLMBackendID::null, "notConfigured", false, "现在不用模型，候选全部来自本机词库。",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EngineMenuState state = stateWith(c.backend, LLMProviderAvailability::unavailable(c.reason));
    state.developerMode = c.developerMode;
    const EngineMenuTexts texts = EngineMenuTexts::of(state, kFormat);
    EXPECT_EQ(texts.statusLine, c.status) << c.reason;
    EXPECT_EQ(texts.errorMessage, c.error) << c.reason;
  }
}

TEST(EngineMenuTexts, TheQuotaBlockDependsOnlyOnTheAccount) {
  struct Case {
    account::AccountState account;
    std::optional<QuotaMeter> meter;
  };
  // The warning flag turns on at 80 percent: 79,999 of 100,000 leaves it off and 80,000 sets it.
  // Use beyond the quota is capped at 1.0. A total of zero or a missing number gives no meter at
  // all, and a reset text that is no date is shown as it came.
  const std::vector<Case> cases = {
      {quota(79999, 100000), QuotaMeter{"本月云端额度用了 79,999 / 100,000 字。", 0.79999, false}},
      {quota(80000, 100000), QuotaMeter{"本月云端额度用了 80,000 / 100,000 字。", 0.8, true}},
      {quota(100000, 100000, "2027-03-01T00:00:00Z"),
       QuotaMeter{"本月云端额度已经用完，3 月 1 日重置。", 1.0, true}},
      {quota(120000, 100000, "2028-01-01"),
       QuotaMeter{"本月云端额度已经用完，2028 年 1 月 1 日重置。", 1.0, true}},
      {quota(100000, 100000, "next month"),
       QuotaMeter{"本月云端额度已经用完，next month重置。", 1.0, true}},
      {quota(100000, 100000), QuotaMeter{"本月云端额度已经用完。", 1.0, true}},
      {quota(10, 0), std::nullopt},
      {quota(std::nullopt, 100000), std::nullopt},
      {quota(10, std::nullopt), std::nullopt},
      {account::AccountState::signedOut, std::nullopt},
  };
  for (const Case& c : cases) {
    // The local model is in use here, so a meter that appears can have come from the account
    // alone.
    EngineMenuState state = stateWith(LLMBackendID::mlx, LLMProviderAvailability::ready());
    state.account = c.account;
    EXPECT_EQ(EngineMenuTexts::of(state, kFormat).quota, c.meter);
  }
  // Ten cells, with a partly used cell left empty: 0.79999 fills seven, not eight. The warning
  // flag adds the exclamation mark.
  EXPECT_EQ(EngineMenuTexts::quotaBar({"", 0.79999, false}), "▰▰▰▰▰▰▰▱▱▱");
  EXPECT_EQ(EngineMenuTexts::quotaBar({"", 1.0, true}), "▰▰▰▰▰▰▰▰▰▰ !");
}

TEST(EngineMenuTexts, AUsedUpQuotaShownAsABlockTakesTheErrorLinesPlace) {
  EngineMenuState state =
      stateWith(LLMBackendID::hosted, LLMProviderAvailability::unavailable("quotaExhausted"));
  // Without this account the same back end and reason produce an error line. With it the meter
  // already says that the quota is used up, so the error is dropped.
  state.account = quota(100000, 100000);
  const EngineMenuTexts texts = EngineMenuTexts::of(state, kFormat);
  EXPECT_EQ(texts.errorMessage, std::nullopt);
  ASSERT_TRUE(texts.quota.has_value());
  EXPECT_EQ(texts.quota->text, "本月云端额度已经用完。");
}

}  // namespace
}  // namespace brevanto
