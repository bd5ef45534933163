/*
 * Serialises character readings in two passes: the first checks every size against the field that
 * will hold it, the second writes header and entries. The narrowing casts in the second pass rely
 * on those checks.
 */
#include "core/lexicon/ReadingsWriter.h"

#include <limits>
#include <stdexcept>

#include "core/lexicon/ByteWriter.h"
#include "core/lexicon/ReadingsBlobFormat.h"

namespace brevanto {

std::vector<std::uint8_t> writeReadings(const std::vector<ReadingsWriterEntry>& entries) {
  if (entries.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument("writeReadings: too many entries");
  }
  for (const ReadingsWriterEntry& entry : entries) {
    // BVXRBlobFormat::parse() rejects a zero character length, so an empty character could not be
    // read back.
    if (entry.character.empty()) throw std::invalid_argument("writeReadings: empty character");
    // Sizes count UTF-8 bytes, not characters, because the length field is a single byte.
    if (entry.character.size() > 255) {
      throw std::invalid_argument("writeReadings: character longer than 255 bytes");
    }
    if (entry.readings.size() > 255) {
      throw std::invalid_argument("writeReadings: more than 255 readings for " + entry.character);
    }
    for (const std::string& reading : entry.readings) {
      if (reading.size() > 255) {
        throw std::invalid_argument("writeReadings: reading longer than 255 bytes for " +
                                    entry.character);
      }
    }
  }

  ByteWriter out;
  out.raw(std::span<const std::uint8_t>(BVXRBlobFormat::magic));
  out.u16(BVXRBlobFormat::supportedFormatVersion);
  out.u32(static_cast<std::uint32_t>(entries.size()));
  // Brings the header to 4 + 2 + 4 + 2 = 12 bytes, where the reader expects the first entry.
  out.u16(0);  // reserved
  for (const ReadingsWriterEntry& entry : entries) {
    out.shortString(entry.character);
    // Zero readings are allowed and leave an entry with no reading fields after this byte.
    out.u8(static_cast<std::uint8_t>(entry.readings.size()));
    for (const std::string& reading : entry.readings) out.shortString(reading);
  }
  return std::move(out).take();
}

}  // namespace brevanto
