/*
 * Turns the bytes of "bigram.bin" into a model that answers word and pair lookups. A fixed-size
 * header is checked first, and its version picks one of two builders: one copies words, row
 * offsets, next identifiers and values into arrays, the other keeps the bytes, hashes the words
 * and records where the regions start. Both check the row offsets and the region ends before they
 * create a reader, so lookups begin from a consistent layout. Lookups then go through the shared
 * reader, or straight to the in-place one when it is in use.
 */
#include "core/lexicon/WordAssociationModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/lexicon/ByteCursor.h"
#include "core/lexicon/MappedAssociation.h"
#include "core/lexicon/ParsedAssociation.h"
#include "core/lexicon/StableHash.h"
#include "platform/ResourceBundle.h"
#include "platform/Text.h"

namespace brevanto {

namespace {

// Magic 4 bytes, version 2, reserved 2, word count 4, pair count 4, token total 8: 24 in all.
constexpr std::uint64_t kHeaderSize = 24;
// Version 2 keeps one byte per pair value, and a byte can tell 256 entries apart.
constexpr std::uint64_t kCodebookEntries = 256;

std::string describe(WordAssociationModel::ParseError::Kind kind, std::uint16_t found) {
  using Kind = WordAssociationModel::ParseError::Kind;
  switch (kind) {
    case Kind::unsupportedFormatVersion:
      return "bigram.bin: unsupported format version " + std::to_string(found);
    case Kind::badMagic:
      return "bigram.bin: bad magic";
    case Kind::truncated:
      return "bigram.bin: truncated";
    case Kind::malformedRowOffsets:
      return "bigram.bin: malformed row offsets";
    case Kind::nonFiniteValue:
      return "bigram.bin: non-finite value";
  }
  return "bigram.bin: parse error";
}

// `base + count * width` when it fits within `limit`; truncated otherwise.
std::uint64_t regionEnd(std::uint64_t base, std::uint64_t count, std::uint64_t width,
                        std::uint64_t limit) {
  // A count whose region overflows 64 bits is reported as truncated too, since no file could hold
  // it. With base 24, count 5 and width 4 the end is 44: accepted for limit 44, refused for 43.
  const auto size = checkedMul(count, width);
  const auto end = size ? checkedAdd(base, *size) : std::nullopt;
  if (!end || *end > limit) throw WordAssociationModel::ParseError::truncated();
  return *end;
}

// Reads `count` little-endian elements at the cursor's position, moving past them.
template <typename T>
std::vector<T> readArray(ByteCursor& cursor, std::uint64_t count, T (*load)(const std::uint8_t*)) {
  // Checked before the vector is allocated, so a huge count from a damaged header throws here and
  // never turns into a huge allocation. It also covers the raw loads below, which have no bounds
  // check of their own.
  regionEnd(cursor.position(), count, sizeof(T), cursor.size());
  std::vector<T> out(static_cast<std::size_t>(count));
  const std::uint8_t* p = cursor.here();
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = load(p + i * sizeof(T));
  cursor.skip(count * sizeof(T));
  return out;
}

// Valid text is hashed where it lies, without building a string. Both fnv1a overloads give the
// same result for the same bytes, so repaired and untouched words share one key space. The
// repaired string is a temporary that lasts until the return expression ends, long enough for the
// view over it.
std::uint64_t repairedKeyHash(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (platform::isValidUtf8(text)) return StableHash::fnv1a(bytes);
  return StableHash::fnv1a(std::string_view(platform::decodeUtf8Lossy(bytes)));
}

}  // namespace

// Private, so errors come from the named factories, which keep kind, version and message in step.
WordAssociationModel::ParseError::ParseError(Kind kind, std::uint16_t found,
                                             const std::string& message)
    : std::runtime_error(message), kind_(kind), foundVersion_(found) {}

WordAssociationModel::ParseError WordAssociationModel::ParseError::unsupportedFormatVersion(
    std::uint16_t found) {
  return ParseError(Kind::unsupportedFormatVersion, found,
                    describe(Kind::unsupportedFormatVersion, found));
}
WordAssociationModel::ParseError WordAssociationModel::ParseError::badMagic() {
  return ParseError(Kind::badMagic, 0, describe(Kind::badMagic, 0));
}
WordAssociationModel::ParseError WordAssociationModel::ParseError::truncated() {
  return ParseError(Kind::truncated, 0, describe(Kind::truncated, 0));
}
WordAssociationModel::ParseError WordAssociationModel::ParseError::malformedRowOffsets() {
  return ParseError(Kind::malformedRowOffsets, 0, describe(Kind::malformedRowOffsets, 0));
}
WordAssociationModel::ParseError WordAssociationModel::ParseError::nonFiniteValue() {
  return ParseError(Kind::nonFiniteValue, 0, describe(Kind::nonFiniteValue, 0));
}

// Values exactly as read. The builders still have to hold the counts against the bytes that
// follow.
struct WordAssociationModel::Header {
  std::uint16_t version = 0;
  std::uint32_t wordCount = 0;
  std::uint32_t pairCount = 0;
  std::uint64_t tokenTotal = 0;
};

// All empty models share one reader, created on first use. It keeps reader_ non-null, so the
// lookups need no null test, and parse() and inPlace() start from this state before they install
// their own reader.
WordAssociationModel::WordAssociationModel() {
  static const std::shared_ptr<const AssociationReader> kEmpty =
      std::make_shared<const ParsedAssociation>(ParsedAssociation::Arrays{});
  reader_ = kEmpty;
}

WordAssociationModel::WordAssociationModel(platform::SharedBytes data)
    : WordAssociationModel(MappedBytes(std::move(data))) {}

WordAssociationModel::WordAssociationModel(MappedBytes data) {
  // readHeader() lets only versions 1 and 2 through, so the second branch means version 2 here.
  // parse() copies what it needs and merely borrows the bytes, while inPlace() takes them over.
  const Header header = readHeader(data);
  *this = header.version == 1 ? parse(data, header) : inPlace(std::move(data), header);
}

// Skips the choice by version, which is why inPlace() has to understand the version 1 layout as
// well.
WordAssociationModel WordAssociationModel::loadCompact(MappedBytes data) {
  const Header header = readHeader(data);
  return inPlace(std::move(data), header);
}

MappedBytes WordAssociationModel::bundledData() {
  const auto path = platform::ResourceBundle::core().require("bigram", "bin");
  return MappedBytes(platform::SharedBytes::mapFile(path));
}

WordAssociationModel WordAssociationModel::loadBundled() {
  return WordAssociationModel(bundledData());
}

WordAssociationModel WordAssociationModel::loadBundledCompact() {
  return loadCompact(bundledData());
}

WordAssociationModel::Header WordAssociationModel::readHeader(const MappedBytes& data) {
  ByteCursor cursor(data.data());
  // This single check covers all the header reads below, which dereference their results without
  // testing them. It comes before the magic, so a file that is too short reports truncated
  // whatever its first bytes are.
  if (!cursor.canRead(kHeaderSize)) throw ParseError::truncated();
  if (std::memcmp(data.base, magic.data(), magic.size()) != 0) throw ParseError::badMagic();
  cursor.skip(magic.size());
  Header header;
  header.version = *cursor.u16();
  if (header.version != 1 && header.version != 2) {
    throw ParseError::unsupportedFormatVersion(header.version);
  }
  cursor.skip(2);  // reserved
  header.wordCount = *cursor.u32();
  header.pairCount = *cursor.u32();
  header.tokenTotal = *cursor.u64();
  return header;
}

// No region stores its own position, so the reads must keep the file's order: words, row offsets,
// next identifiers, values. A word's identifier is its place in the list.
WordAssociationModel WordAssociationModel::parse(const MappedBytes& data, const Header& header) {
  ByteCursor cursor(data.data(), kHeaderSize);
  ParsedAssociation::Arrays arrays;

  // Every word record takes at least its length byte.
  arrays.ids.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(header.wordCount, cursor.remaining())));
  for (std::uint32_t id = 0; id < header.wordCount; ++id) {
    const auto length = cursor.u8();
    if (!length) throw ParseError::truncated();
    const auto bytes = cursor.bytes(*length);
    if (!bytes) throw ParseError::truncated();
    // A word listed twice keeps its later identifier.
    arrays.ids.insert_or_assign(platform::decodeUtf8Lossy(*bytes), id);
  }

  // Row r spans rowStart[r] to rowStart[r + 1], so n words need n + 1 offsets: 0, 2, 2, 5 gives
  // three rows of 2, 0 and 3 pairs. The sum is widened first because the largest 32-bit word count
  // would wrap to 0 and leave rows empty for front() below.
  arrays.rowStart = readArray<std::uint32_t>(cursor, std::uint64_t{header.wordCount} + 1, loadU32);
  const auto& rows = arrays.rowStart;
  // Starting at 0, ending at the pair count and never descending keeps each row inside the pair
  // arrays. Equal neighbours are allowed: they mean a word without pairs.
  if (rows.front() != 0 || rows.back() != header.pairCount ||
      std::adjacent_find(rows.begin(), rows.end(), std::greater<>()) != rows.end()) {
    throw ParseError::malformedRowOffsets();
  }

  arrays.nextIDs = readArray<std::uint32_t>(cursor, header.pairCount, loadU32);
  arrays.pmiQuantized = readArray<std::int16_t>(cursor, header.pairCount, loadI16);

  WordAssociationModel model;
  model.reader_ = std::make_shared<const ParsedAssociation>(std::move(arrays));
  model.formatVersion_ = header.version;
  model.wordCount_ = header.wordCount;
  model.tokenTotal_ = header.tokenTotal;
  return model;
}

