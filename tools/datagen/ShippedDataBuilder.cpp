/*
 * Validates the rows read from the work tables and reshapes them into the input structs of the
 * binary and text writers. Lexicon and readings rows pass through ordered maps, which group or
 * reject equal keys and fix the output order whatever the order of the table. Spellings are tested
 * by a round trip through the decoder. The arranged lexicon is also an input of
 * arrangeAssociation, so it has to be built first. A failed check throws DataError, and nothing is
 * returned for that table.
 */
#include "tools/datagen/ShippedDataBuilder.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/lexicon/PinyinReadingIndex.h"
#include "core/scheme/ShuangpinDecoder.h"
#include "platform/Text.h"

namespace brevanto::datagen {

namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// Checks both directions. Decoding the key must give exactly the row's syllables, and encoding the
// syllables must give the same key, which also refuses a second spelling that happens to decode
// alike.
void checkKey(const LexiconRow& row, const ShuangpinDecoder& decoder) {
  const DecodeResult decoded = decoder.decode(row.key);
  // The sizes are compared first, so the loop can index both lists with one counter. `same` in the
  // loop condition stops it at the first difference.
  bool same = !decoded.incompleteTail && decoded.syllables.size() == row.syllables.size();
  for (std::size_t i = 0; same && i < row.syllables.size(); ++i) {
    same = decoded.syllables[i].pinyin == row.syllables[i];
  }
  if (!same || decoder.encode(std::span<const std::string>(row.syllables)) != row.key) {
    throw DataError("lexicon: key '" + row.key + "' does not spell '" + joined(row.syllables) +
                    "' for " + row.word);
  }
}

}  // namespace

// log1p maps a count of 0 to 0 instead of minus infinity; a count of 1 gives about 0.693. The
// narrowing to float can make close large counts equal: 1000000000 and 1000000001 store the same
// value.
float logFrequencyOfCount(std::uint64_t count) {
  return static_cast<float>(std::log1p(static_cast<double>(count)));
}

std::vector<LexiconWriterKey> arrangeLexicon(const std::vector<LexiconRow>& rows,
                                             const ShuangpinDecoder& decoder) {
  struct Entry {
    std::string word;
    std::uint64_t count;
  };
  std::map<std::string, std::vector<Entry>> byKey;  // ordered by key bytes
  for (const LexiconRow& row : rows) {
    // Counts Unicode scalars, not bytes, since a Han character takes several bytes in UTF-8. A
    // two-character word with three syllables is refused.
    if (!PinyinReadingIndex::isAllHanzi(row.word) ||
        platform::unicodeScalarCount(row.word) != row.syllables.size()) {
      throw DataError("lexicon: '" + row.word + "' is not one Han character per syllable");
    }
    checkKey(row, decoder);
    // Rows of one key may be scattered over the table; the map gathers them here.
    byKey[row.key].push_back({row.word, row.count});
  }

  std::vector<LexiconWriterKey> keys;
  keys.reserve(byKey.size());
  for (auto& [key, entries] : byKey) {
    // Sorts by the integer counts, because the stored floats can tie where the counts differ. The
    // word decides equal counts and keeps the output independent of row order: b 5, c 9, a 9
    // becomes a, c, b.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      if (a.count != b.count) return a.count > b.count;
      return a.word < b.word;
    });
    for (std::size_t i = 1; i < entries.size(); ++i) {
      if (entries[i].word == entries[i - 1].word) {
        throw DataError("lexicon: '" + entries[i].word + "' listed twice under " + key);
      }
    }
    LexiconWriterKey out{key, {}};
    out.postings.reserve(entries.size());
    for (const Entry& entry : entries) {
      out.postings.push_back({entry.word, logFrequencyOfCount(entry.count)});
    }
    keys.push_back(std::move(out));
  }
  return keys;
}

std::vector<ReadingsWriterEntry> arrangeReadings(const std::vector<ReadingsRow>& rows,
                                                 const ShuangpinDecoder& decoder) {
  std::map<std::string, std::vector<std::string>> byCharacter;
  for (const ReadingsRow& row : rows) {
    if (platform::graphemeCount(row.character) != 1 ||
        !PinyinReadingIndex::isHanziCharacter(row.character)) {
      throw DataError("readings: '" + row.character + "' is not one Han character");
    }
    // Made anew for each row: a reading may belong to many characters but only once to the same
    // one.
    std::set<std::string> seen;
    for (const std::string& reading : row.readings) {
      const std::optional<std::string> code = decoder.encode(reading);
      // The order of the tests matters. The code is dereferenced only once it is known to exist,
      // and the reading is recorded only after it has survived encoding and decoding unchanged.
      if (!code || decoder.decodeSyllable(*code) != reading || !seen.insert(reading).second) {
        throw DataError("readings: '" + reading + "' of " + row.character +
                        " is repeated or not a Xiaohe syllable");
      }
    }
    // emplace does not overwrite an existing entry but reports false, which is how a second row
    // for a character is noticed.
    if (!byCharacter.emplace(row.character, row.readings).second) {
      throw DataError("readings: " + row.character + " listed twice");
    }
  }
  std::vector<ReadingsWriterEntry> entries;
  entries.reserve(byCharacter.size());
  // The readings are moved out because the map is discarded on return. The character is a const
  // map key and has to be copied.
  for (auto& [character, readings] : byCharacter) {
    entries.push_back({character, std::move(readings)});
  }
  return entries;
}

AssociationSource arrangeAssociation(const AssociationTables& tables,
                                     const std::vector<LexiconWriterKey>& lexicon) {
  // Holds views of the strings inside `lexicon`, so no word is copied, but the lexicon must stay
  // unchanged while the set is in use. A word found under several keys is kept once.
  std::unordered_set<std::string_view> lexiconWords;
  for (const LexiconWriterKey& key : lexicon) {
    for (const LexiconPosting& posting : key.postings) lexiconWords.insert(posting.word);
  }
  std::unordered_set<std::string_view> seen;
  for (const std::string& word : tables.words) {
    if (!lexiconWords.contains(word)) {
      throw DataError("association: '" + word + "' is not a lexicon word");
    }
    if (!seen.insert(word).second) throw DataError("association: '" + word + "' listed twice");
  }
  // Three words need four backoffs, for example; a list of three or five is refused.
  if (tables.backoffs.size() != tables.words.size() + 1) {
    throw DataError("association: " + std::to_string(tables.backoffs.size()) +
                    " backoffs for " + std::to_string(tables.words.size() + 1) + " rows");
  }
  AssociationSource source;
  source.words = tables.words;
  source.backoffs = tables.backoffs;
  source.tokenTotal = tables.tokenTotal;
  source.pairs.reserve(tables.pairs.size());
  for (const AssociationTables::Pair& pair : tables.pairs) {
    source.pairs.push_back({pair.from, pair.to, pair.value});
  }
  return source;
}

std::vector<EnglishWordRow> arrangeEnglish(const EnglishTables& tables) {
  std::vector<EnglishWordRow> rows;
  rows.reserve(tables.rows.size());
  for (const EnglishRow& row : tables.rows) {
    // Display "Monday" needs the key "monday". Rows are passed on in table order, with no sorting
    // here.
    if (row.key != platform::asciiLowercased(row.display)) {
      throw DataError("english: key '" + row.key + "' is not the lower case of '" + row.display +
                      "'");
    }
    rows.push_back({row.key, row.display, row.note, row.zipf});
  }
  return rows;
}

}  // namespace brevanto::datagen
