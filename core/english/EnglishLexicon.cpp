/*
 * Gives the word list one value type whose queries are forwarded to a shared, immutable reader.
 * Text goes through fromTsv into hash and sorted tables, while loadCompact first tries to index
 * the bytes in place and parses them only when scan declines. The choice is made once at load
 * time; afterwards copies share the reader, and callers need not know which form answers.
 */
#include "core/english/EnglishLexicon.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>
#include <vector>

#include "core/english/CompactEnglish.h"
#include "core/english/ParsedEnglish.h"
#include "core/lexicon/PackedKeys.h"
#include "platform/ResourceBundle.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"

namespace brevanto {

namespace {

// Caps the initial reservation only; a longer list still loads, with the maps growing as needed.
constexpr std::size_t reservedKeys = 20'000;

std::string malformedMessage(std::int64_t lineNumber) {
  return "english_words.tsv: malformed line " + std::to_string(lineNumber);
}

// Passes the text through unchanged or throws with the path. Loading from a file is strict here,
// whereas fromTsv alone would repair bad bytes.
std::string requireValidText(std::string text, const std::filesystem::path& path) {
  if (!platform::isValidUtf8(text)) throw platform::FileError(path, EILSEQ, "decode as UTF-8");
  return text;
}

}  // namespace

EnglishLexicon::LoadError::LoadError(Kind kind, std::int64_t lineNumber)
    : std::runtime_error(malformedMessage(lineNumber)), kind_(kind), lineNumber_(lineNumber) {}

// A Zipf value is the base-10 logarithm of occurrences per billion words, so subtracting 9 gives
// log10 of the probability and ln10 turns it into a natural logarithm. Zipf 6 gives ln10 * -3,
// about -6.91. NaN fails the comparison and takes the fixed branch.
double EnglishLexicon::logProbabilityOfZipf(double zipf) noexcept {
  return zipf > 0 ? ln10 * (zipf - 9) : ln10 * -6;
}

// Copies the shared empty instance, so default construction builds no tables. There is no
// recursion, as empty() uses the two-map constructor.
EnglishLexicon::EnglishLexicon() : EnglishLexicon(empty()) {}

EnglishLexicon::EnglishLexicon(std::shared_ptr<const EnglishReader> reader)
    : reader_(std::move(reader)) {}

EnglishLexicon::EnglishLexicon(Entries entries, ZipfMap zipf)
    : reader_(std::make_shared<const ParsedEnglish>(std::move(entries), std::move(zipf))) {}

EnglishLexicon EnglishLexicon::empty() {
  static const EnglishLexicon instance(Entries{}, ZipfMap{});
  return instance;
}

EnglishLexicon EnglishLexicon::fromTsv(std::string_view text) {
  // Declared outside the branch because text is redirected to view it and must stay valid for the
  // whole parse.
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
  // The bound is inclusive so that a last line without LF is read; after a closing LF this adds
  // one empty line, which is skipped.
  while (lineStart <= text.size()) {
    ++lineNumber;
    const std::size_t lf = text.find('\n', lineStart);
    const std::size_t lineEnd = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    // Advanced before any continue below, otherwise a skipped line would be read forever.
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
    // For a repeated key the later display form wins.
    const auto existing = entries.find(fields[0]);
    if (existing != entries.end()) {
      existing->second.assign(fields[1]);
    } else {
      entries.emplace(std::string(fields[0]), std::string(fields[1]));
    }
    // The fields after the fourth are ignored. A repeated key without a fourth field keeps its
    // earlier Zipf value: "a\tA\tn\t5" followed by "a\tB" leaves display form B with Zipf 5.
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

// Only an empty scan result leads to the parser. A LoadError from scan passes straight to the
// caller, so a malformed line met there is not retried as text.
EnglishLexicon EnglishLexicon::loadCompact(MappedBytes blob, const std::filesystem::path& path) {
  const std::string_view text(reinterpret_cast<const char*>(blob.base),
                              static_cast<std::size_t>(blob.count));
  // scan receives a copy of the handle, so blob remains available here and text can still be read
  // for the fallback.
  auto index = CompactEnglish::scan(blob);
  if (!index) return fromTsv(requireValidText(std::string(text), path));
  // The index is moved into shared storage, so its vectors are not duplicated.
  return EnglishLexicon(std::make_shared<const CompactEnglish>(std::move(*index)));
}

std::size_t EnglishLexicon::count() const noexcept { return reader_->count(); }

bool EnglishLexicon::isCompact() const noexcept { return reader_->isCompact(); }

std::optional<std::string_view> EnglishLexicon::canonical(std::string_view lowercased) const {
  return reader_->canonical(lowercased);
}

bool EnglishLexicon::contains(std::string_view lowercased) const {
  return reader_->contains(lowercased);
}

std::optional<double> EnglishLexicon::logProbability(std::string_view lowercased) const {
  return reader_->logProbability(lowercased);
}

std::optional<EnglishEdge> EnglishLexicon::edge(std::string_view lowercased) const {
  return reader_->edge(lowercased);
}

std::optional<EnglishEdge> EnglishLexicon::edge(std::span<const std::uint8_t> bytes,
                                                std::size_t start, std::size_t end) const noexcept {
  return reader_->edge(bytes, start, end);
}

// Offsets are byte positions in the string, not characters; the text is only viewed as unsigned
// bytes.
std::optional<EnglishEdge> EnglishLexicon::edge(std::string_view bytes, std::size_t start,
                                                std::size_t end) const noexcept {
  return reader_->edge(asBytes(bytes), start, end);
}

bool EnglishLexicon::hasWord(std::string_view prefix) const noexcept {
  return reader_->hasWord(prefix);
}

}  // namespace brevanto
