#include "core/lexicon/LexiconStore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/lexicon/HashIndex.h"
#include "core/lexicon/MappedLexicon.h"
#include "core/lexicon/ParsedLexicon.h"
#include "core/lexicon/StableHash.h"
#include "core/scheme/SchemeDefinition.h"
#include "platform/ResourceBundle.h"
#include "platform/Text.h"

namespace brevanto {
namespace {

// A posting's share of the total occurrence count: e^logFreq − 1, rounded
// half away from zero.
double occurrences(float logFreq) {
  return std::round(std::exp(static_cast<double>(logFreq)) - 1.0);
}

// ln(total), or 0 when the total is not positive. A total that overflows
// the double range would make every score infinite, so the file is refused.
double logOfTotal(double total) {
  if (!std::isfinite(total)) throw LexiconBlobFormat::ParseError::nonFiniteValue();
  return total > 0.0 ? std::log(total) : 0.0;
}

// The occurrence total of the records `kept` marks (every record when it is
// empty), summed in file order so both forms add the same numbers in the same
// order and never depend on a table's iteration order.
double keptOccurrences(std::span<const std::uint8_t> bytes, std::uint32_t keyCount,
                       const std::vector<bool>& kept) {
  double total = 0.0;
  std::uint32_t record = 0;
  bool counting = true;
  LexiconBlobFormat::forEachRecord(
      bytes, keyCount,
      [&](std::span<const std::uint8_t>, std::uint64_t, std::uint16_t) {
        counting = kept.empty() || kept[record];
        ++record;
      },
      [&](std::span<const std::uint8_t>, float logFreq) {
        if (counting) total += occurrences(logFreq);
      });
  return total;
}

// Which records a parsed table keeps: only the last record of a repeated key.
std::vector<bool> lastRecordOfEachKey(std::span<const std::uint8_t> bytes,
                                      std::uint32_t keyCount) {
  StringMap<std::uint32_t> lastRecord;
  std::uint32_t record = 0;
  LexiconBlobFormat::forEachRecord(
      bytes, keyCount,
      [&](std::span<const std::uint8_t> key, std::uint64_t, std::uint16_t) {
        lastRecord.insert_or_assign(platform::decodeUtf8Lossy(key), record++);
      },
      [](std::span<const std::uint8_t>, float) {});
  std::vector<bool> kept(keyCount, false);
  for (const auto& entry : lastRecord) kept[entry.second] = true;
  return kept;
}

// Key bytes as the parsed table keys them: invalid UTF-8 repaired.
std::string_view repairedKey(std::span<const std::uint8_t> key, std::string& scratch) {
  const std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
  if (platform::isValidUtf8(text)) return text;
  scratch = platform::decodeUtf8Lossy(key);
  return scratch;
}

// Characters of a key; keys are plain ASCII letters in practice, which skip
// the grapheme segmentation (CR LF is one character, so '\r' takes the slow way).
std::size_t characterCount(const std::string& key) {
  const bool plainAscii = std::all_of(key.begin(), key.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && b != '\r';
  });
  return plainAscii ? key.size() : platform::graphemeCount(key);
}

}  // namespace

LexiconStore::LexiconStore(const platform::SharedBytes& data, const SchemeDefinition& scheme)
    : LexiconStore(data.span(), scheme) {}

LexiconStore::LexiconStore(std::span<const std::uint8_t> data, const SchemeDefinition& scheme) {
  LexiconBlobFormat::Table parsed = LexiconBlobFormat::parse(data, scheme.schemeId());
  // The bytes passed the parser, so this second walk cannot fail.
  const std::uint32_t records = LexiconBlobFormat::parseHeader(data, scheme.schemeId()).keyCount;
  logTotalCount_ = logOfTotal(keptOccurrences(
      data, records,
      parsed.size() < records ? lastRecordOfEachKey(data, records) : std::vector<bool>()));
  StringMap<PostingList> table;
  table.reserve(parsed.size());
  std::size_t longest = 0;
  while (!parsed.empty()) {
    auto node = parsed.extract(parsed.begin());
    longest = std::max(longest, characterCount(node.key()));
    table.emplace(std::move(node.key()), PostingList(std::move(node.mapped())));
  }
  keyCount_ = static_cast<std::int64_t>(table.size());
  reader_ = std::make_unique<const ParsedLexicon>(std::move(table));
  maxSyllables_ = static_cast<std::int64_t>(longest / 2);
}

