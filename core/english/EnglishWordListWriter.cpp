/*
 * Turns rows into the text of a word list that both the parser and the in-place scan can read.
 * Each row is checked before anything is written, then the rows are sorted and neighbours compared
 * for duplicates, and only then are the comment and the lines appended. A bad row therefore throws
 * without yielding partial output.
 */
#include "core/english/EnglishWordListWriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/Text.h"

namespace brevanto {

namespace {

// Matches the limit of the in-place reader, which stores each length in one byte.
constexpr std::size_t maxWrittenFieldLength = 255;

// Tabs and line ends are separators in the format and have no escape, so a field holding one would
// be split on reading. The key is passed only to name the row in the message.
void checkText(std::string_view text, std::string_view what, std::string_view key) {
  if (text.find_first_of("\t\n\r") != std::string_view::npos) {
    throw std::invalid_argument("english word list: " + std::string(what) + " of '" +
                                std::string(key) + "' holds a tab, LF or CR");
  }
  if (!platform::isValidUtf8(text)) {
    throw std::invalid_argument("english word list: " + std::string(what) + " of '" +
                                std::string(key) + "' is not valid UTF-8");
  }
}

void checkRow(const EnglishWordRow& row) {
  checkText(row.key, "key", row.key);
  checkText(row.display, "display form", row.key);
  checkText(row.note, "note", row.key);
  if (row.key.empty() || row.display.empty()) {
    throw std::invalid_argument("english word list: empty key or display form for '" + row.key +
                                "'");
  }
  if (row.key.size() > maxWrittenFieldLength || row.display.size() > maxWrittenFieldLength) {
    throw std::invalid_argument("english word list: key or display form over 255 bytes for '" +
                                row.key + "'");
  }
  // The line would read as a comment.
  if (row.key.front() == '#') {
    throw std::invalid_argument("english word list: key '" + row.key + "' begins with #");
  }
  // The readers reject NaN and infinities as malformed, so they are stopped here.
  if (row.zipf && !std::isfinite(*row.zipf)) {
    throw std::invalid_argument("english word list: Zipf value of '" + row.key + "' is not finite");
  }
}

// std::to_chars ignores the locale, so the decimal separator stays a point: 3.5 becomes "3.5000".
// A finite value can still fail by needing more than 64 characters, as 1e60 does with 61 digits, a
// point and four decimals.
void appendZipf(std::string& out, double zipf) {
  std::array<char, 64> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), zipf,
                                          std::chars_format::fixed, 4);
  if (error != std::errc()) throw std::invalid_argument("english word list: Zipf value too large");
  out.append(buffer.data(), end);
}

}  // namespace

std::string writeEnglishWordList(std::vector<EnglishWordRow> rows, std::string_view headerComment) {
  if (headerComment.find('\r') != std::string_view::npos || !platform::isValidUtf8(headerComment)) {
    throw std::invalid_argument("english word list: comment holds a CR or invalid UTF-8");
  }
  for (const EnglishWordRow& row : rows) checkRow(row);
  // std::string orders by unsigned bytes, which is the order the reader needs.
  std::sort(rows.begin(), rows.end(),
            [](const EnglishWordRow& a, const EnglishWordRow& b) { return a.key < b.key; });
  // Sorting has put equal keys side by side, so comparing neighbours finds each duplicate. What
  // remains is strictly ascending, as the in-place scan requires.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i - 1].key == rows[i].key) {
      throw std::invalid_argument("english word list: duplicate key '" + rows[i].key + "'");
    }
  }

  std::string out;
  if (!headerComment.empty()) {
    std::size_t start = 0;
    // Each LF starts another comment line, and empty lines become a bare "#": "a\n\nb" gives "#
    // a", "#" and "# b".
    while (start <= headerComment.size()) {
      const std::size_t lf = headerComment.find('\n', start);
      const std::size_t end = lf == std::string_view::npos ? headerComment.size() : lf;
      const std::string_view line = headerComment.substr(start, end - start);
      out += line.empty() ? "#" : "# ";
      out += line;
      out += '\n';
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
  }
  for (const EnglishWordRow& row : rows) {
    out += row.key;
    out += '\t';
    out += row.display;
    out += '\t';
    // Written even when empty, because the readers take the Zipf value from the fourth field by
    // position.
    out += row.note;
    if (row.zipf) {
      out += '\t';
      appendZipf(out, *row.zipf);
    }
    out += '\n';
  }
  return out;
}

}  // namespace brevanto
