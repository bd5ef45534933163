/*
 * Reads the shipped files back through the engine's own loaders and throws DataError at the first
 * broken rule, collecting counts on the way. Files that have two loaded forms are opened in both,
 * and the forms must give the same answers. Data flows from one check to the next: the readings
 * index is needed to test the lexicon, and the lexicon's word set is needed to test the
 * association model. The statistics struct is filled along this path and handed to printStats at
 * the end.
 */
#include "tools/datagen/ShippedDataVerifier.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/english/EnglishLexicon.h"
#include "core/lexicon/LexiconBlobFormat.h"
#include "core/lexicon/LexiconStore.h"
#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/PinyinReadingIndex.h"
#include "core/lexicon/WordAssociationModel.h"
#include "core/lexicon/WordAssociationModelInternals.h"
#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"
#include "tools/datagen/ShippedDataBuilder.h"

namespace brevanto::datagen {

namespace {

namespace fs = std::filesystem;

// The message is built before the call even when the condition holds, so building it must be valid
// in both cases.
void require(bool condition, const std::string& what) {
  if (!condition) throw DataError(what);
}

// Every key's postings agree between the parsed and the mapped store, run
// from the highest log frequency down, and read back as the key's syllables.
std::unordered_set<std::string> verifyLexicon(const fs::path& file,
                                              const PinyinReadingIndex& readings,
                                              ShippedDataStats& stats) {
  const SchemeDefinition& scheme = FlypyScheme::flypy();
  const ShuangpinDecoder decoder(scheme);
  // One buffer feeds the parsed store and the raw table, while the mapped store opens the file
  // again through its own mapping.
  const platform::SharedBytes owned = platform::SharedBytes::readFile(file);
  const LexiconStore parsed(owned, scheme);
  const LexiconStore mapped(MappedBytes(platform::SharedBytes::mapFile(file)), scheme);
  // The raw table is the reference: its keys drive the loop below, and both stores are asked for
  // each of them.
  const LexiconBlobFormat::Table table = LexiconBlobFormat::parse(owned.span(), scheme.schemeId());
  // The loop only asks for keys of the table, so it could not notice a store that holds more. The
  // equal counts cover that.
  require(parsed.keyCount() == static_cast<std::int64_t>(table.size()) &&
              mapped.keyCount() == parsed.keyCount(),
          "lexicon: key counts differ between the forms");
  require(parsed.logTotalCount() == mapped.logTotalCount(),
          "lexicon: logTotalCount differs between the forms");

  std::unordered_set<std::string> words;
  std::set<std::string> charactersWithoutReadings;
  for (const auto& [key, postings] : table) {
    require(!postings.empty(), "lexicon: key " + key + " has no postings");
    // Whole lists are compared, so a different order of the same postings also fails.
    require(parsed.postings(key) == postings && mapped.postings(key) == postings,
            "lexicon: the forms disagree on key " + key);
    const DecodeResult decoded = decoder.decode(key);
    require(!decoded.incompleteTail &&
                std::all_of(decoded.syllables.begin(), decoded.syllables.end(),
                            [](const Syllable& s) { return s.pinyin.has_value(); }),
            "lexicon: key " + key + " does not decode to whole syllables");
    for (std::size_t i = 0; i < postings.size(); ++i) {
      const LexiconPosting& posting = postings[i];
      require(std::isfinite(posting.logFreq) && posting.logFreq >= 0.0f,
              "lexicon: bad logFreq under " + key);
      // The first posting has no predecessor, and the i == 0 test keeps the index from going below
      // zero. Equal neighbours are allowed, since equal counts, or close ones rounded to one
      // float, store the same logFreq.
      require(i == 0 || postings[i - 1].logFreq >= posting.logFreq,
              "lexicon: postings of " + key + " are not by count");
      // Counted instead of thrown, so that verifyShippedData can report how many postings fail and
      // not just the first.
      if (!readings.canRead(posting.word, key, decoder)) ++stats.unreadablePostings;
      // The word is taken apart by scalar and each one is encoded again as UTF-8, because the
      // readings index is looked up by character string.
      for (const char32_t scalar : platform::unicodeScalars(posting.word)) {
        std::string character;
        platform::appendUtf8(character, scalar);
        // A set, so a character missing from the readings counts once however many words contain
        // it.
        if (readings.readings(character).empty()) charactersWithoutReadings.insert(character);
      }
      words.insert(posting.word);
      // Counts every posting, whereas `words` keeps distinct words: one word under two keys adds
      // two postings and one word.
      ++stats.lexiconPostings;
    }
  }
  stats.lexiconKeys = parsed.keyCount();
  stats.lexiconWords = static_cast<std::int64_t>(words.size());
  stats.lexiconMaxSyllables = parsed.maxSyllables();
  stats.lexiconLogTotalCount = parsed.logTotalCount();
  stats.lexiconCharactersWithoutReadings =
      static_cast<std::int64_t>(charactersWithoutReadings.size());
  return words;
}

// Only counts and rejects nothing. Entries are summed per character, so a syllable shared by two
// characters counts twice there but once among the distinct syllables.
void verifyReadings(const PinyinReadingIndex& readings, ShippedDataStats& stats) {
  stats.readingCharacters = static_cast<std::int64_t>(readings.map().size());
  for (const auto& [character, list] : readings.map()) {
    stats.readingEntries += static_cast<std::int64_t>(list.size());
  }
  stats.readingSyllables = static_cast<std::int64_t>(readings.syllables().size());
}

// Every word has its own identifier and is a lexicon word; the start row and
// the end pairs are counted from the row offsets and next identifiers.
void verifyAssociation(const fs::path& file, const std::unordered_set<std::string>& lexiconWords,
                       ShippedDataStats& stats) {
  // The same mapping serves both models and the direct byte reads below, so the identifiers are
  // checked against the very bytes the models use.
  const MappedBytes bytes(platform::SharedBytes::mapFile(file));
  const WordAssociationModel model(bytes);
  const WordAssociationModel compact = WordAssociationModel::loadCompact(bytes);
  require(model.formatVersion() == 2 && model.hasSentenceBoundaries(),
          "bigram: not a version 2 file");
  const WordAssociationModel::Blob* blob = WordAssociationModelInternals::blob(model);
  // Has to come before the layout fields are used: the reads below go through this pointer.
  require(blob != nullptr, "bigram: version 2 is not used in place");

  // The word records begin at byte 24. Each is one length byte followed by that many bytes of
  // text, so a six-byte word at 24 puts the next record at 31.
  std::int64_t offset = 24;
  for (std::int64_t id = 0; id < model.wordCount(); ++id) {
    const std::size_t length = bytes.base[offset];
    const std::string word(reinterpret_cast<const char*>(bytes.base + offset + 1), length);
    offset += 1 + static_cast<std::int64_t>(length);
    require(lexiconWords.contains(word), "bigram: '" + word + "' is not a lexicon word");
    // A word's identifier is its position in the list. Asking for it by text also exposes a
    // repeated word, as one text cannot map to two positions.
    require(model.wordID(word) == static_cast<std::uint32_t>(id) &&
                compact.wordID(word) == static_cast<std::uint32_t>(id),
            "bigram: '" + word + "' does not map to its own identifier");
  }
  const std::int64_t w = model.wordCount();
  // Row offsets are four bytes each, and a row's pairs run from its own offset to the next row's.
  // The words use rows 0 to w - 1, so row w is the start row. With three words the reads are at 12
  // and 16 bytes past rowsAt, and offsets 10 and 14 mean four start pairs.
  const std::uint32_t startBegin = loadU32(bytes.base + blob->rowsAt + 4 * w);
  const std::uint32_t startEnd = loadU32(bytes.base + blob->rowsAt + 4 * (w + 1));
  stats.startPairs = startEnd - startBegin;
  for (std::int64_t i = 0; i < blob->pairCount; ++i) {
    // Next identifiers are packed in three bytes each, hence the step of 3. The value w + 1 marks
    // the end, one above the start row: with three words the start is 3 and the end is 4.
    if (loadU24(bytes.base + blob->nextsAt + 3 * i) == static_cast<std::uint32_t>(w + 1)) {
      ++stats.endPairs;
    }
  }
  stats.associationWords = w;
  stats.associationPairs = model.pairCount();
  stats.tokenTotal = model.tokenTotal();
  stats.codebookMin = *std::min_element(blob->codebook.begin(), blob->codebook.end());
  stats.codebookMax = *std::max_element(blob->codebook.begin(), blob->codebook.end());
}

// Keeps empty fields and always returns at least one, so the number of fields is the number of
// tabs plus one. The views point into `line`.
std::vector<std::string_view> tabFields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // The search runs in the loop condition, and `start` moves past the tab only after the field was
  // stored. When no tab is left, the rest of the line is added below.
  for (std::size_t at; (at = line.find('\t', start)) != std::string_view::npos; start = at + 1) {
    fields.push_back(line.substr(start, at - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

// Both forms of the English list answer every line as written.
void verifyEnglish(const fs::path& file, ShippedDataStats& stats) {
  const std::string text = platform::readTextFile(file);
  const EnglishLexicon parsed = EnglishLexicon::fromTsv(text);
  const EnglishLexicon compact =
      EnglishLexicon::loadCompact(MappedBytes(platform::SharedBytes::mapFile(file)), file);
  // Tested before the line loop, so that the second round of lookups does exercise the compact
  // form.
  require(compact.isCompact(), "english: keys are not strictly ascending");
  std::size_t start = 0;
  while (start < text.size()) {
    // find gives npos when the last line has no newline, and min turns that into the end of the
    // text. For "a\nb" the lines end at 1 and 3; `start` then becomes 4, which ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    // Blank and comment lines hold no word. They must not reach the counter, or the comparison of
    // counts at the end would fail.
    if (line.empty() || line.front() == '#') continue;
    const std::vector<std::string_view> fields = tabFields(line);
    require(fields.size() == 3 || fields.size() == 4, "english: bad line " + std::string(line));
    const std::string key(fields[0]);
    for (const EnglishLexicon* lexicon : {&parsed, &compact}) {
      require(lexicon->canonical(key) == fields[1], "english: display form of " + key);
      const std::optional<double> logProbability = lexicon->logProbability(key);
      // Works both ways: a four-field line must have a probability, and a three-field line must
      // have none.
      require(logProbability.has_value() == (fields.size() == 4),
              "english: Zipf value of " + key);
      if (logProbability) {
        const double zipf = *platform::parseDouble(fields[3]);
        // Compared exactly, with no tolerance, so either form fails if its value differs even
        // slightly from the conversion of the written Zipf number.
        require(*logProbability == EnglishLexicon::logProbabilityOfZipf(zipf),
                "english: log probability of " + key);
      }
    }
    ++stats.englishWords;
    if (fields.size() == 4) ++stats.englishWithZipf;
  }
  // The lookups show that each line is answered, but not that a form holds nothing else. Equal
  // counts close that gap.
  require(parsed.count() == static_cast<std::size_t>(stats.englishWords) &&
              compact.count() == parsed.count(),
          "english: word counts differ");
}

}  // namespace

// The order of the calls is fixed by their inputs: readings, then lexicon, then association. An
// exception from any step means no statistics are returned.
ShippedDataStats verifyShippedData(const fs::path& resources) {
  ShippedDataStats stats;
  // This list only gathers sizes for the report, and a name that does not exist is left out of it.
  // The notices file is not opened or checked further.
  for (const char* name : {"lexicon.bin", "readings.bin", "bigram.bin", "english_words.tsv",
                           "THIRD-PARTY-NOTICES.txt"}) {
    const fs::path path = resources / name;
    if (fs::exists(path)) stats.files.push_back({name, fs::file_size(path)});
  }
  const PinyinReadingIndex readings(platform::SharedBytes::readFile(resources / "readings.bin"));
  verifyReadings(readings, stats);
  const auto words = verifyLexicon(resources / "lexicon.bin", readings, stats);
  // These two tests wait until the whole lexicon has been walked, because their messages give
  // totals.
  require(stats.lexiconCharactersWithoutReadings == 0,
          "readings: " + std::to_string(stats.lexiconCharactersWithoutReadings) +
              " lexicon characters have no readings");
  require(stats.unreadablePostings == 0,
          "readings: " + std::to_string(stats.unreadablePostings) +
              " lexicon postings are not readable under their keys");
  verifyAssociation(resources / "bigram.bin", words, stats);
  verifyEnglish(resources / "english_words.tsv", stats);
  return stats;
}

// Expects the struct that verifyShippedData returns, and prints the file sizes ahead of the
// counts.
void printStats(const ShippedDataStats& s, std::ostream& out) {
  for (const ShippedDataStats::File& file : s.files) {
    out << file.name << ": " << file.bytes << " bytes\n";
  }
  out << "lexicon.bin: " << s.lexiconKeys << " keys, " << s.lexiconPostings << " postings, "
      << s.lexiconWords << " distinct words, longest key " << s.lexiconMaxSyllables
      << " syllables, logTotalCount " << s.lexiconLogTotalCount << "\n";
  // The closing words are fixed text, not computed from the struct. They hold because
  // verifyShippedData throws before returning if either of its two readings counters is above
  // zero.
  out << "readings.bin: " << s.readingCharacters << " characters, " << s.readingEntries
      << " readings, " << s.readingSyllables << " distinct syllables; every lexicon character"
      << " readable, every posting readable under its key\n";
  out << "bigram.bin: " << s.associationWords << " words, " << s.associationPairs << " pairs ("
      << s.startPairs << " from the start row, " << s.endPairs << " into the end), token total "
      << s.tokenTotal << ", codebook " << s.codebookMin << " .. " << s.codebookMax << "\n";
  out << "english_words.tsv: " << s.englishWords << " words, " << s.englishWithZipf
      << " with a Zipf value\n";
}

}  // namespace brevanto::datagen