LexiconStore::LexiconStore(MappedBytes mapped, const SchemeDefinition& scheme) {
  const std::span<const std::uint8_t> bytes = mapped.data();
  const LexiconBlobFormat::Header header = LexiconBlobFormat::parseHeader(bytes, scheme.schemeId());
  const std::uint64_t body = bytes.size() - LexiconBlobFormat::headerSize;
  const auto room = static_cast<std::size_t>(
      std::min<std::uint64_t>(header.keyCount, body / LexiconBlobFormat::minKeyRecordSize));
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> offsets;
  hashes.reserve(room);
  offsets.reserve(room);
  double total = 0.0;
  std::size_t longest = 0;
  std::string scratch;
  LexiconBlobFormat::forEachRecord(
      bytes, header.keyCount,
      [&](std::span<const std::uint8_t> key, std::uint64_t countOffset, std::uint16_t) {
        // Records are addressed by 32-bit offsets; a file reaching past that
        // cannot be used in place.
        if (countOffset > std::numeric_limits<std::uint32_t>::max()) {
          throw LexiconBlobFormat::ParseError::truncated();
        }
        // Keyed exactly as the parsed table keys them.
        const std::string_view text = repairedKey(key, scratch);
        hashes.push_back(StableHash::fnv1a(text));
        offsets.push_back(static_cast<std::uint32_t>(countOffset));
        // Bytes, not characters: no segmentation at load, and an upper bound
        // of the parsed form's figure.
        longest = std::max(longest, key.size());
      },
      [&](std::span<const std::uint8_t>, float logFreq) { total += occurrences(logFreq); });
  HashIndex index(std::move(hashes), std::move(offsets));

  // A repeated key answers its last record (the index's first entry of that
  // hash); the earlier records count neither as keys nor in the total.
  const std::vector<std::uint64_t>& sorted = index.hashes();
  std::vector<std::uint32_t> keptOffsets;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || sorted[i] != sorted[i - 1]) keptOffsets.push_back(index.values()[i]);
  }
  if (keptOffsets.size() < sorted.size()) {
    std::sort(keptOffsets.begin(), keptOffsets.end());
    std::vector<bool> kept(header.keyCount, false);
    std::uint32_t record = 0;
    LexiconBlobFormat::forEachRecord(
        bytes, header.keyCount,
        [&](std::span<const std::uint8_t>, std::uint64_t countOffset, std::uint16_t) {
          kept[record++] = std::binary_search(keptOffsets.begin(), keptOffsets.end(),
                                              static_cast<std::uint32_t>(countOffset));
        },
        [](std::span<const std::uint8_t>, float) {});
    total = keptOccurrences(bytes, header.keyCount, kept);
  }
  reader_ = std::make_unique<const MappedLexicon>(std::move(mapped), std::move(index));
  mapped_ = true;
  keyCount_ = static_cast<std::int64_t>(keptOffsets.size());
  maxSyllables_ = static_cast<std::int64_t>(longest / 2);
  logTotalCount_ = logOfTotal(total);
}

platform::SharedBytes LexiconStore::bundledData() {
  return platform::SharedBytes::readFile(
      platform::ResourceBundle::core().require("lexicon", "bin"));
}

std::shared_ptr<const LexiconStore> LexiconStore::loadBundled(const SchemeDefinition& scheme) {
  return std::make_shared<const LexiconStore>(bundledData(), scheme);
}

std::shared_ptr<const LexiconStore> LexiconStore::loadBundledCompact(
    const SchemeDefinition& scheme) {
  const auto path = platform::ResourceBundle::core().require("lexicon", "bin");
  return std::make_shared<const LexiconStore>(MappedBytes(platform::SharedBytes::mapFile(path)),
                                              scheme);
}

LexiconStore::~LexiconStore() = default;

PostingList LexiconStore::postings(std::string_view key) const { return reader_->postings(key); }

}  // namespace brevanto
