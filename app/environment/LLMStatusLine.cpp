/*
 * Turns back-end ids, lifecycles, ranking results and failure reasons into display text.
 * developerLine joins the detailed pieces into one line, while errorLine builds its sentence from
 * the short name and a reason. The functions keep no state, so each result depends on the
 * arguments alone.
 */
#include "app/environment/LLMStatusLine.h"

#include <cmath>
#include <vector>

#include "core/llm/remote/HostedBackend.h"
#include "platform/LinuxWording.h"

namespace brevanto::LLMStatusLine {
namespace {

constexpr std::string_view kSeparator = " · ";

// Cuts rather than rounds, so 0.999 gives "99" and "100" appears only once the fraction gets
// there.
std::string percentText(double fraction) {
  const double percent = std::trunc(fraction * 100.0);
  // Beyond what a progress fraction can be: no number rather than a wrong one.
  if (!std::isfinite(percent) || std::fabs(percent) > 1e9) return "?";
  // The check above must come first: casting NaN or a double outside the integer's range is
  // undefined.
  return std::to_string(static_cast<long long>(percent));
}

// Matches the reason by its exact text; an unknown or empty one gets the general sentence at the
// end.
std::string reasonSentence(const std::string& reason) {
  if (reason == "notConfigured") return "地址填好就能用。";
  if (reason == "quotaExhausted") return "这个月的额度用完了。";
  // Four different reasons share one sentence here, so only the raw reason added in developer mode
  // tells them apart.
  if (reason == "appleIntelligenceUnavailable" || reason == "deviceNotEligible" ||
      reason == "appleIntelligenceNotEnabled" || reason == "modelNotReady") {
    return std::string(wording::systemModelMissing.onLinux);
  }
  if (reason == "rateLimited") return "被系统限流了，过一会儿会自己恢复。";
  if (reason == "unreachable") return "连不上，这个地址没有应答。";
  return "现在用不了。";
}

}  // namespace

std::string backendDescription(LLMBackendID backend, const std::optional<std::string>& modelName) {
  switch (backend) {
    case LLMBackendID::foundationModels: return std::string(wording::systemModelName.onLinux);
    case LLMBackendID::mlx: return "MLX " + modelName.value_or("本地模型");
    case LLMBackendID::hosted: return std::string(remote::HostedBackend::displayName);
    case LLMBackendID::remote:
      // Without a model name the separator is dropped too, so the text never ends in a dangling
      // dot.
      return modelName ? "自定义远端" + std::string(kSeparator) + *modelName : std::string("自定义远端");
    case LLMBackendID::null: break;
  }
  return "不用模型";
}

std::string lifecycleDescription(const LLMModelLifecycle& lifecycle) {
  using Kind = LLMModelLifecycle::Kind;
  switch (lifecycle.kind) {
    case Kind::downloading: return "下载中 " + percentText(lifecycle.fraction) + "%";
    case Kind::failed: return "失败：" + lifecycle.reason;
    case Kind::unavailable: return "不可用";
    case Kind::notDownloaded: return "未下载";
    case Kind::notLoaded: return "本地已有权重 · 未加载";
    case Kind::loadingWeights: return "加载中…";
    case Kind::ready: return "就绪";
  }
  // A kind that no case handles reads as unavailable.
  return "不可用";
}

std::string contextDescription(const RankTelemetry& rank) {
  // Zero and negative counts both read as no context.
  if (rank.contextChars < 1) return "无上下文";
  return "上下文 " + std::to_string(rank.contextChars) + " 字（" +
         (rank.contextFromAccessibility ? "辅助功能" : "输入框") + "）";
}

std::string rankDescription(const RankTelemetry& rank) {
  // Built ahead of the switch for the four outcomes that show it; singleCandidate and noContext
  // leave the latency out.
  const std::string latency = std::to_string(rank.latencyMs) + "ms · ";
  switch (rank.outcome) {
    case CorrectionOutcome::corrected: return "上次重排 " + latency + "已改写 · " + contextDescription(rank);
    case CorrectionOutcome::written: return "上次改写 " + latency + "模型直接写出 · " + contextDescription(rank);
    case CorrectionOutcome::agreed: return "上次重排 " + latency + "同引擎 · " + contextDescription(rank);
    case CorrectionOutcome::declined: return "上次重排 " + latency + "未响应 · " + contextDescription(rank);
    case CorrectionOutcome::singleCandidate: return "上次无需重排";
    case CorrectionOutcome::noContext: return "上次无上下文，未重排";
  }
  return "上次无需重排";
}

std::string developerLine(const LLMRuntimeStatus& status) {
  std::vector<std::string> pieces{backendDescription(status.id, status.modelName)};
  // With no back-end in use the line is just "LLM：不用模型", whatever lifecycle or last rank the
  // status still carries.
  if (status.id != LLMBackendID::null) {
    pieces.push_back(lifecycleDescription(status.lifecycle));
    if (status.lastRank) pieces.push_back(rankDescription(*status.lastRank));
  }
  std::string line = "LLM：";
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) line += kSeparator;
    line += pieces[i];
  }
  return line;
}

// Unlike backendDescription, this leaves out the model's own name.
std::string backendName(LLMBackendID backend) {
  switch (backend) {
    case LLMBackendID::foundationModels: return std::string(wording::systemModelName.onLinux);
    case LLMBackendID::mlx: return "本地模型";
    case LLMBackendID::hosted: return "云端模型";
    case LLMBackendID::remote: return "自定义远端";
    case LLMBackendID::null: break;
  }
  return "不用模型";
}

std::optional<std::string> errorLine(LLMBackendID backend, const LLMProviderAvailability& availability,
                                     bool developerMode) {
  if (backend == LLMBackendID::null || availability.kind != LLMProviderAvailability::Kind::unavailable) {
    return std::nullopt;
  }
  std::string line = backendName(backend) + "：" + reasonSentence(availability.reason);
  if (developerMode) line += "（" + availability.reason + "）";
  // Comes after the raw reason. For remote in developer mode the result is
  // "自定义远端：地址填好就能用。（notConfigured）填的地方在 设置 › 模型。".
  if (availability.reason == "notConfigured") line += "填的地方在 设置 › 模型。";
  return line;
}

}  // namespace brevanto::LLMStatusLine
