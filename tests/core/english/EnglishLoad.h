#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/english/EnglishLexicon.h"
#include "platform/SharedBytes.h"
#include "tests/support/TempDir.h"

namespace brevanto::testing {

// The two ways a word list is read: parsed text, or the file mapped and
// answered in place.
enum class EnglishForm { tsv, compact };

inline std::string formName(EnglishForm form) {
  return form == EnglishForm::tsv ? "tsv" : "compact";
}

inline void PrintTo(EnglishForm form, std::ostream* os) { *os << formName(form); }

// Loads `text` in the given form. The compact form maps a temporary file that
// is deleted before the lexicon is returned, so the lexicon must keep its
// mapping alive by itself.
inline EnglishLexicon loadEnglish(std::string_view text, EnglishForm form) {
  if (form == EnglishForm::tsv) return EnglishLexicon::fromTsv(text);
  TempDir dir;
  const auto path = dir.write("english_words.tsv", text);
  return EnglishLexicon::loadCompact(MappedBytes(platform::SharedBytes::mapFile(path)), path);
}

}  // namespace brevanto::testing
