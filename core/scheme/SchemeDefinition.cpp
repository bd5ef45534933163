/*
 * Validates the forward tables of a scheme and derives the opposite lookups and the codes under
 * each first key. The constructor does all of it, so a scheme that breaks a rule throws and no
 * partly built object remains. Keys are checked before anything is derived from them.
 */
#include "core/scheme/SchemeDefinition.h"

#include <set>
#include <stdexcept>
#include <utility>

#include "core/scheme/Characters.h"
#include "platform/Text.h"

namespace brevanto {

namespace {

void requireCharacter(std::string_view key, std::string_view table) {
  if (!characters::isSingle(key)) {
    throw std::invalid_argument("scheme: key \"" + std::string(key) + "\" of " +
                                std::string(table) + " is not one character");
  }
}

// Inverts a table, refusing two keys with the same value.
SchemeDefinition::TextMap<std::string> reversed(const SchemeDefinition::TextMap<std::string>& table,
                                                std::string_view name) {
  SchemeDefinition::TextMap<std::string> out;
  for (const auto& [key, value] : table) {
    // Letting a second key through would lose it in the reverse table, and encoding could then
    // never produce it.
    if (!out.emplace(value, key).second) {
      throw std::invalid_argument("scheme: " + std::string(name) + " maps two keys to \"" + value +
                                  "\"");
    }
  }
  return out;
}

}  // namespace

// The parameters have been moved from when the body runs, so it must read the members with the
// trailing underscore.
SchemeDefinition::SchemeDefinition(std::uint16_t schemeId, std::string displayName,
                                   CharacterSet zeroInitialLeadKeys,
                                   TextMap<std::string> keyToInitial,
                                   TextMap<InitialClass> initialToClass, ClassTables finalTable,
                                   TextMap<std::string> zeroDecodeTable)
    : schemeId_(schemeId),
      displayName_(std::move(displayName)),
      zeroInitialLeadKeys_(std::move(zeroInitialLeadKeys)),
      keyToInitial_(std::move(keyToInitial)),
      initialToClass_(std::move(initialToClass)),
      finalTable_(std::move(finalTable)),
      zeroDecodeTable_(std::move(zeroDecodeTable)) {
  for (const std::string& key : zeroInitialLeadKeys_) requireCharacter(key, "zeroInitialLeadKeys");
  for (const auto& [key, initial] : keyToInitial_) requireCharacter(key, "keyToInitial");
  for (const auto& [cls, table] : finalTable_) {
    for (const auto& [key, final] : table) requireCharacter(key, "finalTable." + cls.rawValue);
  }

  initialToKey_ = reversed(keyToInitial_, "keyToInitial");
  // Each class is reversed by itself, so the same final may sit on different keys in different
  // classes.
  for (const auto& [cls, table] : finalTable_) {
    finalReverse_.emplace(cls, reversed(table, "finalTable." + cls.rawValue));
  }

  // The sets sort the codes and merge one that both loops below produce.
  TextMap<std::set<std::string>> codeSets;
  for (const auto& [key, initial] : keyToInitial_) {
    const auto cls = initialToClass_.find(initial);
    // An initial without a class, or a class without a table, is no error; it adds no codes.
    if (cls == initialToClass_.end()) continue;
    const auto table = finalTable_.find(cls->second);
    if (table == finalTable_.end()) continue;
    for (const auto& [second, final] : table->second) {
      // The code joins keys, not the initial: v stands for "zh", so with l it is listed as "vl".
      codeSets[key].insert(key + second);
    }
  }
  for (const auto& [code, syllable] : zeroDecodeTable_) {
    // An empty code has no first character to be filed under.
    if (code.empty()) continue;
    codeSets[std::string(platform::firstGrapheme(code))].insert(code);
  }
  for (auto& [key, codes] : codeSets) {
    codesByLeadKey_.emplace(key, std::vector<std::string>(codes.begin(), codes.end()));
  }

  zeroEncodeTable_ = reversed(zeroDecodeTable_, "zeroDecodeTable");
}

// Two lookups in a row, key to initial and initial to class: in the flypy scheme v gives "zh",
// then gkhzh.
std::optional<InitialClass> SchemeDefinition::initialClass(std::string_view key) const {
  const auto initial = keyToInitial_.find(key);
  if (initial == keyToInitial_.end()) return std::nullopt;
  const auto cls = initialToClass_.find(initial->second);
  if (cls == initialToClass_.end()) return std::nullopt;
  return cls->second;
}

}  // namespace brevanto
