/*
 * Checks the conversion between two-key codes and pinyin in both directions, for single syllables
 * and for longer key runs. Most tests share one decoder built from the Flypy scheme and compare it
 * with literal tables; two loops then check it against the scheme's own code lists and maps. A
 * small handmade scheme with keys outside ASCII covers decoding by characters instead of bytes.
 * The last test destroys a decoder while its copy is still in use.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto {
namespace {

using Text = std::optional<std::string>;
constexpr std::nullopt_t none = std::nullopt;

// The decoder is built on the first call and then shared, so its tables are set up once. The
// returned reference stays valid for every test that runs later.
const ShuangpinDecoder& flypy() {
  static const ShuangpinDecoder decoder(FlypyScheme::flypy());
  return decoder;
}

TEST(ShuangpinDecoderTest, DecodeSyllable) {
  const struct {
    const char* code;
    Text pinyin;
  } cases[] = {
      {"ni", "ni"},   {"hc", "hao"},     {"hk", "huai"},     {"vl", "zhuang"},  {"ui", "shi"},
      {"ii", "chi"},  {"lv", "l\u00FC"}, {"lt", "l\u00FCe"}, {"jt", "jue"},     {"nv", "n\u00FC"},
      {"dv", "dui"},  {"bs", "bong"},    {"sk", "suai"},     {"aa", "a"},       {"ah", "ang"},
      {"yr", "yuan"}, {"oo", "o"},       {"ww", "wei"},      {"er", "er"},      {"ak", none},
      {"oa", none},   {"yo", none},      {"jo", none},       {"bv", none},      {"vn", none},
      {"Ni", none},   {"NI", none},      {"n", none},        {"nih", none},     {"", none},
      {"n1", none},   {";a", none},      {"\r\n", none},     {"n\u00FC", none}, {"ni\u0301", none},
  };
  // The owning and the view form of the lookup must agree on each code, including on whether there
  // is a result at all.
  for (const auto& c : cases) {
    EXPECT_EQ(flypy().decodeSyllable(c.code), c.pinyin) << "code '" << c.code << "'";
    const auto view = flypy().decodeSyllableView(c.code);
    EXPECT_EQ(view.has_value(), c.pinyin.has_value()) << "code '" << c.code << "'";
    // Both sides are checked before they are dereferenced, so a disagreement about presence is
    // reported above and does not read an empty optional here.
    if (view && c.pinyin) {
      EXPECT_EQ(*view, *c.pinyin);
    }
  }
}

// The third member is true even for a pair without pinyin: an unknown code still takes its place
// in the list.
Syllable syllable(std::string code, Text pinyin) { return Syllable{std::move(code), pinyin, true}; }

// Keys are cut into pairs from the left, and a single character left over becomes the tail.
// Nothing is resynchronised: in 你ni the first pair is 你n, which has no pinyin, and i is the tail,
// although ni alone would decode.
TEST(ShuangpinDecoderTest, DecodePairsStrictlyFromTheStart) {
  const struct {
    const char* keys;
    std::vector<Syllable> syllables;
    Text tail;
  } cases[] = {
      {"nihc", {syllable("ni", "ni"), syllable("hc", "hao")}, none},
      {"nih", {syllable("ni", "ni")}, "h"},
      {"h", {}, "h"},
      {"", {}, none},
      {"aa", {syllable("aa", "a")}, none},
      {"ak", {syllable("ak", none)}, none},
      {"Ni", {syllable("Ni", none)}, none},
      // An unknown pair keeps its place; later pairs are not shifted.
      {"oanihc", {syllable("oa", none), syllable("ni", "ni"), syllable("hc", "hao")}, none},
      {"n,hc", {syllable("n,", none), syllable("hc", "hao")}, none},
      // Characters, not bytes: a combining mark joins its letter, CR LF is one.
      {"ni\u0301hc", {syllable("ni\u0301", none), syllable("hc", "hao")}, none},
      {"\u4F60ni", {syllable("\u4F60n", none)}, "i"},
      {"\r\nni", {syllable("\r\nn", none)}, "i"},
      {"ni\r\n", {syllable("ni", "ni")}, "\r\n"},
      {"ni\rhc", {syllable("ni", "ni"), syllable("\rh", none)}, "c"},
  };
  for (const auto& c : cases) {
    const DecodeResult result = flypy().decode(c.keys);
    EXPECT_EQ(result.syllables, c.syllables) << "keys '" << c.keys << "'";
    EXPECT_EQ(result.incompleteTail, c.tail) << "keys '" << c.keys << "'";
  }
}

TEST(ShuangpinDecoderTest, CodesListTheSyllablesOnly) {
  const DecodeResult result = flypy().decode("nihcu");
  // The fifth key, u, has no partner, so it is missing from the codes.
  EXPECT_EQ(result.codes(), (std::vector<std::string>{"ni", "hc"}));
  EXPECT_EQ(result, flypy().decode("nihcu"));
  // Both inputs have the same syllables ni and hc and differ just in the tail, so this shows that
  // equality takes the tail into account.
  EXPECT_NE(result, flypy().decode("nihcv"));
}

TEST(ShuangpinDecoderTest, EncodeSyllable) {
  const struct {
    const char* syllable;
    Text code;
  } cases[] = {
      {"a", "aa"},       {"er", "er"},       {"yu", "yu"},   {"ju", "ju"},     {"l\u00FC", "lv"},
      {"n\u00FC", "nv"}, {"l\u00FCe", "lt"}, {"jue", "jt"},  {"ang", "ah"},    {"yuan", "yr"},
      {"o", "oo"},       {"zhuang", "vl"},   {"shi", "ui"},  {"chi", "ii"},    {"za", "za"},
      {"zang", "zh"},    {"hao", "hc"},      {"huai", "hk"}, {"lv", none},     {"lue", none},
      {"lve", none},     {"m", none},        {"ng", none},   {"", none},       {"zh", none},
      {"ni3", none},     {"n\u01D0", none},  {"Ni", none},   {"ni hao", none}, {"lu\u0308", none},
      {"jo", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flypy().encode(c.syllable), c.code) << "syllable '" << c.syllable << "'";
  }
}

TEST(ShuangpinDecoderTest, EncodeSequence) {
  EXPECT_EQ(flypy().encode(std::vector<std::string>{}), "");
  // A single empty syllable encodes to none, so the empty string expected here shows that the
  // braces reach the sequence overload.
  EXPECT_EQ(flypy().encode({}), "");
  EXPECT_EQ(flypy().encode({"ni", "hao"}), "nihc");
  EXPECT_EQ(flypy().encode(std::vector<std::string>{"zhong", "guo", "ren"}), "vsgorf");
  // One syllable that cannot be encoded voids the whole sequence; the result is not a shortened
  // nihc.
  EXPECT_EQ(flypy().encode({"ni", "lv", "hao"}), none);
  EXPECT_EQ(flypy().encode({"ni", ""}), none);
}

// Going back to the same code also proves that no two listed codes share a pinyin, since one of
// them would then return the other.
TEST(ShuangpinDecoderTest, EveryListedCodeRoundTrips) {
  std::size_t checked = 0;
  for (const auto& [lead, codes] : FlypyScheme::flypy().codesByLeadKey()) {
    for (const std::string& code : codes) {
      const Text pinyin = flypy().decodeSyllable(code);
      ASSERT_TRUE(pinyin.has_value()) << code;
      EXPECT_EQ(flypy().encode(*pinyin), code) << code << " -> " << *pinyin;
      ++checked;
    }
  }
  // The sum is 541. Without it the loops would also pass on an empty or shortened list.
  EXPECT_EQ(checked, 4 * 23 + 2 * 25 + 2 * 26 + 3 * 24 + 10 * 24 + 5 + 5 + 2 + 9 + 14u);
}

TEST(ShuangpinDecoderTest, EveryLowerCasePairAgreesWithTheTables) {
  // The precomputed pair table against the scheme's own maps.
  const SchemeDefinition& scheme = FlypyScheme::flypy();
  for (char a = 'a'; a <= 'z'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) {
      // The braces make a string of these two characters; parentheses would be read as a count and
      // a fill character.
      const std::string code{a, b};
      Text expected;
      const std::string first(1, a), second(1, b);
      // A zero-initial lead key settles the matter: if the pair is not in that table, expected
      // stays empty and the initial tables are not tried. That is why ak gives none.
      if (scheme.zeroInitialLeadKeys().contains(first)) {
        if (auto it = scheme.zeroDecodeTable().find(code); it != scheme.zeroDecodeTable().end()) {
          expected = it->second;
        }
      } else if (auto cls = scheme.initialClass(first)) {
        const auto& table = scheme.finalTable().at(*cls);
        if (auto it = table.find(second); it != table.end()) {
          // The pinyin is the initial followed by the final of its class, as in hc: h and ao give
          // hao.
          expected = scheme.keyToInitial().at(first) + it->second;
        }
      }
      EXPECT_EQ(flypy().decodeSyllable(code), expected) << code;
    }
  }
}

// Keys outside ASCII go through the general path.
SchemeDefinition unicodeScheme() {
  using Table = SchemeDefinition::TextMap<std::string>;
  // b shares the class of s, so both take the same finals. The single code point é and the pair e
  // plus accent are separate keys with different finals, so normalising the text would confuse sa
  // with se.
  return SchemeDefinition(
      9, "unicode", CharacterSet{"\u00E6"}, Table{{"\u00DF", "s"}, {"b", "b"}},
      SchemeDefinition::TextMap<InitialClass>{{"s", InitialClass("s")}, {"b", InitialClass("s")}},
      SchemeDefinition::ClassTables{
          {InitialClass("s"), Table{{"\u00E9", "a"}, {"e\u0301", "e"}, {"o", "o"}}}},
      Table{{"\u00E6\u00E6", "ai"}, {"bz", "bzz"}});
}

TEST(ShuangpinDecoderTest, GeneralSchemesDecodeByCharacters) {
  const ShuangpinDecoder decoder(unicodeScheme());
  EXPECT_EQ(decoder.decodeSyllable("\u00DF\u00E9"), "sa");
  EXPECT_EQ(decoder.decodeSyllable("\u00DFe\u0301"), "se");  // a two-scalar second key
  EXPECT_EQ(decoder.decodeSyllable("be\u0301"), "be");
  EXPECT_EQ(decoder.decodeSyllable("\u00DFo"), "so");
  EXPECT_EQ(decoder.decodeSyllable("\u00E6\u00E6"), "ai");
  // A plain e is not the accented key, so it must not match as a prefix of it.
  EXPECT_EQ(decoder.decodeSyllable("\u00DFe"), none);
  // "bz" is a zero-initial code, but b is no lead key: only the initial tables count.
  EXPECT_EQ(decoder.decodeSyllable("bz"), none);

  // These are five characters although more code points: two pairs, then æ alone as the tail.
  const DecodeResult result = decoder.decode("\u00DFe\u0301bo\u00E6");
  EXPECT_EQ(result.syllables,
            (std::vector<Syllable>{syllable("\u00DFe\u0301", "se"), syllable("bo", "bo")}));
  EXPECT_EQ(result.incompleteTail, "\u00E6");

  EXPECT_EQ(decoder.encode("sa"), "\u00DF\u00E9");
  EXPECT_EQ(decoder.encode("se"), "\u00DFe\u0301");
  EXPECT_EQ(decoder.encode("ai"), "\u00E6\u00E6");
  // Encoding does find this zero-initial code, so bzz gives bz even though bz does not decode.
  EXPECT_EQ(decoder.encode("bzz"), "bz");
  EXPECT_EQ(decoder.encode({"sa", "bo"}), "\u00DF\u00E9bo");
}

TEST(ShuangpinDecoderTest, CopiesOutliveTheOriginal) {
  // The optional lets the original be destroyed early. Had the copy kept pointers into the
  // original's tables, the lookup after the reset would read freed memory.
  std::optional<ShuangpinDecoder> original(std::in_place, FlypyScheme::make());
  const ShuangpinDecoder copy = *original;
  original.reset();
  EXPECT_EQ(copy.decodeSyllable("hc"), "hao");
  EXPECT_EQ(copy.scheme(), FlypyScheme::flypy());
}

}  // namespace
}  // namespace brevanto