// Both versions begin with words and row offsets. Version 1 goes on with 4-byte next identifiers
// and 2-byte values; version 2 with the codebook, 3-byte next identifiers, 1-byte values and a
// 2-byte backoff per row.
WordAssociationModel WordAssociationModel::inPlace(MappedBytes data, const Header& header) {
  const std::uint64_t size = static_cast<std::uint64_t>(data.count);
  ByteCursor cursor(data.data(), kHeaderSize);

  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> values;
  const auto room =
      static_cast<std::size_t>(std::min<std::uint64_t>(header.wordCount, cursor.remaining()));
  hashes.reserve(room);
  values.reserve(room);
  for (std::uint32_t id = 0; id < header.wordCount; ++id) {
    const auto length = cursor.u8();
    if (!length) throw ParseError::truncated();
    const auto bytes = cursor.bytes(*length);
    if (!bytes) throw ParseError::truncated();
    // Hashed as the parsed form keys it: invalid UTF-8 repaired first. A
    // word listed twice keeps its later identifier (the index answers the
    // value given last).
    hashes.push_back(repairedKeyHash(*bytes));
    values.push_back(id);
  }

  Blob blob;
  blob.index = HashIndex(std::move(hashes), std::move(values));
  blob.version = header.version;
  blob.wordCount = header.wordCount;
  blob.pairCount = header.pairCount;

  // Region layout, every step checked against overflow and the file's end.
  const bool v2 = header.version >= 2;
  // Version 2 has one more row than words, the sentence start. Three words give rows 0 to 3 and
  // five offsets.
  const std::uint64_t rowCount = std::uint64_t{header.wordCount} + (v2 ? 1 : 0);
  const std::uint64_t rowsAt = cursor.position();
  std::uint64_t nextsAt = regionEnd(rowsAt, rowCount + 1, 4, size);
  // The codebook lies between the offsets and the next identifiers, so nextsAt moves past it. With
  // 3 words, 10 pairs and rowsAt 40, the offsets end at 60, nextsAt is 1084, valuesAt 1114, the
  // backoffs start at 1124 and end at 1132.
  if (v2) nextsAt = regionEnd(nextsAt, kCodebookEntries, 4, size);
  const std::uint64_t valuesAt = regionEnd(nextsAt, header.pairCount, v2 ? 3 : 4, size);
  std::int64_t backoffAt = -1;
  if (v2) {
    const std::uint64_t backoffs = regionEnd(valuesAt, header.pairCount, 1, size);
    // Called for its check alone: the last region must fit, but nothing needs its end. Bytes after
    // it are accepted.
    regionEnd(backoffs, rowCount, 2, size);
    backoffAt = static_cast<std::int64_t>(backoffs);
  } else {
    regionEnd(valuesAt, header.pairCount, 2, size);
  }

  if (v2) {
    blob.codebook.resize(kCodebookEntries);
    // Where the offsets end, which is what nextsAt held before it moved past the codebook.
    const std::uint8_t* at = data.base + rowsAt + 4 * (rowCount + 1);
    for (std::size_t i = 0; i < kCodebookEntries; ++i) {
      const float value = loadF32(at + 4 * i);
      if (!std::isfinite(value)) throw ParseError::nonFiniteValue();
      blob.codebook[i] = static_cast<double>(value);
    }
  }

  const std::uint8_t* rows = data.base + rowsAt;
  // The same rule parse() applies, read straight from the bytes without a copy. The region checks
  // above must have passed first, as these loads are unchecked.
  if (loadU32(rows) != 0 || loadU32(rows + 4 * rowCount) != header.pairCount) {
    throw ParseError::malformedRowOffsets();
  }
  for (std::uint64_t r = 1; r <= rowCount; ++r) {
    if (loadU32(rows + 4 * r) < loadU32(rows + 4 * (r - 1)))
      throw ParseError::malformedRowOffsets();
  }

  blob.rowCount = static_cast<std::int64_t>(rowCount);
  blob.rowsAt = static_cast<std::int64_t>(rowsAt);
  blob.nextsAt = static_cast<std::int64_t>(nextsAt);
  blob.valuesAt = static_cast<std::int64_t>(valuesAt);
  blob.backoffAt = backoffAt;
  // Moved last, because the loads above still read through data.base.
  blob.bytes = std::move(data);

  auto reader = std::make_shared<const MappedAssociation>(std::move(blob));
  WordAssociationModel model;
  // Taken before the move on the next line, which leaves the local pointer null. mapped_ owns
  // nothing: reader_ keeps the object alive, and copies of the model carry both.
  model.mapped_ = reader.get();
  model.reader_ = std::move(reader);
  model.formatVersion_ = header.version;
  model.wordCount_ = header.wordCount;
  model.tokenTotal_ = header.tokenTotal;
  return model;
}

