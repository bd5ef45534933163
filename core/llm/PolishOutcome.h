#pragma once

#include <optional>
#include <string_view>

namespace brevanto {

enum class PolishOutcome { polished, declined, rejected };

// The case name, as log lines write it.
constexpr std::string_view logWord(PolishOutcome outcome) {
  switch (outcome) {
    case PolishOutcome::polished: return "polished";
    case PolishOutcome::declined: return "declined";
    case PolishOutcome::rejected: return "rejected";
  }
  return "declined";
}

constexpr std::string_view rawValue(PolishOutcome outcome) { return logWord(outcome); }

// The outcome whose raw value is exactly `raw`.
constexpr std::optional<PolishOutcome> polishOutcome(std::string_view raw) {
  for (PolishOutcome outcome : {PolishOutcome::polished, PolishOutcome::declined, PolishOutcome::rejected}) {
    if (rawValue(outcome) == raw) return outcome;
  }
  return std::nullopt;
}

}  // namespace brevanto
