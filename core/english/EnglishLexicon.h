#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/StringMap.h"

namespace brevanto {

class EnglishReader;

// A listed word with a probability. `canonical` views the lexicon's own
// storage and stays valid while any copy of that lexicon exists.
struct EnglishEdge {
  std::string_view canonical;
  double logProbability = 0;

  friend bool operator==(const EnglishEdge&, const EnglishEdge&) = default;
};

// The English word list ("english_words.tsv") as an immutable value: display
// forms, log probabilities, membership of lower-case keys, a prefix test and
// exact lookup of a span of key bytes. Copies share their storage.
//
// One word a line: key <TAB> display form <TAB> note [<TAB> Zipf [<TAB> ...]].
// Lines end at LF; a CR directly before the LF is dropped, so CR LF files
// read the same as LF files. Empty lines and lines beginning with "#" are
// skipped.
class EnglishLexicon {
 public:
  // A line that breaks the format. A missing resource is reported as
  // platform::ResourceNotFound("english_words.tsv").
  class LoadError : public std::runtime_error {
   public:
    enum class Kind { malformedLine };

    // `lineNumber` counts every line from 1, skipped ones included.
    static LoadError malformedLine(std::int64_t lineNumber) {
      return LoadError(Kind::malformedLine, lineNumber);
    }

    Kind kind() const noexcept { return kind_; }
    std::int64_t lineNumber() const noexcept { return lineNumber_; }

    friend bool operator==(const LoadError& a, const LoadError& b) noexcept {
      return a.kind_ == b.kind_ && a.lineNumber_ == b.lineNumber_;
    }

   private:
    LoadError(Kind kind, std::int64_t lineNumber);

    Kind kind_;
    std::int64_t lineNumber_;
  };

  using Entries = StringMap<std::string>;
  using ZipfMap = StringMap<double>;

  static constexpr std::string_view resourceName = "english_words";
  static constexpr std::string_view resourceExtension = "tsv";
  static constexpr double ln10 = 2.302585092994046;
  // Zipf value for brand words the list lacks.
  static constexpr double unknownBrandZipf = 3.0;

  // ln10 × (z − 9) for z > 0; ln10 × (−6) for zero, negative or NaN.
  static double logProbabilityOfZipf(double zipf) noexcept;

  // The empty lexicon.
  EnglishLexicon();
  // Builds the sorted tables; a Zipf value without a display form is dropped.
  EnglishLexicon(Entries entries, ZipfMap zipf);

  static EnglishLexicon empty();
  // Parses the file's whole text. Throws LoadError; invalid UTF-8 is
  // repaired to U+FFFD first.
  static EnglishLexicon fromTsv(std::string_view text);

  // The bundled resource's text; throws platform::ResourceNotFound, a
  // platform::FileError on a read failure, and a platform::FileError with
  // EILSEQ when the text is not valid UTF-8.
  static std::string bundledText();
  static EnglishLexicon loadBundled();
  // The bundled file mapped and answered in place; falls back to parsing
  // the text when its keys are not strictly ascending or not all valid
  // UTF-8 (and that text must be valid UTF-8, as for bundledText()).
  static EnglishLexicon loadBundledCompact();
  // Same over given bytes; `path` only names the file in errors.
  static EnglishLexicon loadCompact(MappedBytes blob, const std::filesystem::path& path = {});

  // Listed keys (compact form: kept lines).
  std::size_t count() const noexcept;
  bool isCompact() const noexcept;

  std::optional<std::string_view> canonical(std::string_view lowercased) const;
  bool contains(std::string_view lowercased) const;
  std::optional<double> logProbability(std::string_view lowercased) const;
  std::optional<EnglishEdge> edge(std::string_view lowercased) const;
  // Exact match of bytes[start, end) among the words with a probability;
  // compares in place, allocates nothing. A range outside the bytes finds
  // nothing.
  std::optional<EnglishEdge> edge(std::span<const std::uint8_t> bytes, std::size_t start,
                                  std::size_t end) const noexcept;
  std::optional<EnglishEdge> edge(std::string_view bytes, std::size_t start,
                                  std::size_t end) const noexcept;
  // Whether some listed key (with or without a probability) begins with the
  // UTF-8 bytes of `prefix`, taken as given.
  bool hasWord(std::string_view prefix) const noexcept;

 private:
  explicit EnglishLexicon(std::shared_ptr<const EnglishReader> reader);

  // The storage form: parsed tables or the file in place.
  std::shared_ptr<const EnglishReader> reader_;
};

}  // namespace brevanto
