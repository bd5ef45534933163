/*
 * Answers word lookups straight from the bytes of a tab-separated list. One pass in scan records
 * the offset, length and Zipf value of each kept line in parallel vectors, so one index names the
 * same entry in all of them. Key and prefix lookups go through lowerBound, which relies on scan
 * having accepted only strictly ascending keys, and the index found then leads to a display form
 * or a probability. Returned views point into the blob or the repaired strings, so that storage
 * must outlive them.
 */
#include "core/english/CompactEnglish.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/lexicon/PackedKeys.h"
#include "platform/Text.h"

namespace brevanto {

namespace {

// The largest length that fits keyLen_ and canonLen_, which hold one byte per entry; scan refuses
// longer fields before it narrows them.
constexpr std::size_t maxFieldLength = 255;
// Smallest kept line: one-byte key, tab, one-byte display form, LF.
constexpr std::size_t minLineSize = 4;

std::string_view viewOf(const std::uint8_t* p, std::size_t n) {
  return {reinterpret_cast<const char*>(p), n};
}

}  // namespace

std::optional<CompactEnglish> CompactEnglish::scan(MappedBytes blob) {
  const std::size_t size = static_cast<std::size_t>(blob.count);
  // Past this check each offset fits the 32-bit vectors, so the narrowing casts below lose
  // nothing.
  if (size > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  CompactEnglish index;
  index.blob_ = std::move(blob);
  const std::uint8_t* const base = index.blob_.base;
  // Counting first costs an extra pass but lets the five vectors be sized once. The added one
  // covers a last line without LF.
  const std::size_t lineFeeds =
      size == 0 ? 0 : static_cast<std::size_t>(std::count(base, base + size, '\n'));
  // Never more entries than the bytes can hold.
  const std::size_t reserve = std::min(lineFeeds + 1, (size + 1) / minLineSize + 1);
  index.keyAt_.reserve(reserve);
  index.keyLen_.reserve(reserve);
  index.canonAt_.reserve(reserve);
  index.canonLen_.reserve(reserve);
  index.zipf_.reserve(reserve);

  std::int64_t lineNumber = 0;
  std::size_t lineStart = 0;
  // Running up to and including size handles a last line without LF. After a closing LF it gives
  // one empty line, which is skipped: "a\tA\n" visits starts 0 and 4, then stops at 5.
  while (lineStart <= size) {
    ++lineNumber;
    const void* lf =
        size == lineStart ? nullptr : std::memchr(base + lineStart, '\n', size - lineStart);
    const std::size_t lineEnd =
        lf != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - base)
                      : size;
    const std::size_t next = lineEnd + 1;
    // A CR directly before the LF belongs to the line end, not to the data.
    std::size_t end = lineEnd;
    if (lf != nullptr && end > lineStart && base[end - 1] == '\r') --end;

    if (end == lineStart || base[lineStart] == '#') {
      lineStart = next;
      continue;
    }

    // Up to four fields; the fourth runs to the next tab or the line's end.
    std::size_t fieldStart[4] = {};
    std::size_t fieldEnd[4] = {};
    int fields = 0;
    std::size_t pos = lineStart;
    while (fields < 4) {
      // A tab at the very end leaves pos equal to end; the search over zero bytes finds nothing
      // and the field is recorded as empty.
      const void* tab = std::memchr(base + pos, '\t', end - pos);
      const std::size_t stop =
          tab != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(tab) - base)
                         : end;
      fieldStart[fields] = pos;
      fieldEnd[fields] = stop;
      ++fields;
      if (tab == nullptr) break;
      pos = stop + 1;
    }

    const auto malformed = [&] { return EnglishLexicon::LoadError::malformedLine(lineNumber); };
    if (fields < 2) throw malformed();
    const std::size_t keyLength = fieldEnd[0] - fieldStart[0];
    const std::size_t displayLength = fieldEnd[1] - fieldStart[1];
    if (keyLength == 0 || displayLength == 0) throw malformed();
    if (keyLength > maxFieldLength || displayLength > maxFieldLength) throw malformed();

    // NaN can mark a missing value without ambiguity because a parsed value that is not finite is
    // refused below.
    double zipf = std::numeric_limits<double>::quiet_NaN();
    if (fields == 4) {
      const auto parsed =
          platform::parseDouble(viewOf(base + fieldStart[3], fieldEnd[3] - fieldStart[3]));
      if (!parsed || !std::isfinite(*parsed)) throw malformed();
      zipf = *parsed;
    }

    // The text parser keys a line by its repaired text; raw bytes in place
    // would answer other queries, so such a file is left to the parser.
    if (!platform::isValidUtf8(viewOf(base + fieldStart[0], keyLength))) return std::nullopt;
    // Binary search needs strict order. An equal key is turned away too, since the text parser
    // lets a later line replace an earlier one, which entries in place cannot do.
    if (!index.keyAt_.empty()) {
      const std::size_t last = index.keyAt_.size() - 1;
      if (compareBytes({base + fieldStart[0], keyLength}, index.keyBytes(last)) <= 0) {
        return std::nullopt;
      }
    }

    const auto entry = static_cast<std::uint32_t>(index.keyAt_.size());
    index.keyAt_.push_back(static_cast<std::uint32_t>(fieldStart[0]));
    index.keyLen_.push_back(static_cast<std::uint8_t>(keyLength));
    index.canonAt_.push_back(static_cast<std::uint32_t>(fieldStart[1]));
    index.canonLen_.push_back(static_cast<std::uint8_t>(displayLength));
    index.zipf_.push_back(zipf);
    const std::string_view display = viewOf(base + fieldStart[1], displayLength);
    // Only the display form may be repaired, as it plays no part in the ordering. Entries arrive
    // in rising order, so repairedAt_ stays sorted for displayOf.
    if (!platform::isValidUtf8(display)) {
      index.repairedAt_.push_back(entry);
      index.repaired_.push_back(platform::decodeUtf8Lossy(display));
    }
    lineStart = next;
  }
  return index;
}

