// The connection test of RemoteLLMProvider: one short chat request and a
// Chinese verdict for the model page.

#include "core/diagnostics/BrevantoLog.h"
#include "core/llm/CharacterText.h"
#include "core/llm/remote/RemoteLLMProvider.h"
#include "platform/runtime/Clock.h"

namespace brevanto::remote {
namespace {

constexpr std::string_view kProbeNotConfigured = "未配置：请填写地址和模型名";
constexpr std::string_view kInvalidAddress = "地址无效";
constexpr std::string_view kCredentialsInAddress = "地址无效：地址里不能带用户名、密码、查询参数或 # 片段";
constexpr std::string_view kInvalidKey = "API 密钥含有控制字符，请重新粘贴";
constexpr std::string_view kUnencrypted = "连接未加密（http）：API 密钥和输入的文字会以明文发往这台服务器";
constexpr std::string_view kUndecodable = "响应无法解析（返回不是 OpenAI 兼容格式，检查地址）";
constexpr std::string_view kNoContent = "连上了，但模型没有输出正文——多半是推理模型，换一个更快的非推理模型";

// The body is decoded before the status is looked at, since a server's error object says more than
// the number. If it does not decode, `detail` stays empty and the message rests on the status
// alone, such as "HTTP 500".
std::string httpFailureMessage(int status, std::string_view body) {
  const std::optional<ChatCompletionErrorBody> error = ChatCompletionErrorBody::decode(body);
  const std::optional<std::string> detail = error ? error->displayMessage() : std::nullopt;
  std::string base;
  // Comes before the 404 branch: a 404 whose body reports a missing model would otherwise be
  // blamed on the address.
  if (error && error->isModelNotFound()) {
    base = "HTTP " + std::to_string(status) + "：模型用不了——模型名不对，或这个 API 密钥没有这个模型";
  } else if (status == 404) {
    base = "HTTP 404：地址不对（要以 /v1 这类前缀结尾）";
  } else if (status == 401) {
    base = "HTTP 401：API 密钥无效或未授权";
  } else {
    base = "HTTP " + std::to_string(status);
  }
  if (detail) base += "（" + *detail + "）";
  return base;
}

// The checks run from the outside in, each relying on the one before: an answer came, it was HTTP,
// its status was 200, it decoded, it has content. An empty `outcome` is read as a timeout.
RemoteProbeResult probeResult(const std::optional<RemoteLLMProvider::SendOutcome>& outcome, std::int64_t latencyMs,
                              RemoteLLMProvider::Duration timeout) {
  if (!outcome) {
    // The cast drops fractions, so a limit of 2.5 s is shown as 2.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    return RemoteProbeResult::failure("超时（" + std::to_string(seconds) + " 秒）");
  }
  if (outcome->kind == RemoteLLMProvider::SendOutcome::Kind::transportFailed) {
    return RemoteProbeResult::failure("网络错误：" + outcome->message);
  }
  // Exactly 200 passes; a 204 also ends up as a failure that shows its number.
  if (outcome->status != 200) return RemoteProbeResult::failure(httpFailureMessage(outcome->status, outcome->data));
  const std::optional<ChatCompletionResponse> response = ChatCompletionResponse::decode(outcome->data);
  if (!response) return RemoteProbeResult::failure(std::string(kUndecodable));
  const std::optional<std::string> content = response->content();
  if (!content) return RemoteProbeResult::failure(std::string(kNoContent));
  return RemoteProbeResult::success(latencyMs, *content);
}

}  // namespace

RemoteProbeResult RemoteLLMProvider::probe(const RemoteLLMConfig& config, RemoteChatTransport& transport,
                                           Duration timeout) {
  return probe(config, transport, timeout, runtime::SteadyClock::shared());
}

RemoteProbeResult RemoteLLMProvider::probe(const RemoteLLMConfig& config, RemoteChatTransport& transport,
                                           Duration timeout, const runtime::Clock& clock) {
  // Checked before a request is built, so a blank form is reported as not filled in instead of as
  // a bad address. A missing key does not stop the probe here.
  if (chartext::trimmed(config.baseURL).empty() || config.trimmedModel().empty()) {
    return RemoteProbeResult::failure(std::string(kProbeNotConfigured));
  }
  const std::vector<Message> messages = {{"user", std::string(probeMessage)}};
  const std::optional<HttpRequest> request = makeURLRequest(config, messages, probeMaxTokens, std::nullopt);
  if (!request) {
    // A missing request carries no reason, so the configuration is asked for one. Any problem
    // without its own case is reported as an invalid address.
    switch (config.problem()) {
      case ConfigProblem::credentialsOrQueryInURL: return RemoteProbeResult::failure(std::string(kCredentialsInAddress));
      case ConfigProblem::invalidKey: return RemoteProbeResult::failure(std::string(kInvalidKey));
      default: return RemoteProbeResult::failure(std::string(kInvalidAddress));
    }
  }
  const Raced raced = race(*request, transport, timeout, clock);
  // Cancellation is sorted out first because probeResult has no case for it and would call a
  // missing outcome a timeout.
  RemoteProbeResult result = raced.cancelled ? RemoteProbeResult::failure("网络错误：已取消")
                                             : probeResult(raced.outcome, raced.latencyMs, timeout);
  // Set after the verdict so that success and failure both carry it. The early returns above carry
  // none, as nothing was sent.
  if (config.sendsInTheClear()) result.notice = std::string(kUnencrypted);
  // Logs the race's own latency, because a failed result holds 0. The key, the reply and the
  // failure message stay out of the log.
  BrevantoLog::model().notice("remote probe status=%{public}s latencyMs=%ld host=%{public}s",
                              result.kind == RemoteProbeResult::Kind::success ? "ok" : "failed",
                              static_cast<long>(raced.latencyMs), config.displayHost().c_str());
  return result;
}

}  // namespace brevanto::remote
