#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/english/EnglishLexicon.h"
#include "core/english/EnglishReader.h"
#include "core/lexicon/PackedKeys.h"

namespace brevanto {

// The English word list parsed into tables: display forms and Zipf values
// by key, and the keys sorted by bytes for exact span lookups and prefixes.
class ParsedEnglish final : public EnglishReader {
 public:
  // A Zipf value without a display form is dropped.
  ParsedEnglish(EnglishLexicon::Entries entries, EnglishLexicon::ZipfMap zipf);

  std::size_t count() const noexcept override { return canonicalByKey_.size(); }
  bool isCompact() const noexcept override { return false; }
  std::optional<std::string_view> canonical(std::string_view lowercased) const override;
  bool contains(std::string_view lowercased) const override;
  std::optional<double> logProbability(std::string_view lowercased) const override;
  std::optional<EnglishEdge> edge(std::string_view lowercased) const override;
  std::optional<EnglishEdge> edge(std::span<const std::uint8_t> bytes, std::size_t start,
                                  std::size_t end) const noexcept override;
  bool hasWord(std::string_view prefix) const noexcept override;

 private:
  EnglishLexicon::Entries canonicalByKey_;
  EnglishLexicon::ZipfMap zipfByKey_;
  // The words with a probability, sorted by key bytes.
  PackedKeys sortedKeys_;
  std::vector<std::string> sortedCanonical_;
  std::vector<double> sortedLogProbability_;
  // Every listed key, sorted by bytes.
  PackedKeys allKeysSorted_;
};

}  // namespace brevanto
