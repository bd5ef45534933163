#pragma once

// What the engine's menu in the IBus panel says: which model back-end is in
// use (the header), what it is doing (the status line) or why it cannot
// work (the error line), and how much of the hosted monthly quota is used.
// Pure: computed afresh from the composition root's state at each refresh.

#include <optional>
#include <string>

#include "app/account/AccountRecords.h"
#include "core/llm/LLMBackendID.h"
#include "core/llm/LLMModelLifecycle.h"
#include "core/llm/LLMProviderAvailability.h"

namespace brevanto {

struct EngineMenuState {
  LLMBackendID backend = LLMBackendID::null;
  LLMProviderAvailability availability = LLMProviderAvailability::ready();
  LLMModelLifecycle lifecycle;
  account::AccountState account;
  bool developerMode = false;
  // The composition root's developer status line ("LLM：…").
  std::string developerStatusLine;
};

// How numbers and dates are written: the year a reset date is read in, and
// the ICU locale whose digit grouping the quota figures use.
struct EngineMenuFormat {
  int currentYear = 0;
  std::string locale;
  // This year and the user's locale.
  static EngineMenuFormat current();
};

struct QuotaMeter {
  std::string text;
  // 0 to 1.
  double fraction = 0;
  // Four fifths used or more: the bar warns.
  bool warning = false;
  friend bool operator==(const QuotaMeter&, const QuotaMeter&) = default;
};

struct EngineMenuTexts {
  static constexpr const char* kSettingsItem = "设置…";
  static constexpr const char* kQuitItem = "退出 Brevanto";

  std::string header;
  // The header's image, as a freedesktop icon name.
  std::string headerIcon;
  std::optional<std::string> statusLine;
  std::optional<std::string> errorMessage;
  std::optional<QuotaMeter> quota;

  static EngineMenuTexts of(const EngineMenuState& state, const EngineMenuFormat& format);
  // The meter drawn in text: ten cells, filled by the fraction.
  static std::string quotaBar(const QuotaMeter& meter);

  friend bool operator==(const EngineMenuTexts&, const EngineMenuTexts&) = default;
};

}  // namespace brevanto
