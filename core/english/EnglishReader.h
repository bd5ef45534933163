#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/english/EnglishLexicon.h"

namespace brevanto {

// One storage form of the English word list: EnglishLexicon answers through
// this, so each form reads straight through without branching on the other.
// ParsedEnglish holds the parsed text in tables; CompactEnglish answers from
// the file's bytes in place.
class EnglishReader {
 public:
  virtual ~EnglishReader() = default;

  virtual std::size_t count() const noexcept = 0;
  virtual bool isCompact() const noexcept = 0;
  virtual std::optional<std::string_view> canonical(std::string_view lowercased) const = 0;
  virtual bool contains(std::string_view lowercased) const = 0;
  virtual std::optional<double> logProbability(std::string_view lowercased) const = 0;
  virtual std::optional<EnglishEdge> edge(std::string_view lowercased) const = 0;
  virtual std::optional<EnglishEdge> edge(std::span<const std::uint8_t> bytes, std::size_t start,
                                          std::size_t end) const noexcept = 0;
  virtual bool hasWord(std::string_view prefix) const noexcept = 0;
};

}  // namespace brevanto
