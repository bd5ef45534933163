/*
 * Turns the bytes of a readings blob into a table, or throws a ParseError naming the kind of
 * failure. parse() checks the header, then walks the entries with a cursor whose reads come back
 * empty when the bytes run out, and that becomes a truncated error. Bytes after the last counted
 * entry are not looked at.
 */
#include "core/lexicon/ReadingsBlobFormat.h"

#include <algorithm>
#include <utility>

#include "core/lexicon/ByteCursor.h"
#include "platform/Text.h"

namespace brevanto::BVXRBlobFormat {
namespace {

// A free function because the base class needs the message before kind_ and found_ are
// initialised.
std::string describe(ParseError::Kind kind, std::uint16_t found) {
  switch (kind) {
    case ParseError::Kind::unsupportedFormatVersion:
      return "readings.bin: unsupported format version " + std::to_string(found);
    case ParseError::Kind::badMagic:
      return "readings.bin: bad magic";
    case ParseError::Kind::truncated:
      return "readings.bin: truncated";
  }
  return "readings.bin: parse error";
}

}  // namespace

ParseError::ParseError(Kind kind, std::uint16_t found)
    : std::runtime_error(describe(kind, found)), kind_(kind), found_(found) {}

Table parse(std::span<const std::uint8_t> bytes) {
  // This comes first so that the magic, version and count reads below stay inside the buffer.
  if (bytes.size() < headerSize) throw ParseError::truncated();
  if (!std::equal(magic.begin(), magic.end(), bytes.begin())) throw ParseError::badMagic();
  const std::uint16_t version = loadU16(bytes.data() + 4);
  if (version != supportedFormatVersion) throw ParseError::unsupportedFormatVersion(version);
  const std::uint32_t entryCount = loadU32(bytes.data() + 6);
  Table table;
  if (entryCount == 0) return table;
  // The count comes from the file, so the reservation is capped by how many smallest entries could
  // fit: a 42-byte file claiming a million entries reserves for (42 - 12) / 3 = 10.
  table.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(entryCount, (bytes.size() - headerSize) / minEntrySize)));

  ByteCursor cursor(bytes, headerSize);
  for (std::uint32_t e = 0; e < entryCount; ++e) {
    const auto characterLength = cursor.u8();
    // A zero length is reported as truncated too, since an entry must name a character.
    if (!characterLength || *characterLength == 0) throw ParseError::truncated();
    const auto characterBytes = cursor.bytes(*characterLength);
    if (!characterBytes) throw ParseError::truncated();
    const auto readingCount = cursor.u8();
    if (!readingCount) throw ParseError::truncated();
    std::vector<std::string> readings;
    // Each reading takes at least its length byte, so the remaining bytes bound the reservation.
    readings.reserve(std::min<std::uint64_t>(*readingCount, cursor.remaining()));
    for (std::uint8_t r = 0; r < *readingCount; ++r) {
      const auto length = cursor.u8();
      if (!length) throw ParseError::truncated();
      const auto text = cursor.bytes(*length);
      if (!text) throw ParseError::truncated();
      readings.push_back(platform::decodeUtf8Lossy(*text));
    }
    const std::string character = platform::decodeUtf8Lossy(*characterBytes);
    table.insert_or_assign(std::string(platform::firstGrapheme(character)), std::move(readings));
  }
  return table;
}

}  // namespace brevanto::BVXRBlobFormat
