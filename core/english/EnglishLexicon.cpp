#include "core/english/EnglishLexicon.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "core/english/CompactEnglish.h"
#include "core/lexicon/PackedKeys.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"

namespace brevanto {

namespace {

constexpr std::size_t reservedKeys = 20'000;

std::string malformedMessage(std::int64_t lineNumber) {
  return "english_words.tsv: malformed line " + std::to_string(lineNumber);
}

bool bytesLess(std::string_view a, std::string_view b) {
  return compareBytes(asBytes(a), asBytes(b)) < 0;
}

// Lower bound of `query` among the keys of `keys`.
std::size_t lowerBound(const PackedKeys& keys, std::span<const std::uint8_t> query) noexcept {
  std::size_t lo = 0;
  std::size_t hi = keys.count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (compareBytes(keys.key(mid), query) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

std::string requireValidText(std::string text, const std::filesystem::path& path) {
  if (!platform::isValidUtf8(text)) throw platform::FileError(path, EILSEQ, "decode as UTF-8");
  return text;
}

}  // namespace

EnglishLexicon::LoadError::LoadError(Kind kind, std::int64_t lineNumber)
    : std::runtime_error(malformedMessage(lineNumber)), kind_(kind), lineNumber_(lineNumber) {}

struct EnglishLexicon::Storage {
  Entries canonicalByKey;
  ZipfMap zipfByKey;
  PackedKeys sortedKeys;
  std::vector<std::string> sortedCanonical;
  std::vector<double> sortedLogProbability;
  PackedKeys allKeysSorted;
  std::optional<CompactEnglish> compact;
};

double EnglishLexicon::logProbabilityOfZipf(double zipf) noexcept {
  return zipf > 0 ? ln10 * (zipf - 9) : ln10 * -6;
}

EnglishLexicon::EnglishLexicon() : EnglishLexicon(empty()) {}

EnglishLexicon::EnglishLexicon(std::shared_ptr<const Storage> storage)
    : storage_(std::move(storage)) {}

EnglishLexicon::EnglishLexicon(Entries entries, ZipfMap zipf) {
  auto storage = std::make_shared<Storage>();

  struct Row {
    std::string_view key;
    std::string_view canonical;
    double logProb;
  };
  std::vector<Row> rows;
  rows.reserve(std::min(zipf.size(), entries.size()));
  for (const auto& [key, value] : zipf) {
    const auto display = entries.find(key);
    if (display == entries.end()) continue;
    rows.push_back({key, display->second, logProbabilityOfZipf(value)});
  }
  // Keys are unique, so byte order alone makes the order total.
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return bytesLess(a.key, b.key); });

  std::vector<std::string_view> keys;
  keys.reserve(rows.size());
  storage->sortedCanonical.reserve(rows.size());
  storage->sortedLogProbability.reserve(rows.size());
  for (const Row& row : rows) {
    keys.push_back(row.key);
    storage->sortedCanonical.emplace_back(row.canonical);
    storage->sortedLogProbability.push_back(row.logProb);
  }
  storage->sortedKeys = PackedKeys(keys);

  keys.clear();
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end(), bytesLess);
  storage->allKeysSorted = PackedKeys(keys);

  storage->canonicalByKey = std::move(entries);
  storage->zipfByKey = std::move(zipf);
  storage_ = std::move(storage);
}

EnglishLexicon EnglishLexicon::empty() {
  static const EnglishLexicon instance(Entries{}, ZipfMap{});
  return instance;
}

EnglishLexicon EnglishLexicon::fromTsv(std::string_view text) {
  std::string repaired;
  if (!platform::isValidUtf8(text)) {
    repaired = platform::decodeUtf8Lossy(text);
    text = repaired;
  }

  Entries entries;
  ZipfMap zipf;
  // No more keys than lines: a short text does not pay for the full list.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  entries.reserve(std::min(reservedKeys, lines));
  zipf.reserve(std::min(reservedKeys, lines));

  std::int64_t lineNumber = 0;
  std::size_t lineStart = 0;
  std::vector<std::string_view> fields;
  while (lineStart <= text.size()) {
    ++lineNumber;
    const std::size_t lf = text.find('\n', lineStart);
    const std::size_t lineEnd = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    // A CR directly before the LF belongs to the line end, not to the data.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty() || line.front() == '#') continue;

    fields.clear();
    std::size_t fieldStart = 0;
    while (true) {
      const std::size_t tab = line.find('\t', fieldStart);
      if (tab == std::string_view::npos) {
        fields.push_back(line.substr(fieldStart));
        break;
      }
      fields.push_back(line.substr(fieldStart, tab - fieldStart));
      fieldStart = tab + 1;
    }

    if (fields.size() < 2 || fields[0].empty() || fields[1].empty()) {
      throw LoadError::malformedLine(lineNumber);
    }
    const auto existing = entries.find(fields[0]);
    if (existing != entries.end()) {
      existing->second.assign(fields[1]);
    } else {
      entries.emplace(std::string(fields[0]), std::string(fields[1]));
    }
    if (fields.size() >= 4) {
      const auto value = platform::parseDouble(fields[3]);
      if (!value || !std::isfinite(*value)) throw LoadError::malformedLine(lineNumber);
      const auto at = zipf.find(fields[0]);
      if (at != zipf.end()) {
        at->second = *value;
      } else {
        zipf.emplace(std::string(fields[0]), *value);
      }
    }
  }
  return EnglishLexicon(std::move(entries), std::move(zipf));
}

