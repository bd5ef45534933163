#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/lexicon/HashIndex.h"
#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/StringMap.h"
#include "platform/SharedBytes.h"

namespace brevanto {

class AssociationReader;
class MappedAssociation;

// How well one word follows another ("bigram.bin"): stored association
// values of word pairs, per-row backoffs and, from version 2 on, sentence
// start and end transitions.
//
// A version 1 file read through the constructor is parsed into arrays; a
// version 2 file, and any file loaded through loadCompact(), is used in place
// over its bytes with a hash index over the words. Either way the model is an
// immutable value whose copies share their data.
class WordAssociationModel {
 public:
  class ParseError : public std::runtime_error {
   public:
    enum class Kind {
      unsupportedFormatVersion,
      badMagic,
      truncated,
      malformedRowOffsets,
      nonFiniteValue
    };

    static ParseError unsupportedFormatVersion(std::uint16_t found);
    static ParseError badMagic();
    static ParseError truncated();
    static ParseError malformedRowOffsets();
    // A codebook value is NaN or infinite.
    static ParseError nonFiniteValue();

    Kind kind() const noexcept { return kind_; }
    // The version found, for unsupportedFormatVersion (0 otherwise).
    std::uint16_t foundVersion() const noexcept { return foundVersion_; }

    friend bool operator==(const ParseError& a, const ParseError& b) noexcept {
      return a.kind_ == b.kind_ && a.foundVersion_ == b.foundVersion_;
    }

   private:
    ParseError(Kind kind, std::uint16_t found, const std::string& message);
    Kind kind_;
    std::uint16_t foundVersion_;
  };

  // The in-place form: the file's bytes and where its regions start.
  struct Blob {
    MappedBytes bytes;
    HashIndex index;  // FNV-1a of each word (invalid UTF-8 repaired) -> identifier
    std::uint16_t version = 0;
    std::int64_t wordCount = 0;
    std::int64_t pairCount = 0;
    std::int64_t rowCount = 0;
    std::int64_t rowsAt = 0;
    std::int64_t nextsAt = 0;
    std::int64_t valuesAt = 0;
    std::int64_t backoffAt = -1;   // -1: the file has no backoffs
    std::vector<double> codebook;  // empty in version 1
  };

  static constexpr std::array<std::uint8_t, 4> magic{'B', 'V', 'X', 'P'};
  static constexpr std::uint16_t supportedFormatVersion = 2;
  static constexpr std::uint32_t unknownWordID = 0xFFFFFFFFu;

  // The empty model: no words, no pairs, version 1.
  WordAssociationModel();
  static WordAssociationModel empty() { return WordAssociationModel(); }

  // Any bytes (shipped or override file): version 1 is parsed, version 2 is
  // used in place. Throws ParseError.
  explicit WordAssociationModel(MappedBytes data);
  explicit WordAssociationModel(platform::SharedBytes data);

  // Always the in-place form, whatever the version. Throws ParseError.
  static WordAssociationModel loadCompact(MappedBytes data);

  // The bundled "bigram.bin", always mapped. Throws platform::ResourceNotFound
  // ("bigram.bin") when absent, or platform::FileError.
  static MappedBytes bundledData();
  static WordAssociationModel loadBundled();
  static WordAssociationModel loadBundledCompact();

  std::optional<std::uint32_t> wordID(std::string_view word) const;

  // The stored value of the pair, or 0 (no backoff).
  double pmi(std::uint32_t from, std::uint32_t to) const;
  // Same for two words; 0 unless both are known.
  double pmi(std::string_view a, std::string_view b) const;
  // The pair's value, else the from-row's backoff, else 0.
  double transition(std::uint32_t from, std::uint32_t to) const;
  // An upper bound of transition(from, ·) over every target, for search
  // pruning: the row's largest stored value or its backoff (0 without a
  // row). Rows too long to scan get the largest value any pair can hold.
  double transitionCeiling(std::uint32_t from) const;
  double startTransition(std::uint32_t to) const;
  double endTransition(std::uint32_t from) const;

  std::uint16_t formatVersion() const noexcept { return formatVersion_; }
  std::int64_t wordCount() const noexcept { return wordCount_; }
  std::uint64_t tokenTotal() const noexcept { return tokenTotal_; }
  std::int64_t pairCount() const noexcept;
  bool hasSentenceBoundaries() const noexcept { return formatVersion_ > 1; }

 private:
  friend struct WordAssociationModelInternals;
  // The in-place data, or null for the parsed form and the empty model.
  const Blob* blob() const noexcept;

  struct Header;
  static Header readHeader(const MappedBytes& data);
  static WordAssociationModel parse(const MappedBytes& data, const Header& header);
  static WordAssociationModel inPlace(MappedBytes data, const Header& header);

  // The storage form (parsed arrays or the bytes in place); shared by copies.
  std::shared_ptr<const AssociationReader> reader_;
  // reader_ when it is the in-place form, else null: the hot readers call it
  // directly.
  const MappedAssociation* mapped_ = nullptr;
  std::uint16_t formatVersion_ = 1;
  std::int64_t wordCount_ = 0;
  std::uint64_t tokenTotal_ = 0;
};

}  // namespace brevanto
