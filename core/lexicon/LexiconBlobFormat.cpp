/*
 * Turns the lexicon file's bytes into a table and words the errors raised when they do not fit the
 * format. The header is checked first, then the shared record walk drives two callbacks, one
 * starting a key's list and the other appending to it. They are linked by a single pointer, which
 * relies on the walk announcing a key before its postings. An exception on the way discards the
 * partly filled table.
 */
#include "core/lexicon/LexiconBlobFormat.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/Text.h"

namespace brevanto::LexiconBlobFormat {
namespace {

std::string describe(ParseError::Kind kind, std::uint16_t expected, std::uint16_t found) {
  switch (kind) {
    case ParseError::Kind::unsupportedFormatVersion:
      return "lexicon.bin: unsupported format version " + std::to_string(found);
    case ParseError::Kind::schemeMismatch:
      return "lexicon.bin: scheme mismatch (expected " + std::to_string(expected) + ", found " +
             std::to_string(found) + ")";
    case ParseError::Kind::badMagic:
      return "lexicon.bin: bad magic";
    case ParseError::Kind::truncated:
      return "lexicon.bin: truncated";
    case ParseError::Kind::nonFiniteValue:
      return "lexicon.bin: non-finite logFreq";
  }
  // Reached only for a value outside the enumerators; with no default case, compilers can warn
  // when a new kind is left out above.
  return "lexicon.bin: parse error";
}

}  // namespace

ParseError::ParseError(Kind kind, std::uint16_t expected, std::uint16_t found)
    : std::runtime_error(describe(kind, expected, found)),
      kind_(kind),
      expected_(expected),
      found_(found) {}

Header parseHeader(std::span<const std::uint8_t> bytes, std::uint16_t expectedSchemeId) {
  // Must come first: the magic comparison and the loads below read fixed offsets up to byte 15
  // without checks of their own.
  if (bytes.size() < headerSize) throw ParseError::truncated();
  if (!std::equal(magic.begin(), magic.end(), bytes.begin())) throw ParseError::badMagic();
  Header header;
  header.formatVersion = loadU16(bytes.data() + 4);
  if (header.formatVersion != supportedFormatVersion) {
    throw ParseError::unsupportedFormatVersion(header.formatVersion);
  }
  header.schemeId = loadU16(bytes.data() + 6);
  if (header.schemeId != expectedSchemeId) {
    throw ParseError::schemeMismatch(expectedSchemeId, header.schemeId);
  }
  header.keyCount = loadU32(bytes.data() + 8);
  header.postingCount = loadU32(bytes.data() + 12);
  return header;
}

Table parse(std::span<const std::uint8_t> bytes, std::uint16_t expectedSchemeId) {
  const Header header = parseHeader(bytes, expectedSchemeId);
  Table table;
  if (header.keyCount == 0) return table;
  const std::uint64_t body = bytes.size() - headerSize;
  // The key count is only the header's claim, so the body size caps the reservation: 30 body bytes
  // allow for 10 records at most, whatever the count says.
  table.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(header.keyCount, body / minKeyRecordSize)));

  // A repeated key starts its list afresh, so the later record wins. Node
  // addresses are stable across rehashing, so `current` stays valid.
  std::vector<LexiconPosting>* current = nullptr;
  forEachRecord(
      bytes, header.keyCount,
      [&](std::span<const std::uint8_t> key, std::uint64_t countOffset, std::uint16_t count) {
        current = &table[platform::decodeUtf8Lossy(key)];
        *current = {};
        // The walk has already read the two count bytes, so this subtraction cannot go below zero.
        // With 12 bytes left after them and a count of 500, room is 2.
        const std::uint64_t room = (bytes.size() - countOffset - 2) / minPostingSize;
        current->reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, room)));
      },
      [&](std::span<const std::uint8_t> word, float logFreq) {
        current->push_back({platform::decodeUtf8Lossy(word), logFreq});
      });
  return table;
}

}  // namespace brevanto::LexiconBlobFormat
