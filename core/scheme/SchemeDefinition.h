#pragma once

// A double-pinyin scheme: the forward tables that say how two keys spell a
// syllable, and the reverse tables derived from them once, at construction.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scheme/CharacterSet.h"
#include "core/scheme/InitialClass.h"

namespace brevanto {

class SchemeDefinition {
 public:
  // Keys are characters (one grapheme cluster each) held as UTF-8 text.
  template <typename Value>
  using TextMap = std::map<std::string, Value, std::less<>>;
  using ClassTables = std::map<InitialClass, TextMap<std::string>>;

  // Derives initialToKey, finalReverse, codesByLeadKey and zeroEncodeTable.
  // Throws std::invalid_argument when a reversed table is not one-to-one or
  // a key is not exactly one character: such a scheme is a programming
  // error, not data.
  SchemeDefinition(std::uint16_t schemeId, std::string displayName,
                   CharacterSet zeroInitialLeadKeys, TextMap<std::string> keyToInitial,
                   TextMap<InitialClass> initialToClass, ClassTables finalTable,
                   TextMap<std::string> zeroDecodeTable);

  std::uint16_t schemeId() const noexcept { return schemeId_; }
  const std::string& displayName() const noexcept { return displayName_; }
  const CharacterSet& zeroInitialLeadKeys() const noexcept { return zeroInitialLeadKeys_; }
  // first key → initial
  const TextMap<std::string>& keyToInitial() const noexcept { return keyToInitial_; }
  // initial → its class
  const TextMap<InitialClass>& initialToClass() const noexcept { return initialToClass_; }
  // per class: second key → final
  const ClassTables& finalTable() const noexcept { return finalTable_; }
  // two-key code → zero-initial syllable
  const TextMap<std::string>& zeroDecodeTable() const noexcept { return zeroDecodeTable_; }
  // initial → first key
  const TextMap<std::string>& initialToKey() const noexcept { return initialToKey_; }
  // per class: final → second key
  const ClassTables& finalReverse() const noexcept { return finalReverse_; }
  // zero-initial syllable → code
  const TextMap<std::string>& zeroEncodeTable() const noexcept { return zeroEncodeTable_; }
  // every valid two-key code, grouped by first key, each list ascending
  const TextMap<std::vector<std::string>>& codesByLeadKey() const noexcept {
    return codesByLeadKey_;
  }

  // The class of the initial the key stands for; nothing for lead keys and
  // keys the scheme does not know.
  std::optional<InitialClass> initialClass(std::string_view key) const;

  friend bool operator==(const SchemeDefinition&, const SchemeDefinition&) = default;

 private:
  std::uint16_t schemeId_;
  std::string displayName_;
  CharacterSet zeroInitialLeadKeys_;
  TextMap<std::string> keyToInitial_;
  TextMap<InitialClass> initialToClass_;
  ClassTables finalTable_;
  TextMap<std::string> zeroDecodeTable_;
  TextMap<std::string> initialToKey_;
  ClassTables finalReverse_;
  TextMap<std::string> zeroEncodeTable_;
  TextMap<std::vector<std::string>> codesByLeadKey_;
};

}  // namespace brevanto
