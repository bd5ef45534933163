#pragma once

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

}  // namespace brevanto
