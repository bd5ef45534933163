/*
 * Turns a back-end's availability into the Chinese texts the user reads. A raw reason token is
 * looked up in one constant table, and the entry found supplies the enum value, the full sentence
 * and the short phrase, so the three agree with each other. A token the table lacks falls back to
 * general wording instead of failing. The status row builds on the same lookup: it asks whether
 * the token is known before choosing its detail line and badge colour, while its badge text comes
 * from the phrase.
 */
#include "app/settings/AvailabilityCopy.h"

#include <array>
#include <cstdio>
#include "platform/LinuxWording.h"

namespace brevanto::settings {
namespace AvailabilityCopy {
namespace {

struct ReasonTexts {
  Reason reason;
  // Unused slots stay empty string views, since the array is sized for the entry with the most
  // tokens.
  std::array<std::string_view, 4> tokens;
  std::string_view sentence;
  std::string_view phrase;
};

// Several tokens may share one entry: "deviceNotEligible" and "modelNotReady" both give
// systemModelUnavailable and so the same texts. A fifth token for an entry needs a larger array in
// ReasonTexts.
constexpr std::array<ReasonTexts, 4> reasons = {{
    {Reason::notConfigured, {"notConfigured"}, "地址填好就能用。", "未配置"},
    {Reason::quotaExhausted, {"quotaExhausted"}, "这个月的额度用完了。", "额度用完"},
    {Reason::systemModelUnavailable,
     {"appleIntelligenceUnavailable", "deviceNotEligible", "appleIntelligenceNotEnabled", "modelNotReady"},
     wording::systemModelMissing.onLinux,
     wording::systemModelMissingPhrase.onLinux},
    {Reason::rateLimited, {"rateLimited"}, "被系统限流了，过一会儿会自己恢复。", "已被限流"},
}};

constexpr std::string_view noReasonSentence = "现在用不了。";
constexpr std::string_view noReasonPhrase = "不可用";

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown
// token. Callers must test for null before reading a text.
const ReasonTexts* textsFor(std::string_view token) {
  for (const ReasonTexts& each : reasons) {
    for (std::string_view candidate : each.tokens) {
      // The empty check keeps an empty token from matching the unused slots, which would otherwise
      // report the first entry, notConfigured.
      if (!candidate.empty() && candidate == token) return &each;
    }
  }
  return nullptr;
}

// With developer mode on, "额度用完" and the token "quotaExhausted" give "额度用完（quotaExhausted）". The
// raw token is appended even when the table does not know it, so an unfamiliar reason can still be
// identified.
std::string withSuffix(std::string_view text, std::string_view token, bool developerMode) {
  std::string out(text);
  if (developerMode) out.append("（").append(token).append("）");
  return out;
}

}  // namespace

std::optional<Reason> reason(std::string_view token) {
  const ReasonTexts* texts = textsFor(token);
  return texts != nullptr ? std::optional<Reason>(texts->reason) : std::nullopt;
}

std::string sentence(std::string_view reasonToken, bool developerMode) {
  const ReasonTexts* texts = textsFor(reasonToken);
  return withSuffix(texts != nullptr ? texts->sentence : noReasonSentence, reasonToken, developerMode);
}

std::string phrase(std::string_view reasonToken, bool developerMode) {
  const ReasonTexts* texts = textsFor(reasonToken);
  return withSuffix(texts != nullptr ? texts->phrase : noReasonPhrase, reasonToken, developerMode);
}

// Divides by 1000 until the value is below 1000 or the units run out. For 1,234,567,890 bytes the
// first division gives KB, two more in the loop reach 1.23 at index 2, and the result is "1.2 GB".
// Counts from 1 to 999 are written as exact bytes, without a unit step.
std::string byteCount(std::int64_t bytes) {
  if (bytes <= 0) return "零 KB";
  static constexpr std::array<std::string_view, 6> units = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  if (value < 1000.0) return std::to_string(bytes) + " 字节";
  std::size_t unit = 0;
  value /= 1000.0;
  while (value >= 1000.0 && unit + 1 < units.size()) {
    value /= 1000.0;
    ++unit;
  }
  // Whole kilobytes; one decimal from megabytes on, dropped when it is zero.
  char number[32];
  if (unit == 0) {
    std::snprintf(number, sizeof number, "%.0f", value);
  } else {
    std::snprintf(number, sizeof number, "%.1f", value);
    std::string text(number);
    // 2,000,000 bytes format as "2.0" and come out as "2 MB".
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text + " " + std::string(units[unit]);
  }
  return std::string(number) + " " + std::string(units[unit]);
}

std::string sentence(const LLMProviderAvailability& availability, bool developerMode) {
  using Kind = LLMProviderAvailability::Kind;
  switch (availability.kind) {
    case Kind::needsDownload:
      if (!availability.bytes) return "还没下载。";
      return "还没下载，约 " + byteCount(*availability.bytes) + "。";
    case Kind::unavailable: return sentence(availability.reason, developerMode);
    case Kind::ready: return "现在就能用。";
    case Kind::availableOnDemand: return "已经下载好了，第一次用时加载。";
  }
  // Reached for a kind outside the listed enumerators; the switch has no default, so compilers can
  // warn when a new kind is not handled.
  return std::string(noReasonSentence);
}

}  // namespace AvailabilityCopy

std::string BackendStatusRow::title() const {
  switch (status.id) {
    case LLMBackendID::foundationModels:
    case LLMBackendID::hosted: return status.displayName;
    case LLMBackendID::mlx: return developerMode ? "本地模型（" + status.displayName + "）" : "本地模型";
    case LLMBackendID::remote: return remoteModel.empty() ? "自定义远端" : "自定义远端 · " + remoteModel;
    case LLMBackendID::null: return "不用模型";
  }
  return status.displayName;
}

// A known reason for being unavailable takes precedence over the back-end's own description. An
// unknown reason falls through to the text chosen by back-end, and the badge is then what tells
// the user that it cannot be used.
std::string BackendStatusRow::detailLine() const {
  using Reason = AvailabilityCopy::Reason;
  if (status.availability.kind == LLMProviderAvailability::Kind::unavailable) {
    if (const std::optional<Reason> reason = AvailabilityCopy::reason(status.availability.reason)) {
      switch (*reason) {
        case Reason::notConfigured: return "在下面填好地址和模型名就能用。";
        case Reason::quotaExhausted:
          // With the date "3 月 1 日" the line reads "这个月的额度用完了。3 月 1 日重置。".
          return quotaResetDate ? "这个月的额度用完了。" + *quotaResetDate + "重置。"
                                : "这个月的额度用完了。下个月自动重置。";
        case Reason::systemModelUnavailable: return std::string(wording::systemModelMissing.onLinux);
        case Reason::rateLimited: return "被系统限流了，过一会儿会自己恢复。";
      }
    }
  }
  switch (status.id) {
    // The operating system's own model: none on Linux, but the row stays.
    case LLMBackendID::foundationModels: return std::string(wording::systemModelRowDetail.onLinux);
    case LLMBackendID::mlx: return "打字时不联网，文字不出本机。";
    case LLMBackendID::hosted: return std::string(wording::hostedRowDetail.onLinux);
    case LLMBackendID::remote: return status.detail;
    case LLMBackendID::null: return "不调用任何模型，候选全部来自本机词库。";
  }
  return status.detail;
}

std::string BackendStatusRow::badge() const {
  using Kind = LLMProviderAvailability::Kind;
  switch (status.availability.kind) {
    case Kind::needsDownload: return "需下载";
    case Kind::unavailable: return AvailabilityCopy::phrase(status.availability.reason, developerMode);
    case Kind::availableOnDemand: return "已缓存，用时加载";
    case Kind::ready: return "就绪";
  }
  return "就绪";
}

// Red is kept for unavailability with a token the table does not know. Known reasons, such as an
// exhausted quota, share the secondary tone with models that need a download or load on demand.
BackendStatusRow::BadgeTone BackendStatusRow::badgeTone() const {
  using Kind = LLMProviderAvailability::Kind;
  if (status.availability.kind == Kind::ready) return BadgeTone::green;
  if (status.availability.kind == Kind::unavailable && !AvailabilityCopy::reason(status.availability.reason)) {
    return BadgeTone::red;
  }
  return BadgeTone::secondary;
}

}  // namespace brevanto::settings
