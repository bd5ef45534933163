#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brevanto {

struct ReadingsWriterEntry {
  std::string character;
  std::vector<std::string> readings;
};

// The bytes of a "readings.bin" holding `entries` in the given order.
// Deterministic: equal input, equal bytes. Throws std::invalid_argument,
// before writing anything, for an empty character, a character or reading
// over 255 bytes, more than 255 readings for one character, or more entries
// than the header's 32-bit count holds.
std::vector<std::uint8_t> writeReadings(const std::vector<ReadingsWriterEntry>& entries);

}  // namespace brevanto
