/*
 * Parses the tab-separated work tables into plain row structs and stops at the first malformed
 * line by throwing TableError. Each public reader passes a lambda to forEachLine, which checks the
 * encoding, splits the line and hands over its fields with a line number counted from 1. The
 * lambda checks the field count first, then converts the fields and appends a row. Fields are
 * views into the current line, so whatever a row keeps is copied into strings or numbers. Only
 * single files are judged here; checks that need the decoder or a second table belong to the
 * builder.
 */
#include "tools/datagen/IntermediateTables.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <functional>
#include <string_view>

#include "platform/Text.h"

namespace brevanto::datagen {

namespace {

// Returns one part more than there are separators and keeps empty parts, so "a,,b" split at a
// comma gives "a", "" and "b", and empty text gives one empty part. Field counts depend on this: a
// trailing tab still counts as a field. The parts point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// Calls `each(fields, lineNumber)` for every line of the file, split at tabs.
void forEachLine(const std::filesystem::path& file,
                 const std::function<void(const std::vector<std::string_view>&, std::size_t)>& each) {
  // Binary mode keeps the bytes as stored. In text mode some platforms turn CR LF into LF, and the
  // CR check below would then miss it.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw TableError(file, 0, "cannot be opened");
  std::string line;
  std::size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!platform::isValidUtf8(line)) throw TableError(file, number, "is not valid UTF-8");
    if (line.find('\r') != std::string::npos) throw TableError(file, number, "holds a CR");
    each(split(line, '\t'), number);
  }
  // getline ends the loop the same way at the end of the file and on a read error. Without this
  // test a failing disk would pass for a shorter table.
  if (in.bad()) throw TableError(file, number, "could not be read to its end");
}

template <typename Integer>
Integer parseInteger(std::string_view text, const std::filesystem::path& file, std::size_t line) {
  Integer value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end pointer must reach the end
  // of the text: "12x" stops at x and is refused. It also reports overflow, so 4294967296 fails as
  // a 32-bit identifier, and for unsigned types a minus sign fails too.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw TableError(file, line, "bad integer '" + std::string(text) + "'");
  }
  return value;
}

double parseFinite(std::string_view text, const std::filesystem::path& file, std::size_t line) {
  const std::optional<double> value = platform::parseDouble(text);
  // The finite test is separate because infinity and NaN are valid double values that a successful
  // parse alone would not exclude.
  if (!value || !std::isfinite(*value)) {
    throw TableError(file, line, "bad number '" + std::string(text) + "'");
  }
  return *value;
}

std::vector<std::string> words(std::string_view text, const std::filesystem::path& file,
                               std::size_t line) {
  std::vector<std::string> out;
  for (const std::string_view part : split(text, ' ')) {
    // Leading, trailing and doubled spaces each produce an empty part and are refused. So is an
    // empty field, which means the returned list has at least one item.
    if (part.empty()) throw TableError(file, line, "empty item in a space-separated list");
    out.emplace_back(part);
  }
  return out;
}

// Must run before a lambda indexes `fields`, since the indexing itself has no bounds check.
void expectFields(const std::vector<std::string_view>& fields, std::size_t count,
                  const std::filesystem::path& file, std::size_t line) {
  if (fields.size() != count) {
    throw TableError(file, line, "has " + std::to_string(fields.size()) + " fields, expected " +
                                     std::to_string(count));
  }
}

}  // namespace

TableError::TableError(const std::filesystem::path& file, std::size_t line, const std::string& why)
    : std::runtime_error(file.string() + (line > 0 ? ":" + std::to_string(line) : "") + ": " +
                         why) {}

std::vector<LexiconRow> readLexiconTable(const std::filesystem::path& file) {
  std::vector<LexiconRow> rows;
  forEachLine(file, [&](const std::vector<std::string_view>& fields, std::size_t line) {
    expectFields(fields, 4, file, line);
    if (fields[0].empty() || fields[1].empty()) throw TableError(file, line, "empty key or word");
    rows.push_back({std::string(fields[0]), std::string(fields[1]), words(fields[2], file, line),
                    parseInteger<std::uint64_t>(fields[3], file, line)});
  });
  return rows;
}

