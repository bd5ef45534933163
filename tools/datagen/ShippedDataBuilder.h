#pragma once

// Turns the intermediate tables into the inputs of the system's writers,
// checking on the way what the engine relies on: every key is what the Xiaohe
// decoder reads back as the word's syllables, keys are unique, postings run
// from the highest count down, and every value is finite.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/english/EnglishWordListWriter.h"
#include "core/lexicon/AssociationWriter.h"
#include "core/lexicon/LexiconWriter.h"
#include "core/lexicon/ReadingsWriter.h"
#include "tools/datagen/IntermediateTables.h"

namespace brevanto {
class ShuangpinDecoder;
}

namespace brevanto::datagen {

class DataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ln(count + 1), the stored log frequency of a count.
float logFrequencyOfCount(std::uint64_t count);

// Keys in ascending byte order, each with its postings by count (highest
// first, then word bytes). Throws DataError for a key the decoder does not
// read as the row's syllables, a word that is not all Han or whose length
// differs from its syllable count, or a word listed twice under one key.
std::vector<LexiconWriterKey> arrangeLexicon(const std::vector<LexiconRow>& rows,
                                             const ShuangpinDecoder& decoder);

// Characters in ascending byte order with their readings as given. Throws
// DataError for a character that is not one Han character, a character listed
// twice, and a reading the decoder cannot spell back exactly.
std::vector<ReadingsWriterEntry> arrangeReadings(const std::vector<ReadingsRow>& rows,
                                                 const ShuangpinDecoder& decoder);

// The association model's input. Throws DataError for a word that is not a
// lexicon word, a word listed twice, or a backoff count other than one per
// row (words plus the start row).
AssociationSource arrangeAssociation(const AssociationTables& tables,
                                     const std::vector<LexiconWriterKey>& lexicon);

std::vector<EnglishWordRow> arrangeEnglish(const EnglishTables& tables);

}  // namespace brevanto::datagen
