#pragma once

#include <cstdint>
#include <string>

namespace brevanto {

// What a session hands the polish coordinator once a correction settled.
struct PolishSnapshot {
  std::uint64_t requestID = 0;
  std::string text;
  std::string precedingContext;
  std::string followingContext;
  std::int64_t hanziCount = 0;

  friend bool operator==(const PolishSnapshot&, const PolishSnapshot&) = default;
};

}  // namespace brevanto
