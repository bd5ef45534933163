/*
 * Pins the wording for a model back end's availability: a full sentence, a short phrase, and the
 * title, detail line, badge and badge colour of a status row. A reason token is looked up in a
 * fixed set of texts, with a general text for tokens that have none, and developer mode adds the
 * raw token in full-width brackets. The results depend only on the values passed in, so no event
 * loop or stored state is involved.
 */
#include "app/settings/AvailabilityCopy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevanto::testing {
namespace {

using settings::BackendStatusRow;
namespace Copy = settings::AvailabilityCopy;

TEST(AvailabilityCopyTest, ReasonTextsWithAndWithoutTheDeveloperSuffix) {
  struct Case {
    const char* token;
    const char* sentence;
    const char* phrase;
  };
  // Several tokens may share one text, and an unknown or empty token gets the general one.
  const std::vector<Case> cases = {
      {"notConfigured", "地址填好就能用。", "未配置"},
      {"quotaExhausted", "这个月的额度用完了。", "额度用完"},
      {"appleIntelligenceUnavailable", "Linux 上没有系统自带的模型。", "Linux 上没有"},
      {"deviceNotEligible", "Linux 上没有系统自带的模型。", "Linux 上没有"},
      {"appleIntelligenceNotEnabled", "Linux 上没有系统自带的模型。", "Linux 上没有"},
      {"modelNotReady", "Linux 上没有系统自带的模型。", "Linux 上没有"},
      {"rateLimited", "被系统限流了，过一会儿会自己恢复。", "已被限流"},
      {"RateLimited", "现在用不了。", "不可用"},  // matched exactly, case included
      {"timeout", "现在用不了。", "不可用"},
      {"", "现在用不了。", "不可用"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(Copy::sentence(c.token, false), c.sentence);
    EXPECT_EQ(Copy::phrase(c.token, false), c.phrase);
    // The suffix is added even for an empty token, which gives 现在用不了。（）. The std::string
    // conversion is needed because two character pointers cannot be added.
    EXPECT_EQ(Copy::sentence(c.token, true), std::string(c.sentence) + "（" + c.token + "）");
    EXPECT_EQ(Copy::phrase(c.token, true), std::string(c.phrase) + "（" + c.token + "）");
  }
}

TEST(AvailabilityCopyTest, SentenceOfAWholeAvailability) {
  // Developer mode changes nothing here, as only an unavailable state carries a token to append.
  EXPECT_EQ(Copy::sentence(LLMProviderAvailability::needsDownload(std::nullopt), true), "还没下载。");
  EXPECT_EQ(Copy::sentence(LLMProviderAvailability::needsDownload(1'200'000'000), false), "还没下载，约 1.2 GB。");
  // A size of zero is still a known size and is printed, unlike nullopt, which leaves the size
  // out.
  EXPECT_EQ(Copy::sentence(LLMProviderAvailability::needsDownload(0), false), "还没下载，约 零 KB。");
  EXPECT_EQ(Copy::sentence(LLMProviderAvailability::ready(), true), "现在就能用。");
  EXPECT_EQ(Copy::sentence(LLMProviderAvailability::availableOnDemand(), true), "已经下载好了，第一次用时加载。");
  EXPECT_EQ(Copy::sentence(LLMProviderAvailability::unavailable("rateLimited"), true),
            "被系统限流了，过一会儿会自己恢复。（rateLimited）");
  EXPECT_EQ(Copy::byteCount(650'000'000), "650 MB");
  // Units are decimal and kilobytes are whole numbers: 1,500 bytes are 1.5 KB, shown as 2 KB.
  EXPECT_EQ(Copy::byteCount(1'500), "2 KB");
}

// Builds a row without a provider. Every id but mlx gets the hosted display name, so the null and
// remote titles checked below cannot have come from it.
BackendStatusRow row(LLMBackendID id, LLMProviderAvailability availability, bool developerMode = false) {
  BackendStatusRow out;
  out.status = {id, std::move(availability), id == LLMBackendID::mlx ? "MLX Qwen3.5 0.8B（轻量）" : "Brevanto 云端模型",
                "OpenAI 兼容接口 · 127.0.0.1:8080"};
  out.developerMode = developerMode;
  return out;
}

TEST(BackendStatusRowTest, TitlesDetailsAndBadges) {
  const auto ready = LLMProviderAvailability::ready();
  EXPECT_EQ(row(LLMBackendID::mlx, ready).title(), "本地模型");
  // Outside developer mode the local row hides which model it runs.
  EXPECT_EQ(row(LLMBackendID::mlx, ready, true).title(), "本地模型（MLX Qwen3.5 0.8B（轻量））");
  EXPECT_EQ(row(LLMBackendID::null, ready).title(), "不用模型");
  EXPECT_EQ(row(LLMBackendID::hosted, ready).title(), "Brevanto 云端模型");
  BackendStatusRow remote = row(LLMBackendID::remote, ready);
  EXPECT_EQ(remote.title(), "自定义远端");
  // The title is worked out on each call, so setting the field is enough to add the model name and
  // its separator.
  remote.remoteModel = "toy";
  EXPECT_EQ(remote.title(), "自定义远端 · toy");
  EXPECT_EQ(remote.detailLine(), "OpenAI 兼容接口 · 127.0.0.1:8080");

  BackendStatusRow quota = row(LLMBackendID::hosted, LLMProviderAvailability::unavailable("quotaExhausted"));
  // Without a reset date the line falls back to saying next month.
  EXPECT_EQ(quota.detailLine(), "这个月的额度用完了。下个月自动重置。");
  quota.quotaResetDate = "3 月 1 日";
  EXPECT_EQ(quota.detailLine(), "这个月的额度用完了。3 月 1 日重置。");
  EXPECT_EQ(quota.badge(), "额度用完");
  EXPECT_EQ(quota.badgeTone(), BackendStatusRow::BadgeTone::secondary);

  // A token without its own text is shown in red and leaves the endpoint in the detail line,
  // whereas an exhausted quota has a muted badge and replaces that line.
  const BackendStatusRow unknown = row(LLMBackendID::remote, LLMProviderAvailability::unavailable("timeout"), true);
  EXPECT_EQ(unknown.badge(), "不可用（timeout）");
  EXPECT_EQ(unknown.badgeTone(), BackendStatusRow::BadgeTone::red);
  EXPECT_EQ(unknown.detailLine(), "OpenAI 兼容接口 · 127.0.0.1:8080");  // never the suffix
  EXPECT_EQ(row(LLMBackendID::mlx, ready).badgeTone(), BackendStatusRow::BadgeTone::green);
  EXPECT_EQ(row(LLMBackendID::mlx, ready).badge(), "就绪");
  EXPECT_EQ(row(LLMBackendID::mlx, LLMProviderAvailability::needsDownload(0)).badge(), "需下载");
  EXPECT_EQ(row(LLMBackendID::mlx, LLMProviderAvailability::availableOnDemand()).badge(), "已缓存，用时加载");
  // The null back end ignores the endpoint text that row() gave it.
  EXPECT_EQ(row(LLMBackendID::null, ready).detailLine(), "不调用任何模型，候选全部来自本机词库。");
}

}  // namespace
}  // namespace brevanto::testing
