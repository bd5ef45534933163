#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

// One word of "english_words.tsv": lower-case key, display form, a free note
// and an optional Zipf frequency.
struct EnglishWordRow {
  std::string key;
  std::string display;
  std::string note;
  std::optional<double> zipf;
};

// The word list file: "# " comment lines from `headerComment` (one per line
// of it), then one LF-terminated line per row sorted by key bytes, Zipf
// values printed with four decimals whatever the locale. The result reads
// the same in memory and mapped.
//
// Throws std::invalid_argument for a duplicate key, an empty key or display
// form, a key or display form over 255 bytes, a key beginning with "#", a
// tab, LF or CR in any field or in the comment, text that is not valid UTF-8,
// and a Zipf value that is not finite.
std::string writeEnglishWordList(std::vector<EnglishWordRow> rows,
                                 std::string_view headerComment = {});

}  // namespace brevanto
