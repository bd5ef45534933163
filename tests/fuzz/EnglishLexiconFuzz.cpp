// english_words.tsv parsed as text and answered in place: both refuse a
// malformed line alike, and where the file's keys allow the in-place form
// both answer every key and prefix alike.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/english/EnglishLexicon.h"
#include "core/lexicon/MappedBytes.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace brevanto;

namespace {

// First fields of every line, as written.
std::vector<std::string> keysOf(std::string_view text) {
  std::vector<std::string> keys = {"", "a"};
  std::size_t at = 0;
  while (at < text.size() && keys.size() < 256) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    keys.emplace_back(line.substr(0, line.find('\t')));
    at = end + 1;
  }
  return keys;
}

// The first line whose key or display form is longer than the in-place
// form's 255-byte fields, which that form refuses as malformed while the text
// parser takes it; nothing when a line that both refuse comes first. Lines
// are counted and skipped as both forms count and skip them.
std::optional<std::int64_t> firstOverlongLine(std::string_view text) {
  std::int64_t lineNumber = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    ++lineNumber;
    const std::size_t lf = text.find('\n', at);
    const std::size_t lineEnd = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(at, lineEnd - at);
    at = lineEnd + 1;
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t firstTab = line.find('\t');
    if (firstTab == std::string_view::npos) return std::nullopt;
    const std::size_t secondTab = line.find('\t', firstTab + 1);
    const std::size_t displayLength =
        (secondTab == std::string_view::npos ? line.size() : secondTab) - firstTab - 1;
    if (firstTab == 0 || displayLength == 0) return std::nullopt;
    if (firstTab > 255 || displayLength > 255) return lineNumber;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::textOf(std::span<const std::uint8_t>(data, size));
  std::optional<EnglishLexicon::LoadError> parsedError;
  std::optional<EnglishLexicon::LoadError> compactError;
  std::optional<EnglishLexicon> parsed;
  std::optional<EnglishLexicon> compact;
  try {
    parsed = EnglishLexicon::fromTsv(text);
  } catch (const EnglishLexicon::LoadError& error) {
    parsedError = error;
  }
  try {
    compact = EnglishLexicon::loadCompact(
        MappedBytes(platform::SharedBytes::copyOf(std::span<const std::uint8_t>(data, size))));
  } catch (const EnglishLexicon::LoadError& error) {
    compactError = error;
  } catch (const platform::FileError& error) {
    // Keys out of order send the in-place form to the text parser, which
    // refuses a file that is not valid UTF-8 (the text form repairs it).
    fuzz::require(error.errorNumber() == EILSEQ && !platform::isValidUtf8(text),
                  "only invalid UTF-8 is refused as a file");
    return 0;
  }
  if (const auto overlong = firstOverlongLine(text);
      overlong && compactError == EnglishLexicon::LoadError::malformedLine(*overlong)) {
    fuzz::require(!parsedError || parsedError->lineNumber() >= *overlong,
                  "the text parser refuses no earlier line");
    return 0;
  }
  fuzz::require(parsedError == compactError, "both forms refuse alike");
  if (!parsed) return 0;

  for (const std::string& key : keysOf(text)) {
    fuzz::require(parsed->contains(key) == compact->contains(key), "membership agrees");
    fuzz::require(parsed->canonical(key) == compact->canonical(key), "display forms agree");
    fuzz::require(parsed->edge(key) == compact->edge(key), "edges agree");
    fuzz::require(parsed->edge(key, 0, key.size()) == compact->edge(key, 0, key.size()),
                  "in-place edges agree");
    for (std::size_t cut = 0; cut <= key.size() && cut < 8; ++cut) {
      const std::string_view prefix = std::string_view(key).substr(0, cut);
      fuzz::require(parsed->hasWord(prefix) == compact->hasWord(prefix), "prefixes agree");
    }
  }
  fuzz::require(parsed->count() == compact->count() || !compact->isCompact(), "counts agree");
  return 0;
}
