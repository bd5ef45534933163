/*
 * Checks the rows that LLMProviderFactory::probeBackends returns, against literal ids,
 * availabilities and Chinese texts. Each test describes a state as a Setting; rowsOf turns it into
 * a fake system model, a fake manager and a factory, probes once and hands the rows back. The
 * tests reach rows by position, so the order system model, mlx, hosted, remote, null is checked
 * along with the words.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "llm/backend/LLMProviderFactory.h"
#include "tests/llm/backend/BackendFakes.h"

namespace brevanto::llm {
namespace {

using testing::FakeModelManager;
using testing::FakeSystemLanguageModel;
using A = LLMProviderAvailability;
using B = LLMBackendID;

// The tests fill this by position in braces, so a field added in the middle would shift the values
// after it.
struct Setting {
  bool systemModelAvailable;
  std::string modelID;
  A localProbe;
  bool quotaExhausted;
  remote::RemoteLLMConfig remoteConfig;
};

std::vector<LLMBackendStatus> rowsOf(const Setting& setting) {
  auto systemModel = std::make_shared<FakeSystemLanguageModel>();
  // Nothing is set in the other case: the ready row expected further down relies on the fake
  // starting out available.
  if (!setting.systemModelAvailable) {
    systemModel->setAvailability(platform::SystemModelAvailability::unavailable(
        platform::SystemModelAvailability::UnavailableReason::appleIntelligenceNotEnabled));
  }
  // The manager's failed state plays no part in the rows.
  auto manager = std::make_shared<FakeModelManager>(setting.modelID, false, setting.localProbe);
  const LLMProviderFactory factory(CorrectionPromptBuilder(), manager, setting.remoteConfig, false, nullptr, "",
                                   "https://relay.example", false, setting.quotaExhausted, nullptr, systemModel);
  const std::vector<LLMBackendStatus> rows = factory.probeBackends();
  // Holds for each caller: building the rows must not open a session on the system model.
  EXPECT_EQ(systemModel->sessionsMade(), 0);
  return rows;
}

TEST(BackendStatusRowsTest, FiveRowsWithTheirFixedTexts) {
  // The spaces and the line break around the model name are deliberate: the row shows the name
  // trimmed, and the address without its scheme.
  const std::vector<LLMBackendStatus> rows =
      rowsOf({false, "mlx-community/Qwen3.5-0.8B-4bit", A::availableOnDemand(), false,
              {"http://127.0.0.1:8080", "  qwen2.5-7b\n", ""}});
  const std::vector<LLMBackendStatus> expected = {
      {B::foundationModels, A::unavailable("appleIntelligenceUnavailable"), "系统模型",
       "系统模型 · 约 0 MB"},
      {B::mlx, A::availableOnDemand(), "MLX Qwen3.5 0.8B（轻量）", "本地模型 · 约 600–750 MB（用时加载，闲时释放）"},
      {B::hosted, A::ready(), "Brevanto 云端模型", "云端模型 · 登录即可使用，无需自备模型"},
      {B::remote, A::ready(), "远端 qwen2.5-7b", "OpenAI 兼容接口 · 127.0.0.1:8080"},
      {B::null, A::ready(), "关闭", "候选 #1 = 引擎最优句"},
  };
  EXPECT_EQ(rows, expected);
}

TEST(BackendStatusRowsTest, RowsFollowTheStateOfEachBackEnd) {
  const std::vector<LLMBackendStatus> rows =
      rowsOf({true, "someone/own-model", A::needsDownload(0), true, {"http://127.0.0.1:8080", " ", ""}});
  // Stops the test here if rows are lacking, because the lines below index up to 3 without a
  // check.
  ASSERT_EQ(rows.size(), 5U);
  EXPECT_EQ(rows[0].availability, A::ready());
  // An id outside the known models is shown whole after "MLX ", and its detail gives no memory
  // size.
  EXPECT_EQ(rows[1], (LLMBackendStatus{B::mlx, A::needsDownload(0), "MLX someone/own-model", "本地模型 · 用时加载"}));
  EXPECT_EQ(rows[2], (LLMBackendStatus{B::hosted, A::unavailable("quotaExhausted"), "Brevanto 云端模型",
                                       "本月额度已用完 · 下月自动恢复"}));
  // A model name of one space counts as not configured even with an address present; the general
  // word 模型 then stands in for the name.
  EXPECT_EQ(rows[3], (LLMBackendStatus{B::remote, A::unavailable("notConfigured"), "远端 模型",
                                       "未配置：在下方填写地址与模型名"}));

  // Only the base URL missing: the name without its surrounding spaces.
  const std::vector<LLMBackendStatus> noBase =
      rowsOf({false, "mlx-community/Qwen2.5-1.5B-Instruct-4bit", A::ready(), false, {"", " gpt ", ""}});
  EXPECT_EQ(noBase[3], (LLMBackendStatus{B::remote, A::unavailable("notConfigured"), "远端 gpt",
                                         "未配置：在下方填写地址与模型名"}));
  EXPECT_EQ(noBase[1].displayName, "MLX Qwen2.5 1.5B（快速）");
  EXPECT_EQ(noBase[1].detail, "本地模型 · 约 1.0–1.1 GB（用时加载，闲时释放）");
  EXPECT_EQ(noBase[1].availability, A::ready());
  const std::vector<LLMBackendStatus> quality =
      rowsOf({false, "mlx-community/Qwen3.5-2B-4bit", A::ready(), false, {}});
  EXPECT_EQ(quality[1].detail, "本地模型 · 约 1.0–1.2 GB（用时加载，闲时释放）");
}

}  // namespace
}  // namespace brevanto::llm
