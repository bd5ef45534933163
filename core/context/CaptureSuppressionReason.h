#pragma once

#include <string_view>

namespace brevanto {

// Why the text around the caret was not captured, or `none`.
enum class CaptureSuppressionReason {
  none,
  denylisted,         // the application is on the capture denylist
  systemSecureInput,  // system-wide secure event input is on
  secureField,        // the focused element is a password or one-time-code field
  noSourceAvailable,  // no reader gave anything
};

// The case name ("none", "denylisted", ...).
constexpr std::string_view textForm(CaptureSuppressionReason reason) {
  switch (reason) {
    case CaptureSuppressionReason::none: return "none";
    case CaptureSuppressionReason::denylisted: return "denylisted";
    case CaptureSuppressionReason::systemSecureInput: return "systemSecureInput";
    case CaptureSuppressionReason::secureField: return "secureField";
    case CaptureSuppressionReason::noSourceAvailable: return "noSourceAvailable";
  }
  return "none";
}

// The reasons that protect the user's privacy; `noSourceAvailable` is only a
// missing reading.
constexpr bool isPrivacySuppression(CaptureSuppressionReason reason) {
  return reason == CaptureSuppressionReason::denylisted ||
         reason == CaptureSuppressionReason::systemSecureInput ||
         reason == CaptureSuppressionReason::secureField;
}

}  // namespace brevanto
