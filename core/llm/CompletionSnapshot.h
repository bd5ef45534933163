#pragma once

#include <cstdint>
#include <string>

namespace brevanto {

// What a session hands the completion coordinator once a correction settled.
struct CompletionSnapshot {
  std::uint64_t requestID = 0;
  std::string text;
  std::string precedingContext;
  std::int64_t hanziCount = 0;

  friend bool operator==(const CompletionSnapshot&, const CompletionSnapshot&) = default;
};

}  // namespace brevanto
