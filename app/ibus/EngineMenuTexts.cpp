/*
 * Turns a snapshot of the engine's state into the menu's strings. of() takes the header and icon
 * from the back-end, the status line from the first rule that applies, and the quota meter from
 * the account's figures. The error line is settled last because it depends on whether a meter was
 * made. quotaBar() draws a finished meter from its fraction and warning flag alone.
 */
#include "app/ibus/EngineMenuTexts.h"

#include <unicode/locid.h>
#include <unicode/numberformatter.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/environment/LLMStatusLine.h"
#include "platform/LinuxWording.h"

namespace brevanto {
namespace {

constexpr double kWarningFraction = 0.8;
constexpr int kBarCells = 10;

// The whole number with the locale's digit grouping; plain digits when ICU
// cannot format it.
std::string grouped(std::int64_t value, const std::string& locale) {
  // ICU calls do nothing once the status holds a failure, so one check after the whole chain is
  // enough.
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString formatted =
      icu::number::NumberFormatter::withLocale(icu::Locale(locale.c_str()))
          .formatInt(value, status)
          .toString(status);
  if (U_FAILURE(status)) return std::to_string(value);
  std::string text;
  formatted.toUTF8String(text);
  return text;
}

// Whole percent, truncated toward zero; a fraction outside 0 to 1 (or no
// number at all) shows as the nearest end.
std::string downloadPercent(double fraction) {
  // Finiteness is tested first because clamp passes NaN through, and converting NaN to int is
  // undefined. Truncation keeps 100 for a finished download: 0.999 shows as 99.
  const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  return std::to_string(static_cast<int>(std::trunc(clamped * 100.0)));
}

std::optional<std::string> statusLineOf(const EngineMenuState& state) {
  // Developer mode outranks every rule below, even for the null back-end.
  if (state.developerMode) return state.developerStatusLine;
  if (state.backend == LLMBackendID::null) return "现在不用模型，候选全部来自本机词库。";
  // An unavailable back-end gets no status line; of() asks for an error line instead.
  if (state.availability.kind == LLMProviderAvailability::Kind::unavailable) return std::nullopt;
  using Kind = LLMModelLifecycle::Kind;
  // There is no default case, so a compiler can warn when a new Kind is not handled; the return
  // after the switch covers values outside the enum.
  switch (state.lifecycle.kind) {
    case Kind::downloading:
      return "正在下载模型，已经完成 " + downloadPercent(state.lifecycle.fraction) + "%。";
    case Kind::failed: return "模型这次没能加载。";
    case Kind::unavailable: return std::string(wording::modelUnusableHere.onLinux);
    case Kind::notDownloaded: return std::string(wording::modelNotDownloadedHere.onLinux);
    case Kind::notLoaded: return "已经下载好了，第一次用的时候加载。";
    case Kind::loadingWeights: return "正在把模型读进内存，第一次会慢几秒。";
    case Kind::ready: return "模型已经准备好了。";
  }
  return std::nullopt;
}

// The freedesktop counterparts of the back-ends' images (sparkles, a
// processor, a cloud, a slashed circle).
std::string headerIconOf(LLMBackendID backend) {
  switch (backend) {
    case LLMBackendID::foundationModels: return "starred-symbolic";
    case LLMBackendID::mlx: return "computer-symbolic";
    case LLMBackendID::hosted:
    case LLMBackendID::remote: return "weather-overcast-symbolic";
    case LLMBackendID::null: break;
  }
  return "action-unavailable-symbolic";
}

std::optional<QuotaMeter> quotaMeterOf(const account::AccountState& account,
                                       const EngineMenuFormat& format) {
  // A quota of zero or less counts as no quota, which also keeps the division below from dividing
  // by zero.
  if (!account.quotaChars || !account.usedChars || *account.quotaChars <= 0) return std::nullopt;
  const std::int64_t quota = *account.quotaChars;
  const std::int64_t used = *account.usedChars;
  // Reaching the quota exactly already counts as used up. Below it, 8000 of 10000 gives 0.8, which
  // is enough for the warning.
  if (used < quota) {
    const double fraction =
        std::clamp(static_cast<double>(used) / static_cast<double>(quota), 0.0, 1.0);
    return QuotaMeter{"本月云端额度用了 " + grouped(used, format.locale) + " / " +
                          grouped(quota, format.locale) + " 字。",
                      fraction, fraction >= kWarningFraction};
  }
  // The reset date is added only when known; one that chineseDate cannot convert is shown as it
  // was stored.
  std::string text = "本月云端额度已经用完";
  if (account.resetsAt) {
    text +=
        "，" +
        account::chineseDate(*account.resetsAt, format.currentYear).value_or(*account.resetsAt) +
        "重置";
  }
  return QuotaMeter{text + "。", 1.0, true};
}

}  // namespace

EngineMenuFormat EngineMenuFormat::current() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900, so 125 becomes 2025.
  return {local.tm_year + 1900, icu::Locale::getDefault().getName()};
}

EngineMenuTexts EngineMenuTexts::of(const EngineMenuState& state, const EngineMenuFormat& format) {
  EngineMenuTexts texts;
  texts.header = "Brevanto · " + LLMStatusLine::backendName(state.backend);
  texts.headerIcon = headerIconOf(state.backend);
  texts.statusLine = statusLineOf(state);
  texts.quota = quotaMeterOf(state.account, format);
  // The quota block already says the quota is used up.
  const bool quotaSaysIt = state.availability.reason == "quotaExhausted" && texts.quota.has_value();
  // Without a meter the error line stays, as nothing else would mention the exhausted quota.
  if (!quotaSaysIt)
    texts.errorMessage =
        LLMStatusLine::errorLine(state.backend, state.availability, state.developerMode);
  return texts;
}

std::string EngineMenuTexts::quotaBar(const QuotaMeter& meter) {
  // Rounded down, so 0.85 fills 8 cells and 0.99 fills 9.
  const int filled = static_cast<int>(std::floor(std::clamp(meter.fraction, 0.0, 1.0) * kBarCells));
  std::string bar;
  for (int cell = 0; cell < kBarCells; ++cell) bar += cell < filled ? "▰" : "▱";
  if (meter.warning) bar += " !";
  return bar;
}

}  // namespace brevanto