std::int64_t WordAssociationModel::pairCount() const noexcept { return reader_->pairCount(); }

const WordAssociationModel::Blob* WordAssociationModel::blob() const noexcept {
  return mapped_ != nullptr ? &mapped_->blob() : nullptr;
}

std::optional<std::uint32_t> WordAssociationModel::wordID(std::string_view word) const {
  if (mapped_ != nullptr) return mapped_->wordID(word);
  return reader_->wordID(word);
}

double WordAssociationModel::pmi(std::uint32_t from, std::uint32_t to) const {
  // A pair that is absent and a pair stored as 0 look the same to the caller.
  return reader_->pair(from, to).value_or(0.0);
}

// The order counts: `a` selects the row and `b` the target within it.
double WordAssociationModel::pmi(std::string_view a, std::string_view b) const {
  const auto from = wordID(a);
  if (!from) return 0.0;
  const auto to = wordID(b);
  if (!to) return 0.0;
  return pmi(*from, *to);
}

double WordAssociationModel::transitionCeiling(std::uint32_t from) const {
  if (mapped_ != nullptr) return mapped_->transitionCeiling(from);
  return reader_->transitionCeiling(from);
}

double WordAssociationModel::transition(std::uint32_t from, std::uint32_t to) const {
  if (mapped_ != nullptr) return mapped_->transition(from, to);
  return reader_->transition(from, to);
}

double WordAssociationModel::startTransition(std::uint32_t to) const {
  if (formatVersion_ < 2) return 0.0;
  // The sentence start is the row just after the last word's, so its number equals the word count.
  if (mapped_ != nullptr) return mapped_->transition(static_cast<std::uint64_t>(wordCount_), to);
  return reader_->transition(static_cast<std::uint64_t>(wordCount_), to);
}

double WordAssociationModel::endTransition(std::uint32_t from) const {
  // Also turns away unknownWordID, which no word count exceeds, and the start row itself. With 3
  // words, identifiers 0 to 2 pass, 3 is the start row and 4 is the sentence end used as target
  // below.
  if (formatVersion_ < 2 || from >= static_cast<std::uint64_t>(wordCount_)) return 0.0;
  const auto sentenceEnd = static_cast<std::uint64_t>(wordCount_) + 1;
  if (mapped_ != nullptr) return mapped_->transition(from, sentenceEnd);
  return reader_->transition(from, sentenceEnd);
}

}  // namespace brevanto
