#pragma once

// The whole-number option values of the fake servers' command lines.

#include <cstdlib>

namespace brevanto::fakeendpoint {

// True, with `out` set, when `text` is a whole number from 0 to `max`.
inline bool parseOptionNumber(const char* text, long long max, long long& out) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > max) return false;
  out = value;
  return true;
}

}  // namespace brevanto::fakeendpoint
