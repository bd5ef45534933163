#pragma once

#include <optional>
#include <string_view>

namespace brevanto {

enum class CompletionOutcome { completed, declined, rejected };

// The case name, as log lines write it.
constexpr std::string_view logWord(CompletionOutcome outcome) {
  switch (outcome) {
    case CompletionOutcome::completed: return "completed";
    case CompletionOutcome::declined: return "declined";
    case CompletionOutcome::rejected: return "rejected";
  }
  return "declined";
}

constexpr std::string_view rawValue(CompletionOutcome outcome) { return logWord(outcome); }

// The outcome whose raw value is exactly `raw`.
constexpr std::optional<CompletionOutcome> completionOutcome(std::string_view raw) {
  for (CompletionOutcome outcome : {CompletionOutcome::completed, CompletionOutcome::declined, CompletionOutcome::rejected}) {
    if (rawValue(outcome) == raw) return outcome;
  }
  return std::nullopt;
}

}  // namespace brevanto