std::string EnglishLexicon::bundledText() {
  const auto path = platform::ResourceBundle::core().require(resourceName, resourceExtension);
  return requireValidText(platform::readTextFile(path), path);
}

EnglishLexicon EnglishLexicon::loadBundled() { return fromTsv(bundledText()); }

EnglishLexicon EnglishLexicon::loadBundledCompact() {
  const auto path = platform::ResourceBundle::core().require(resourceName, resourceExtension);
  return loadCompact(MappedBytes(platform::SharedBytes::mapFile(path)), path);
}

EnglishLexicon EnglishLexicon::loadCompact(MappedBytes blob, const std::filesystem::path& path) {
  const std::string_view text(reinterpret_cast<const char*>(blob.base),
                              static_cast<std::size_t>(blob.count));
  auto index = CompactEnglish::scan(blob);
  if (!index) return fromTsv(requireValidText(std::string(text), path));
  auto storage = std::make_shared<Storage>();
  storage->compact = std::move(index);
  return EnglishLexicon(std::shared_ptr<const Storage>(std::move(storage)));
}

std::size_t EnglishLexicon::count() const noexcept {
  if (storage_->compact) return storage_->compact->count();
  return storage_->canonicalByKey.size();
}

bool EnglishLexicon::isCompact() const noexcept { return storage_->compact.has_value(); }

std::optional<std::string_view> EnglishLexicon::canonical(std::string_view lowercased) const {
  if (storage_->compact) return storage_->compact->canonical(lowercased);
  const auto it = storage_->canonicalByKey.find(lowercased);
  if (it == storage_->canonicalByKey.end()) return std::nullopt;
  return std::string_view(it->second);
}

bool EnglishLexicon::contains(std::string_view lowercased) const {
  if (storage_->compact) return storage_->compact->contains(lowercased);
  return storage_->canonicalByKey.find(lowercased) != storage_->canonicalByKey.end();
}

std::optional<double> EnglishLexicon::logProbability(std::string_view lowercased) const {
  if (storage_->compact) return storage_->compact->logProbability(lowercased);
  const auto it = storage_->zipfByKey.find(lowercased);
  if (it == storage_->zipfByKey.end()) return std::nullopt;
  return logProbabilityOfZipf(it->second);
}

std::optional<EnglishEdge> EnglishLexicon::edge(std::string_view lowercased) const {
  if (storage_->compact) return storage_->compact->edge(lowercased);
  const auto display = storage_->canonicalByKey.find(lowercased);
  if (display == storage_->canonicalByKey.end()) return std::nullopt;
  const auto z = storage_->zipfByKey.find(lowercased);
  if (z == storage_->zipfByKey.end()) return std::nullopt;
  return EnglishEdge{display->second, logProbabilityOfZipf(z->second)};
}

std::optional<EnglishEdge> EnglishLexicon::edge(std::span<const std::uint8_t> bytes,
                                                std::size_t start, std::size_t end) const noexcept {
  if (storage_->compact) return storage_->compact->edge(bytes, start, end);
  if (start > end || end > bytes.size()) return std::nullopt;
  const auto query = bytes.subspan(start, end - start);
  const PackedKeys& keys = storage_->sortedKeys;
  std::size_t lo = 0;
  std::size_t hi = keys.count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const int order = compareBytes(keys.key(mid), query);
    if (order == 0) {
      return EnglishEdge{storage_->sortedCanonical[mid], storage_->sortedLogProbability[mid]};
    }
    if (order < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return std::nullopt;
}

std::optional<EnglishEdge> EnglishLexicon::edge(std::string_view bytes, std::size_t start,
                                                std::size_t end) const noexcept {
  return edge(asBytes(bytes), start, end);
}

bool EnglishLexicon::hasWord(std::string_view prefix) const noexcept {
  if (storage_->compact) return storage_->compact->hasWord(prefix);
  const PackedKeys& keys = storage_->allKeysSorted;
  if (prefix.empty()) return keys.count() > 0;
  const auto p = asBytes(prefix);
  const std::size_t at = lowerBound(keys, p);
  if (at >= keys.count()) return false;
  const auto key = keys.key(at);
  return key.size() >= p.size() && std::memcmp(key.data(), p.data(), p.size()) == 0;
}

}  // namespace brevanto
