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
#include "core/lexicon/MappedBytes.h"

namespace brevanto {

// The English word list answered straight from the file's bytes: one scan
// records where each line's key and display form lie, lookups then binary
// search the keys in place. Serves only files whose keys are strictly
// ascending by bytes and smaller than 4 GiB (offsets are 32-bit).
class CompactEnglish final : public EnglishReader {
 public:
  // Scans the file. Throws EnglishLexicon::LoadError for a malformed line
  // (which includes a key or display form longer than 255 bytes); answers
  // nothing when the keys are out of order, a key is not valid UTF-8 or the
  // file is too large, so the caller parses the text instead.
  static std::optional<CompactEnglish> scan(MappedBytes blob);

  std::size_t count() const noexcept override { return keyAt_.size(); }
  bool isCompact() const noexcept override { return true; }

  // Index of the key equal to the query.
  std::optional<std::size_t> find(std::string_view key) const noexcept;
  std::optional<std::size_t> find(std::span<const std::uint8_t> bytes, std::size_t start,
                                  std::size_t end) const noexcept;

  bool contains(std::string_view lowercased) const noexcept override {
    return find(lowercased).has_value();
  }
  std::optional<std::string_view> canonical(std::string_view lowercased) const noexcept override;
  std::optional<double> logProbability(std::string_view lowercased) const noexcept override;
  std::optional<EnglishEdge> edge(std::string_view lowercased) const noexcept override;
  std::optional<EnglishEdge> edge(std::span<const std::uint8_t> bytes, std::size_t start,
                                  std::size_t end) const noexcept override;
  bool hasWord(std::string_view prefix) const noexcept override;

 private:
  CompactEnglish() = default;

  std::span<const std::uint8_t> keyBytes(std::size_t index) const noexcept {
    return {blob_.base + keyAt_[index], keyLen_[index]};
  }
  std::string_view displayOf(std::size_t index) const noexcept;
  std::optional<EnglishEdge> edgeAt(std::optional<std::size_t> index) const noexcept;
  std::size_t lowerBound(std::span<const std::uint8_t> query) const noexcept;

  MappedBytes blob_;
  std::vector<std::uint32_t> keyAt_;
  std::vector<std::uint8_t> keyLen_;
  std::vector<std::uint32_t> canonAt_;
  std::vector<std::uint8_t> canonLen_;
  // NaN for a line without a Zipf value.
  std::vector<double> zipf_;
  // Display forms that are not valid UTF-8, repaired once at scan time:
  // entry indices ascending, with their repaired text.
  std::vector<std::uint32_t> repairedAt_;
  std::vector<std::string> repaired_;
};

}  // namespace brevanto