// First index whose key is not below the query, or count() when all keys are below it. With keys
// a, c, e and query d, the middle c moves lo to 2, then e moves hi to 2, and 2 is returned.
std::size_t CompactEnglish::lowerBound(std::span<const std::uint8_t> query) const noexcept {
  std::size_t lo = 0;
  std::size_t hi = keyAt_.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (compareBytes(keyBytes(mid), query) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::optional<std::size_t> CompactEnglish::find(std::string_view key) const noexcept {
  return find(asBytes(key), 0, key.size());
}

// The bounds are tested before the subtraction so that end - start cannot wrap. An empty range is
// accepted but matches nothing, because scan keeps no empty key.
std::optional<std::size_t> CompactEnglish::find(std::span<const std::uint8_t> bytes,
                                                std::size_t start, std::size_t end) const noexcept {
  if (start > end || end > bytes.size()) return std::nullopt;
  const auto query = bytes.subspan(start, end - start);
  const std::size_t at = lowerBound(query);
  if (at < keyAt_.size() && compareBytes(keyBytes(at), query) == 0) return at;
  return std::nullopt;
}

// The index must be below count(). The few repaired forms are looked for first, since the raw
// bytes of those entries are not valid UTF-8; the others are viewed in place.
std::string_view CompactEnglish::displayOf(std::size_t index) const noexcept {
  if (!repairedAt_.empty()) {
    const auto it = std::lower_bound(repairedAt_.begin(), repairedAt_.end(), index);
    if (it != repairedAt_.end() && *it == index) {
      return repaired_[static_cast<std::size_t>(it - repairedAt_.begin())];
    }
  }
  return viewOf(blob_.base + canonAt_[index], canonLen_[index]);
}

std::optional<std::string_view> CompactEnglish::canonical(
    std::string_view lowercased) const noexcept {
  const auto at = find(lowercased);
  if (!at) return std::nullopt;
  return displayOf(*at);
}

// Takes the optional result of find directly, so a miss and a listed word without a Zipf value
// both end as nothing. Such a word is still found by contains and canonical.
std::optional<EnglishEdge> CompactEnglish::edgeAt(std::optional<std::size_t> index) const noexcept {
  if (!index || std::isnan(zipf_[*index])) return std::nullopt;
  return EnglishEdge{displayOf(*index), EnglishLexicon::logProbabilityOfZipf(zipf_[*index])};
}

std::optional<double> CompactEnglish::logProbability(std::string_view lowercased) const noexcept {
  const auto found = edgeAt(find(lowercased));
  if (!found) return std::nullopt;
  return found->logProbability;
}

std::optional<EnglishEdge> CompactEnglish::edge(std::string_view lowercased) const noexcept {
  return edgeAt(find(lowercased));
}

std::optional<EnglishEdge> CompactEnglish::edge(std::span<const std::uint8_t> bytes,
                                                std::size_t start, std::size_t end) const noexcept {
  return edgeAt(find(bytes, start, end));
}

// Keys sharing a prefix lie next to each other, starting at the prefix's lower bound, so testing
// one key is enough. With "heap" and "hello" listed, "hel" lands on "hello" and matches. The size
// test keeps memcmp inside the key.
bool CompactEnglish::hasWord(std::string_view prefix) const noexcept {
  if (prefix.empty()) return !keyAt_.empty();
  const auto p = asBytes(prefix);
  const std::size_t at = lowerBound(p);
  if (at >= keyAt_.size()) return false;
  const auto key = keyBytes(at);
  return key.size() >= p.size() && std::memcmp(key.data(), p.data(), p.size()) == 0;
}

}  // namespace brevanto
