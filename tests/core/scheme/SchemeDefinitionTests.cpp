/*
 * Tests SchemeDefinition in two ways: against the built-in Flypy tables, and with a tiny scheme
 * from SchemeParts whose tables each test can alter. A definition takes forward tables from keys
 * to initials, classes, finals and syllables, and derives the reverse tables and the sorted code
 * list for each lead key. Since the reverse tables need unique values, the constructor throws on
 * duplicates and on malformed keys. The expected sizes below are linked, so a change to one
 * forward table usually shifts several of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/scheme/FlypyScheme.h"
#include "core/scheme/SchemeDefinition.h"

namespace brevanto {
namespace {

using Table = SchemeDefinition::TextMap<std::string>;

const SchemeDefinition& flypy() { return FlypyScheme::flypy(); }

TEST(FlypySchemeTest, IdentityAndForwardTableSizes) {
  EXPECT_EQ(flypy().schemeId(), 1);
  EXPECT_EQ(flypy().displayName(), "小鹤双拼");
  // These five keys and the 21 initial keys together cover the 26 letters that codesByLeadKey
  // lists.
  EXPECT_EQ(flypy().zeroInitialLeadKeys(), (CharacterSet{"a", "e", "o", "w", "y"}));
  EXPECT_EQ(flypy().keyToInitial().size(), 21u);
  EXPECT_EQ(flypy().initialToClass().size(), 21u);
  EXPECT_EQ(flypy().zeroDecodeTable().size(), 35u);
  EXPECT_EQ(flypy().zeroEncodeTable().size(), 35u);
  EXPECT_EQ(flypy().initialToKey().size(), 21u);
}

TEST(FlypySchemeTest, ClassTablesHoldCommonPlusClassEntries) {
  const struct {
    const InitialClass& cls;
    std::size_t size;
  } cases[] = {
      {InitialClass::bpmf(), 23}, {InitialClass::dt(), 25},    {InitialClass::nl(), 26},
      {InitialClass::jqx(), 24},  {InitialClass::gkhzh(), 24},
  };
  ASSERT_EQ(flypy().finalTable().size(), 5u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls.rawValue);
    EXPECT_EQ(flypy().finalTable().at(c.cls).size(), c.size);
    // Equal sizes in both directions mean that no two second keys of a class share a final.
    EXPECT_EQ(flypy().finalReverse().at(c.cls).size(), c.size);
  }
  EXPECT_FALSE(flypy().finalTable().at(InitialClass::jqx()).contains("o"));
  EXPECT_FALSE(flypy().finalTable().at(InitialClass::gkhzh()).contains("n"));
  EXPECT_EQ(flypy().finalTable().at(InitialClass::gkhzh()).at("k"), "uai");
  EXPECT_EQ(flypy().finalTable().at(InitialClass::bpmf()).at("o"), "o");
}

// Only a single lower-case initial key has a class. Zero-initial lead keys, capitals, punctuation,
// the empty string and longer strings such as "vv" give nullopt.
TEST(FlypySchemeTest, InitialClassOfKey) {
  const struct {
    const char* key;
    std::optional<InitialClass> expected;
  } cases[] = {
      {"v", InitialClass::gkhzh()}, {"i", InitialClass::gkhzh()}, {"u", InitialClass::gkhzh()},
      {"r", InitialClass::gkhzh()}, {"l", InitialClass::nl()},    {"b", InitialClass::bpmf()},
      {"t", InitialClass::dt()},    {"x", InitialClass::jqx()},   {"a", std::nullopt},
      {"e", std::nullopt},          {"o", std::nullopt},          {"w", std::nullopt},
      {"y", std::nullopt},          {"B", std::nullopt},          {"L", std::nullopt},
      {";", std::nullopt},          {",", std::nullopt},          {"", std::nullopt},
      {"vv", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flypy().initialClass(c.key), c.expected) << "key '" << c.key << "'";
  }
}

// Reverse lookups depend on the class: the final typed with "t" is spelled with ü after n or l,
// but as "ue" after j, q or x. Zero-initial syllables skip the classes and map straight to a whole
// two-key code.
TEST(FlypySchemeTest, ReverseTables) {
  const auto& nl = flypy().finalReverse().at(InitialClass::nl());
  EXPECT_EQ(nl.at("\u00FC"), "v");
  EXPECT_EQ(nl.at("\u00FCe"), "t");
  const auto& jqx = flypy().finalReverse().at(InitialClass::jqx());
  EXPECT_EQ(jqx.at("ue"), "t");
  EXPECT_FALSE(jqx.contains("\u00FC"));

  const std::pair<const char*, const char*> zero[] = {
      {"a", "aa"}, {"ang", "ah"}, {"yue", "yt"}, {"weng", "wg"}, {"o", "oo"}, {"er", "er"},
  };
  for (const auto& [syllable, code] : zero) EXPECT_EQ(flypy().zeroEncodeTable().at(syllable), code);

  EXPECT_EQ(flypy().initialToKey().at("zh"), "v");
  EXPECT_EQ(flypy().initialToKey().at("ch"), "i");
  EXPECT_EQ(flypy().initialToKey().at("sh"), "u");
  EXPECT_EQ(flypy().initialToKey().at("b"), "b");
}

TEST(FlypySchemeTest, CodesByLeadKeyCountsPerKey) {
  const auto& codes = flypy().codesByLeadKey();
  ASSERT_EQ(codes.size(), 26u);
  // An initial key has one code for each entry in its class's final table, so "b" has 23 like bpmf
  // and "n" has 26 like nl. The five lead keys at the end add up to 5 + 5 + 2 + 9 + 14 = 35, the
  // size of the zero-initial table.
  const std::pair<std::string, std::size_t> counts[] = {
      {"b", 23}, {"p", 23}, {"m", 23}, {"f", 23}, {"d", 25}, {"t", 25}, {"n", 26},
      {"l", 26}, {"j", 24}, {"q", 24}, {"x", 24}, {"g", 24}, {"k", 24}, {"h", 24},
      {"v", 24}, {"i", 24}, {"u", 24}, {"r", 24}, {"z", 24}, {"c", 24}, {"s", 24},
      {"a", 5},  {"e", 5},  {"o", 2},  {"w", 9},  {"y", 14},
  };
  for (const auto& [key, count] : counts) {
    SCOPED_TRACE(key);
    const auto& list = codes.at(key);
    EXPECT_EQ(list.size(), count);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    for (const std::string& code : list) EXPECT_EQ(code.substr(0, 1), key);
  }
  const auto& v = codes.at("v");
  EXPECT_EQ(v.front(), "va");
  EXPECT_EQ(v.back(), "vz");
  // The final table for this class has no entry for these second keys, so no code may be made up
  // for them.
  EXPECT_EQ(std::count(v.begin(), v.end(), "vn"), 0);
  EXPECT_EQ(std::count(v.begin(), v.end(), "vt"), 0);
}

TEST(FlypySchemeTest, CodesOfLeadKeysAreTheZeroInitialCodes) {
  using List = std::vector<std::string>;
  const auto& codes = flypy().codesByLeadKey();
  EXPECT_EQ(codes.at("a"), (List{"aa", "ah", "ai", "an", "ao"}));
  EXPECT_EQ(codes.at("e"), (List{"ee", "eg", "ei", "en", "er"}));
  EXPECT_EQ(codes.at("o"), (List{"oo", "ou"}));
  EXPECT_EQ(codes.at("w"), (List{"wa", "wd", "wf", "wg", "wh", "wj", "wo", "wu", "ww"}));
  EXPECT_EQ(codes.at("y"), (List{"ya", "yb", "yc", "ye", "yh", "yi", "yj", "yk", "yr", "ys", "yt",
                                 "yu", "yy", "yz"}));
}

TEST(FlypySchemeTest, SharedValueIsBuiltOnceAcrossThreads) {
  // The vector gets its full size before any thread starts, so each thread writes its own element
  // and nothing is reallocated. The reads come after all the joins.
  std::vector<const SchemeDefinition*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&seen, i] { seen[i] = &FlypyScheme::flypy(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* s : seen) EXPECT_EQ(s, seen.front());
  // Equal addresses show one shared object; this comparison shows that its content also matches a
  // freshly made scheme.
  EXPECT_EQ(*seen.front(), FlypyScheme::make());
}

// A small scheme whose tables the tests vary.
struct SchemeParts {
  CharacterSet lead{"a"};
  Table keyToInitial{{"b", "b"}, {"d", "d"}};
  SchemeDefinition::TextMap<InitialClass> initialToClass{{"b", InitialClass("x")},
                                                         {"d", InitialClass("y")}};
  // Class "y" is deliberately left out, so key "d" has a class but no second keys.
  SchemeDefinition::ClassTables finalTable{{InitialClass("x"), Table{{"a", "a"}, {"o", "o"}}}};
  Table zeroDecodeTable{{"aa", "a"}};

  // The checks run in the constructor, so an altered table throws here and not when the parts are
  // assigned.
  SchemeDefinition build() const {
    return SchemeDefinition(7, "test", lead, keyToInitial, initialToClass, finalTable,
                            zeroDecodeTable);
  }
};

TEST(SchemeDefinitionTest, KeysWithoutAClassTableListNoCodes) {
  const SchemeDefinition scheme = SchemeParts{}.build();
  using List = std::vector<std::string>;
  // Codes join the lead key with each second key of its class: "b" with "a" and "o" gives "ba" and
  // "bo". The code "aa" comes from the zero-initial table instead.
  EXPECT_EQ(scheme.codesByLeadKey().at("b"), (List{"ba", "bo"}));
  EXPECT_EQ(scheme.codesByLeadKey().at("a"), (List{"aa"}));
  // "d" has a class but its class has no table.
  EXPECT_FALSE(scheme.codesByLeadKey().contains("d"));
  EXPECT_EQ(scheme.initialClass("d"), InitialClass("y"));
  EXPECT_EQ(scheme.codesByLeadKey().size(), 2u);
}

TEST(SchemeDefinitionTest, KeyThatIsBothInitialAndLeadCollectsBothKindsOfCode) {
  SchemeParts parts;
  // Zero-initial codes are grouped by their first character, so "bz" joins the codes of "b" and
  // sorts after "bo". The empty code has no first character and is left out of the groups, but the
  // reverse table still holds it.
  parts.zeroDecodeTable = {{"aa", "a"}, {"bz", "bzz"}, {"", "nothing"}};
  const SchemeDefinition scheme = parts.build();
  EXPECT_EQ(scheme.codesByLeadKey().at("b"), (std::vector<std::string>{"ba", "bo", "bz"}));
  EXPECT_FALSE(scheme.codesByLeadKey().contains(""));
  EXPECT_EQ(scheme.zeroEncodeTable().at("nothing"), "");
}

TEST(SchemeDefinitionTest, RefusesTablesThatAreNotOneToOne) {
  SchemeParts twoKeysOneInitial;
  // Both keys give initial "b", so the reverse table could not tell which key to return. The two
  // cases after this one repeat the clash for finals within a class and for zero-initial
  // syllables.
  twoKeysOneInitial.keyToInitial = {{"b", "b"}, {"p", "b"}};
  EXPECT_THROW(twoKeysOneInitial.build(), std::invalid_argument);

  SchemeParts twoKeysOneFinal;
  twoKeysOneFinal.finalTable = {{InitialClass("x"), Table{{"a", "a"}, {"o", "a"}}}};
  EXPECT_THROW(twoKeysOneFinal.build(), std::invalid_argument);

  SchemeParts twoCodesOneSyllable;
  twoCodesOneSyllable.zeroDecodeTable = {{"aa", "a"}, {"ab", "a"}};
  EXPECT_THROW(twoCodesOneSyllable.build(), std::invalid_argument);

  // The same final in two different classes is fine.
  SchemeParts sharedAcrossClasses;
  // Finals only need to be unique within a class, because reverse lookup picks the class table
  // first.
  sharedAcrossClasses.finalTable = {{InitialClass("x"), Table{{"a", "a"}}},
                                    {InitialClass("y"), Table{{"a", "a"}}}};
  EXPECT_NO_THROW(sharedAcrossClasses.build());
}

// The one-character rule is tested for initial keys, second keys and lead keys in turn; too long
// and empty are both refused.
TEST(SchemeDefinitionTest, RefusesKeysThatAreNotOneCharacter) {
  SchemeParts longKey;
  longKey.keyToInitial = {{"bb", "b"}};
  EXPECT_THROW(longKey.build(), std::invalid_argument);

  SchemeParts emptySecondKey;
  emptySecondKey.finalTable = {{InitialClass("x"), Table{{"", "a"}}}};
  EXPECT_THROW(emptySecondKey.build(), std::invalid_argument);

  SchemeParts longLead;
  longLead.lead = CharacterSet{"ab"};
  EXPECT_THROW(longLead.build(), std::invalid_argument);

  // One character of several scalars is still one key.
  SchemeParts clusterKey;
  // "e" followed by U+0301 is two code points but one visible character, so length is not counted
  // in bytes or code points.
  clusterKey.keyToInitial = {{"e\u0301", "b"}};
  EXPECT_NO_THROW(clusterKey.build());
}

TEST(SchemeDefinitionTest, EqualityCoversEveryField) {
  const SchemeDefinition base = SchemeParts{}.build();
  EXPECT_EQ(base, SchemeParts{}.build());
  SchemeParts other;
  other.zeroDecodeTable = {{"aa", "ah"}};
  EXPECT_NE(base, other.build());
  // Reuses all of the base's tables and its name, so the id, 8 instead of 7, is the only
  // difference.
  const SchemeDefinition renamed(8, "test", base.zeroInitialLeadKeys(), base.keyToInitial(),
                                 base.initialToClass(), base.finalTable(), base.zeroDecodeTable());
  EXPECT_NE(base, renamed);
}

}  // namespace
}  // namespace brevanto