std::vector<ReadingsRow> readReadingsTable(const std::filesystem::path& file) {
  std::vector<ReadingsRow> rows;
  forEachLine(file, [&](const std::vector<std::string_view>& fields, std::size_t line) {
    expectFields(fields, 2, file, line);
    if (fields[0].empty()) throw TableError(file, line, "empty character");
    rows.push_back({std::string(fields[0]), words(fields[1], file, line)});
  });
  return rows;
}

// The four files are read one after another without being compared. That the backoffs number one
// more than the words is checked later, in arrangeAssociation.
AssociationTables readAssociationTables(const std::filesystem::path& workDirectory) {
  AssociationTables tables;
  const auto wordsFile = workDirectory / "bigram_words.txt";
  forEachLine(wordsFile, [&](const std::vector<std::string_view>& fields, std::size_t line) {
    expectFields(fields, 1, wordsFile, line);
    if (fields[0].empty()) throw TableError(wordsFile, line, "empty word");
    tables.words.emplace_back(fields[0]);
  });
  const auto pairsFile = workDirectory / "bigram_pairs.tsv";
  forEachLine(pairsFile, [&](const std::vector<std::string_view>& fields, std::size_t line) {
    expectFields(fields, 3, pairsFile, line);
    tables.pairs.push_back({parseInteger<std::uint32_t>(fields[0], pairsFile, line),
                            parseInteger<std::uint32_t>(fields[1], pairsFile, line),
                            parseFinite(fields[2], pairsFile, line)});
  });
  const auto backoffFile = workDirectory / "bigram_backoffs.txt";
  forEachLine(backoffFile, [&](const std::vector<std::string_view>& fields, std::size_t line) {
    expectFields(fields, 1, backoffFile, line);
    tables.backoffs.push_back(parseFinite(fields[0], backoffFile, line));
  });
  const auto metaFile = workDirectory / "bigram_meta.txt";
  bool sawTotal = false;
  forEachLine(metaFile, [&](const std::vector<std::string_view>& fields, std::size_t line) {
    expectFields(fields, 2, metaFile, line);
    if (fields[0] != "tokenTotal") throw TableError(metaFile, line, "unknown field");
    tables.tokenTotal = parseInteger<std::uint64_t>(fields[1], metaFile, line);
    sawTotal = true;
  });
  // The flag is needed because a total of 0 looks the same as the default value, so an empty file
  // could not be told from a stated zero.
  if (!sawTotal) throw TableError(metaFile, 0, "lacks tokenTotal");
  return tables;
}

EnglishTables readEnglishTables(const std::filesystem::path& workDirectory) {
  EnglishTables tables;
  const auto rowsFile = workDirectory / "english.tsv";
  forEachLine(rowsFile, [&](const std::vector<std::string_view>& fields, std::size_t line) {
    expectFields(fields, 4, rowsFile, line);
    EnglishRow row{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), {}};
    // An empty field leaves zipf without a value, which is kept apart from a Zipf value of 0.
    if (!fields[3].empty()) row.zipf = parseFinite(fields[3], rowsFile, line);
    tables.rows.push_back(std::move(row));
  });
  const auto headerFile = workDirectory / "english_header.txt";
  forEachLine(headerFile, [&](const std::vector<std::string_view>& fields, std::size_t line) {
    expectFields(fields, 1, headerFile, line);
    // The newline goes in front of a later line, not after each one, so the lines "a" and "b"
    // become "a\nb" with nothing after the b.
    if (!tables.header.empty()) tables.header += '\n';
    tables.header += fields[0];
  });
  return tables;
}

}  // namespace brevanto::datagen
