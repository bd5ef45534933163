// lexicon.bin in both storage forms: either both refuse the bytes with the
// same error or both load and answer every key of the file alike.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/lexicon/LexiconBlobFormat.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/MappedBytes.h"
#include "core/scheme/FlypyScheme.h"
#include "platform/SharedBytes.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace brevanto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const SchemeDefinition& scheme = FlypyScheme::flypy();
  std::optional<LexiconBlobFormat::ParseError> parsedError;
  std::optional<LexiconBlobFormat::ParseError> mappedError;
  std::optional<LexiconStore> parsed;
  std::optional<LexiconStore> mapped;
  // Each form loads in its own try block, so a refusal by the first does not keep the second from
  // being asked.
  try {
    parsed.emplace(bytes, scheme);
  } catch (const LexiconBlobFormat::ParseError& error) {
    parsedError = error;
  }
  try {
    mapped.emplace(MappedBytes(platform::SharedBytes::copyOf(bytes)), scheme);
  } catch (const LexiconBlobFormat::ParseError& error) {
    mappedError = error;
  }
  // Two empty errors compare equal, so from here on either both stores are loaded or neither is,
  // and testing parsed alone is enough before using mapped.
  fuzz::require(parsedError == mappedError, "both forms refuse alike");
  if (!parsed) return 0;

  fuzz::require(parsed->keyCount() == mapped->keyCount(), "key counts agree");
  fuzz::require(parsed->logTotalCount() == mapped->logTotalCount(), "totals agree");
  // The mapped form may answer with a looser upper bound than the parsed one, but never a smaller
  // value.
  fuzz::require(mapped->maxSyllables() >= parsed->maxSyllables(), "mapped bound holds");
  // Three fixed probes come before the file's keys, so a file without records is still queried.
  // The last is U+FFFD, the character that replaces invalid UTF-8.
  std::vector<std::string> keys = {"", "ni", "\xEF\xBF\xBD"};
  // This walk has no try around it and relies on the bytes having loaded above. Keys are taken as
  // raw bytes, even when they are not valid UTF-8.
  LexiconBlobFormat::forEachRecord(
      bytes, LexiconBlobFormat::parseHeader(bytes, scheme.schemeId()).keyCount,
      [&](std::span<const std::uint8_t> key, std::uint64_t, std::uint16_t) {
        keys.emplace_back(fuzz::textOf(key));
      },
      [](std::span<const std::uint8_t>, float) {});
  for (const std::string& key : keys) {
    fuzz::require(parsed->postings(key) == mapped->postings(key), "postings agree");
  }
  return 0;
}
