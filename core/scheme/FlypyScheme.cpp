/*
 * Builds a double-pinyin scheme from literal tables and keeps one shared instance. make fills the
 * first-key table, groups the initials into classes, derives a table of finals per class from a
 * common base and adds the zero-initial codes. The SchemeDefinition constructor then checks the
 * keys and derives the reverse tables, so within the first-key table, each class table and the
 * zero-initial table no two keys may share a value.
 */
#include "core/scheme/FlypyScheme.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace brevanto {

namespace {

using Entries = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A key listed twice keeps its first value, since emplace does not overwrite.
SchemeDefinition::TextMap<std::string> textMap(Entries entries) {
  SchemeDefinition::TextMap<std::string> out;
  for (const auto& [key, value] : entries) out.emplace(key, value);
  return out;
}

// base is taken by value, so each class starts from its own copy and the common table stays
// unchanged for the next one.
SchemeDefinition::TextMap<std::string> withEntries(SchemeDefinition::TextMap<std::string> base,
                                                   Entries entries) {
  // A class entry replaces a common one with the same key.
  for (const auto& [key, value] : entries) base.insert_or_assign(std::string(key), value);
  return base;
}

}  // namespace

const SchemeDefinition& FlypyScheme::flypy() {
  // If make throws, the static stays uninitialised and the next call tries again.
  static const SchemeDefinition scheme = make();
  return scheme;
}

SchemeDefinition FlypyScheme::make() {
  SchemeDefinition::TextMap<std::string> keyToInitial;
  for (const std::string_view initial :
       {"b", "p", "m", "f", "d", "t", "n", "l", "g", "k", "h", "j", "q", "x", "r", "z", "c", "s"}) {
    keyToInitial.emplace(initial, initial);
  }
  // The two-letter initials sit on letters no initial above uses. That makes 21 first keys; the
  // remaining letters a, e, o, w and y are the lead keys passed at the end, so no letter has both
  // roles.
  keyToInitial.emplace("v", "zh");
  keyToInitial.emplace("i", "ch");
  keyToInitial.emplace("u", "sh");

  SchemeDefinition::TextMap<InitialClass> initialToClass;
  // The class chooses the table that reads the second key. An initial left out here would keep its
  // key but form no codes.
  auto assign = [&initialToClass](const InitialClass& cls,
                                  std::initializer_list<std::string_view> initials) {
    for (const std::string_view initial : initials) initialToClass.emplace(initial, cls);
  };
  assign(InitialClass::bpmf(), {"b", "p", "m", "f"});
  assign(InitialClass::dt(), {"d", "t"});
  assign(InitialClass::nl(), {"n", "l"});
  assign(InitialClass::jqx(), {"j", "q", "x"});
  assign(InitialClass::gkhzh(), {"g", "k", "h", "zh", "ch", "sh", "r", "z", "c", "s"});

  // Finals on the same key in every class. The tables describe keys rather than a list of real
  // syllables: "by" decodes to "bun".
  const auto common = textMap({
      {"q", "iu"},
      {"w", "ei"},
      {"y", "un"},
      {"p", "ie"},
      {"d", "ai"},
      {"f", "en"},
      {"g", "eng"},
      {"h", "ang"},
      {"j", "an"},
      {"z", "ou"},
      {"c", "ao"},
      {"b", "in"},
      {"m", "ian"},
      {"a", "a"},
      {"e", "e"},
      {"i", "i"},
      {"u", "u"},
  });

  SchemeDefinition::ClassTables finalTable;
  // The o key differs by class: "bo" stays "bo", while "do" decodes to "duo".
  finalTable.emplace(
      InitialClass::bpmf(),
      withEntries(
          common,
          {{"o", "o"}, {"k", "ing"}, {"l", "uang"}, {"s", "ong"}, {"x", "ia"}, {"n", "iao"}}));
  finalTable.emplace(InitialClass::dt(), withEntries(common, {{"o", "uo"},
                                                              {"k", "ing"},
                                                              {"l", "uang"},
                                                              {"s", "ong"},
                                                              {"x", "ia"},
                                                              {"n", "iao"},
                                                              {"r", "uan"},
                                                              {"v", "ui"}}));
  // "lv" decodes to "lü" and "lt" to "lüe". The ü is the single code point U+00FC, and lookups
  // compare exact text, so a decomposed ü would not match when encoding.
  finalTable.emplace(InitialClass::nl(), withEntries(common, {{"o", "uo"},
                                                              {"k", "ing"},
                                                              {"l", "iang"},
                                                              {"s", "ong"},
                                                              {"x", "ia"},
                                                              {"n", "iao"},
                                                              {"r", "uan"},
                                                              {"v", "\u00FC"},
                                                              {"t", "\u00FCe"}}));
  // Here s is "iong", so "js" is "jiong" where "ds" is "dong". There is no entry for o or v, so
  // "jo" is not a code.
  finalTable.emplace(InitialClass::jqx(), withEntries(common, {{"k", "ing"},
                                                               {"l", "iang"},
                                                               {"s", "iong"},
                                                               {"x", "ia"},
                                                               {"n", "iao"},
                                                               {"r", "uan"},
                                                               {"t", "ue"}}));
  // k and x change meaning: "gk" is "guai" and "gx" is "gua", where "bk" is "bing". n has no entry
  // in this class.
  finalTable.emplace(InitialClass::gkhzh(), withEntries(common, {{"o", "uo"},
                                                                 {"k", "uai"},
                                                                 {"l", "uang"},
                                                                 {"s", "ong"},
                                                                 {"x", "ua"},
                                                                 {"r", "uan"},
                                                                 {"v", "ui"}}));

  // These codes are stored whole because their first key stands for no initial, and the value
  // carries any y or w itself: "yh" is "yang". Each must begin with a lead key given below, since
  // the decoder consults this table only after one of those.
  auto zeroDecodeTable = textMap({
      {"aa", "a"},   {"oo", "o"},    {"ee", "e"},    {"ai", "ai"},   {"ei", "ei"},   {"ao", "ao"},
      {"ou", "ou"},  {"an", "an"},   {"en", "en"},   {"ah", "ang"},  {"eg", "eng"},  {"er", "er"},
      {"yi", "yi"},  {"ya", "ya"},   {"ye", "ye"},   {"yc", "yao"},  {"yz", "you"},  {"yj", "yan"},
      {"yb", "yin"}, {"yh", "yang"}, {"yk", "ying"}, {"ys", "yong"}, {"yu", "yu"},   {"yr", "yuan"},
      {"yt", "yue"}, {"yy", "yun"},  {"wu", "wu"},   {"wa", "wa"},   {"wo", "wo"},   {"wd", "wai"},
      {"ww", "wei"}, {"wj", "wan"},  {"wf", "wen"},  {"wh", "wang"}, {"wg", "weng"},
  });

  return SchemeDefinition(1, "小鹤双拼", CharacterSet{"a", "e", "o", "w", "y"},
                          std::move(keyToInitial), std::move(initialToClass), std::move(finalTable),
                          std::move(zeroDecodeTable));
}

}  // namespace brevanto
