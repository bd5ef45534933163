#pragma once

// Loads the shipped files back through the system's own readers, in both the
// parsed and the in-place forms, and checks them against each other: every
// lexicon word readable through readings.bin under its key, every association
// word a lexicon word with its own identifier, every English line as written.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace brevanto::datagen {

struct ShippedDataStats {
  struct File {
    std::string name;
    std::uint64_t bytes = 0;
  };
  std::vector<File> files;

  std::int64_t lexiconKeys = 0;
  std::int64_t lexiconPostings = 0;
  std::int64_t lexiconWords = 0;
  std::int64_t lexiconMaxSyllables = 0;
  double lexiconLogTotalCount = 0;
  std::int64_t unreadablePostings = 0;  // canRead false under its own key

  std::int64_t readingCharacters = 0;
  std::int64_t readingEntries = 0;
  std::int64_t readingSyllables = 0;
  std::int64_t lexiconCharactersWithoutReadings = 0;

  std::int64_t associationWords = 0;
  std::int64_t associationPairs = 0;
  std::int64_t startPairs = 0;
  std::int64_t endPairs = 0;
  std::uint64_t tokenTotal = 0;
  double codebookMin = 0;
  double codebookMax = 0;

  std::int64_t englishWords = 0;
  std::int64_t englishWithZipf = 0;
};

// Throws DataError when a check fails, the readers' own errors when a file
// does not load.
ShippedDataStats verifyShippedData(const std::filesystem::path& resources);

void printStats(const ShippedDataStats& stats, std::ostream& out);

}  // namespace brevanto::datagen
