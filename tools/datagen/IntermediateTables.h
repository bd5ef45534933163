#pragma once

// The plain-text tables that tools/datagen/extract.py leaves in the work
// folder, read back with every field checked: a malformed line stops the run
// with its file and line number rather than shipping a partial file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevanto::datagen {

class TableError : public std::runtime_error {
 public:
  TableError(const std::filesystem::path& file, std::size_t line, const std::string& why);
};

// lexicon.tsv: key, word, space-separated syllables, count.
struct LexiconRow {
  std::string key;
  std::string word;
  std::vector<std::string> syllables;
  std::uint64_t count = 0;
};

// readings.tsv: character, space-separated readings, most likely first.
struct ReadingsRow {
  std::string character;
  std::vector<std::string> readings;
};

// bigram_words.txt, bigram_pairs.tsv, bigram_backoffs.txt, bigram_meta.txt.
struct AssociationTables {
  struct Pair {
    std::uint32_t from;
    std::uint32_t to;
    double value;
  };
  std::vector<std::string> words;
  std::vector<Pair> pairs;
  std::vector<double> backoffs;
  std::uint64_t tokenTotal = 0;
};

// english.tsv: key, display form, note, Zipf value or empty; the header text
// comes from english_header.txt.
struct EnglishRow {
  std::string key;
  std::string display;
  std::string note;
  std::optional<double> zipf;
};

struct EnglishTables {
  std::vector<EnglishRow> rows;
  std::string header;
};

std::vector<LexiconRow> readLexiconTable(const std::filesystem::path& file);
std::vector<ReadingsRow> readReadingsTable(const std::filesystem::path& file);
AssociationTables readAssociationTables(const std::filesystem::path& workDirectory);
EnglishTables readEnglishTables(const std::filesystem::path& workDirectory);

}  // namespace brevanto::datagen
