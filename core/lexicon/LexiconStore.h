#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/lexicon/LexiconBlobFormat.h"
#include "core/lexicon/LexiconPosting.h"
#include "core/lexicon/MappedBytes.h"
#include "core/lexicon/StringMap.h"
#include "platform/SharedBytes.h"

namespace brevanto {

class LexiconReader;
class SchemeDefinition;

// The loaded word lexicon: the postings of every double-pinyin key string.
//
// Parsed form: the whole file turned into a table. Mapped form: the file used
// in place through a hash index over its keys, decoding a key's postings on
// first use into a bounded cache. One store is shared by every engine copy
// (hence non-copyable, handed out as shared_ptr<const>) and may be asked from
// several threads; the cache is its only mutable state.
class LexiconStore {
 public:
  // The cache is emptied as a whole when an insertion finds it this full.
  static constexpr std::size_t cacheLimit = 4096;

  // Parsed form from any bytes (shipped file or override). Throws
  // LexiconBlobFormat::ParseError; nothing of the bytes is kept.
  LexiconStore(std::span<const std::uint8_t> data, const SchemeDefinition& scheme);
  LexiconStore(const platform::SharedBytes& data, const SchemeDefinition& scheme);
  // Mapped form over the file's bytes, which the store keeps alive. Throws
  // LexiconBlobFormat::ParseError.
  LexiconStore(MappedBytes mapped, const SchemeDefinition& scheme);

  LexiconStore(const LexiconStore&) = delete;
  LexiconStore& operator=(const LexiconStore&) = delete;
  ~LexiconStore();

  // "lexicon.bin" from the core resource bundle, read whole. Throws
  // platform::ResourceNotFound or platform::FileError.
  static platform::SharedBytes bundledData();
  static std::shared_ptr<const LexiconStore> loadBundled(const SchemeDefinition& scheme);
  // Same resource, always mapped, in the mapped form.
  static std::shared_ptr<const LexiconStore> loadBundledCompact(const SchemeDefinition& scheme);

  // The key's postings in file order; empty for an unknown key. Never throws
  // (short of running out of memory).
  PostingList postings(std::string_view key) const;

  std::int64_t keyCount() const noexcept { return keyCount_; }
  std::int64_t maxSyllables() const noexcept { return maxSyllables_; }
  double logTotalCount() const noexcept { return logTotalCount_; }
  bool isMapped() const noexcept { return mapped_; }

 private:
  friend struct LexiconStoreInternals;

  // The storage form: the parsed table or the file in place.
  std::unique_ptr<const LexiconReader> reader_;
  bool mapped_ = false;
  std::int64_t keyCount_ = 0;
  std::int64_t maxSyllables_ = 0;
  double logTotalCount_ = 0.0;
};

}  // namespace brevanto
