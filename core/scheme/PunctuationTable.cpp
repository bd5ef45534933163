/*
 * Maps ASCII punctuation to full-width text and turns straight quotes into alternating opening and
 * closing ones. The tables are built on first use and only read afterwards; the state that changes
 * is the QuoteState held by the caller. map flips it for each quote typed and unwind flips it back
 * for each curly quote removed, so the pairing holds only if removed text is reported.
 */
#include "core/scheme/PunctuationTable.h"

#include <array>
#include <stdexcept>

#include "core/scheme/Characters.h"

namespace brevanto {

namespace {

constexpr std::string_view kLeftDouble = "\u201C";
constexpr std::string_view kRightDouble = "\u201D";
constexpr std::string_view kLeftSingle = "\u2018";
constexpr std::string_view kRightSingle = "\u2019";

// ascii points at strings inside fixedMap, so a copy of this struct would still point into the
// original.
struct Tables {
  Tables() {
    fixedMap = {
        {",", "\uFF0C"}, {".", "\u3002"}, {"?", "\uFF1F"},       {"!", "\uFF01"},
        {";", "\uFF1B"}, {":", "\uFF1A"}, {"\\", "\u3001"},      {"(", "\uFF08"},
        {")", "\uFF09"}, {"<", "\u300A"}, {"^", "\u2026\u2026"}, {"_", "\u2014\u2014"},
        {"~", "\uFF5E"}, {"$", "\uFFE5"}, {"[", "\u3010"},       {"]", "\u3011"},
        {"{", "\u300E"}, {"}", "\u300F"}, {"`", "\u00B7"},       {">", "\u300B"},
    };
    for (const auto& [key, replacement] : fixedMap) {
      // Each key is one ASCII byte, so the index stays below 128. Slots without a key remain null,
      // which means no fixed replacement.
      ascii[static_cast<unsigned char>(key[0])] = &replacement;
      for (const std::string_view c : characters::split(replacement)) mapped.insert(c);
    }
    for (const std::string_view quote : {kLeftDouble, kRightDouble, kLeftSingle, kRightSingle}) {
      mapped.insert(quote);
    }
    // Copied once the quotes are in, so curly quotes also count as separators.
    separators = mapped;
    for (const std::string_view c : {",", ".", "!", "?"}) separators.insert(c);
  }

  PunctuationTable::FixedMap fixedMap;
  std::array<const std::string*, 128> ascii{};
  CharacterSet mapped;
  CharacterSet separators;
};

const Tables& tables() {
  static const Tables instance;
  return instance;
}

const std::string* fixedReplacement(std::string_view c) {
  if (c.size() == 1) {
    const auto byte = static_cast<unsigned char>(c[0]);
    return byte < 0x80 ? tables().ascii[byte] : nullptr;
  }
  // Every typed key of the table is a single ASCII byte.
  return nullptr;
}

// A cheap scan that spares most text the split into characters. True is only a hint, as the quote
// may be part of a larger cluster, which unwindOne ignores.
bool mayHoldCurlyQuote(std::string_view text) {
  // The four quotes are E2 80 98/99/9C/9D in UTF-8.
  for (std::size_t i = text.find('\xE2'); i != std::string_view::npos;
       i = text.find('\xE2', i + 1)) {
    if (i + 2 < text.size() && text[i + 1] == '\x80') {
      const char last = text[i + 2];
      if (last == '\x98' || last == '\x99' || last == '\x9C' || last == '\x9D') return true;
    }
  }
  return false;
}

// A flip undoes a flip, so opening and closing quotes are treated alike and order does not matter:
// removing a full pair leaves the flag as it was.
void unwindOne(PunctuationTable::QuoteState& state, std::string_view c) {
  if (c == kLeftDouble || c == kRightDouble) {
    state.doubleOpen = !state.doubleOpen;
  } else if (c == kLeftSingle || c == kRightSingle) {
    state.singleOpen = !state.singleOpen;
  }
}

}  // namespace

void PunctuationTable::QuoteState::unwind(std::string_view text) {
  if (!mayHoldCurlyQuote(text)) return;
  // A quote followed by a combining mark is another character: go by clusters.
  for (const std::string_view c : characters::split(text)) unwindOne(*this, c);
}

void PunctuationTable::QuoteState::unwind(std::span<const std::string> chars) {
  for (const std::string& c : chars) unwindOne(*this, c);
}

void PunctuationTable::QuoteState::unwind(std::span<const std::string_view> chars) {
  for (const std::string_view c : chars) unwindOne(*this, c);
}

const PunctuationTable::FixedMap& PunctuationTable::fixedMap() { return tables().fixedMap; }

const CharacterSet& PunctuationTable::mappedCharacters() { return tables().mapped; }

const CharacterSet& PunctuationTable::clauseSeparators() { return tables().separators; }

bool PunctuationTable::isMappable(std::string_view c) {
  return c == "\"" || c == "'" || fixedReplacement(c) != nullptr;
}

std::optional<std::string> PunctuationTable::map(std::string_view c, QuoteState* quotes) {
  // Checked before any lookup, so a null state throws even for a comma, which would not use it.
  if (quotes == nullptr) throw std::invalid_argument("PunctuationTable::map: null quote state");
  if (const std::string* replacement = fixedReplacement(c)) return *replacement;
  if (c == "\"") {
    // Starting from true, the first quote gives U+201C and leaves false; the second gives U+201D
    // and restores true.
    const bool opens = quotes->doubleOpen;
    quotes->doubleOpen = !opens;
    return std::string(opens ? kLeftDouble : kRightDouble);
  }
  if (c == "'") {
    const bool opens = quotes->singleOpen;
    quotes->singleOpen = !opens;
    return std::string(opens ? kLeftSingle : kRightSingle);
  }
  return std::nullopt;
}

std::optional<std::string> PunctuationTable::map(std::string_view c, QuoteState quotes) {
  // The pointer is to the by-value parameter, so any flip is dropped on return.
  return map(c, &quotes);
}

}  // namespace brevanto
