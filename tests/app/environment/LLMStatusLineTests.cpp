/*
 * Checks the texts that describe the model's state, comparing whole strings so that wording, order
 * and separators are all fixed. The developer line is put together from a runtime status, piece by
 * piece; the error line depends on the back-end, its availability and the developer mode. Both are
 * called as plain functions on values built here, so no back-end runs.
 */
#include "app/environment/LLMStatusLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace brevanto::testing {
namespace {

using Lifecycle = LLMModelLifecycle;

// The flag tells where the context came from and shows only when there is some: true reads as
// accessibility, false as the input box.
RankTelemetry rank(CorrectionOutcome outcome, std::int64_t latency, std::int64_t context, bool accessibility) {
  RankTelemetry telemetry;
  telemetry.outcome = outcome;
  telemetry.latencyMs = latency;
  telemetry.contextChars = context;
  telemetry.contextFromAccessibility = accessibility;
  return telemetry;
}

TEST(LLMStatusLineTest, TheDeveloperLineNamesBackEndLifecycleAndLastPass) {
  struct Case {
    LLMRuntimeStatus status;
    std::string expected;
  };
  // Leaving out the last argument stands for no pass so far, and the line then ends after the
  // lifecycle.
  const auto status = [](LLMBackendID id, std::optional<std::string> model, Lifecycle lifecycle,
                         std::optional<RankTelemetry> last = std::nullopt) {
    LLMRuntimeStatus s;
    s.id = id;
    s.modelName = std::move(model);
    s.lifecycle = std::move(lifecycle);
    s.lastRank = last;
    return s;
  };
  // Progress is cut, not rounded: 0.999 gives 99%, and only 1.0 gives 100%. A written outcome
  // changes the verb in front of the latency, and zero context characters read as no context. A
  // single candidate or a missing context replaces latency and context with one short phrase, as
  // nothing was ranked.
  const std::vector<Case> cases = {
      // With nothing in use only the back-end piece, whatever else is stored.
      {status(LLMBackendID::null, "x", Lifecycle(Lifecycle::Kind::ready), rank(CorrectionOutcome::agreed, 5, 3, true)),
       "LLM：不用模型"},
      {status(LLMBackendID::foundationModels, std::nullopt, Lifecycle(Lifecycle::Kind::ready),
              rank(CorrectionOutcome::corrected, 312, 86, true)),
       "LLM：系统模型 · 就绪 · 上次重排 312ms · 已改写 · 上下文 86 字（辅助功能）"},
      {status(LLMBackendID::remote, std::nullopt, Lifecycle::failed("unauthorized")), "LLM：自定义远端 · 失败：unauthorized"},
      {status(LLMBackendID::remote, "toy", Lifecycle(Lifecycle::Kind::ready), rank(CorrectionOutcome::written, 40, 0, false)),
       "LLM：自定义远端 · toy · 就绪 · 上次改写 40ms · 模型直接写出 · 无上下文"},
      {status(LLMBackendID::mlx, std::nullopt, Lifecycle::downloading(0.999)), "LLM：MLX 本地模型 · 下载中 99%"},
      {status(LLMBackendID::mlx, "Qwen", Lifecycle::downloading(1.0), rank(CorrectionOutcome::declined, 7, 1, false)),
       "LLM：MLX Qwen · 下载中 100% · 上次重排 7ms · 未响应 · 上下文 1 字（输入框）"},
      {status(LLMBackendID::hosted, std::nullopt, Lifecycle(Lifecycle::Kind::notLoaded),
              rank(CorrectionOutcome::singleCandidate, 0, 0, false)),
       "LLM：Brevanto 云端模型 · 本地已有权重 · 未加载 · 上次无需重排"},
      {status(LLMBackendID::mlx, std::nullopt, Lifecycle(Lifecycle::Kind::loadingWeights),
              rank(CorrectionOutcome::noContext, 0, 0, false)),
       "LLM：MLX 本地模型 · 加载中… · 上次无上下文，未重排"},
      {status(LLMBackendID::mlx, std::nullopt, Lifecycle(Lifecycle::Kind::notDownloaded)), "LLM：MLX 本地模型 · 未下载"},
  };
  for (const Case& c : cases) EXPECT_EQ(LLMStatusLine::developerLine(c.status), c.expected);
}

// A back-end that is ready or merely needs a download yields nullopt, not an empty string. So does
// the null back-end, even when its availability carries a reason.
TEST(LLMStatusLineTest, OnlyAnUnavailableBackEndHasAnErrorLine) {
  struct Case {
    LLMBackendID backend;
    LLMProviderAvailability availability;
    // When on, the raw reason is added in brackets, as the two notConfigured rows show; the rest
    // of the sentence stays the same.
    bool developerMode;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {LLMBackendID::remote, LLMProviderAvailability::unavailable("notConfigured"), false,
       "自定义远端：地址填好就能用。填的地方在 设置 › 模型。"},
      {LLMBackendID::remote, LLMProviderAvailability::unavailable("notConfigured"), true,
       "自定义远端：地址填好就能用。（notConfigured）填的地方在 设置 › 模型。"},
      // An endpoint that refuses the key.
      {LLMBackendID::remote, LLMProviderAvailability::unavailable("unauthorized"), false, "自定义远端：现在用不了。"},
      // An endpoint that does not answer.
      {LLMBackendID::remote, LLMProviderAvailability::unavailable("unreachable"), false,
       "自定义远端：连不上，这个地址没有应答。"},
      {LLMBackendID::foundationModels, LLMProviderAvailability::unavailable("rateLimited"), false,
       "系统模型：被系统限流了，过一会儿会自己恢复。"},
      {LLMBackendID::mlx, LLMProviderAvailability::needsDownload(std::nullopt), false, std::nullopt},
      {LLMBackendID::remote, LLMProviderAvailability::ready(), true, std::nullopt},
      {LLMBackendID::null, LLMProviderAvailability::unavailable("notConfigured"), false, std::nullopt},
  };
  for (const Case& c : cases) {
    // The reason is printed on failure to help find the row, since the cases have no names.
    EXPECT_EQ(LLMStatusLine::errorLine(c.backend, c.availability, c.developerMode), c.expected) << c.availability.reason;
  }
}

}  // namespace
}  // namespace brevanto::testing
