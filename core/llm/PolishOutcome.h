#pragma once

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

}  // namespace brevanto
