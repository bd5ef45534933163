/*
 * Reads a run of letters two at a time and accepts it only when each pair decodes to pinyin that
 * is also in a fixed list of Mandarin syllables. The decoder alone is too generous a test, so
 * every check here goes through both steps. The checks on whole runs build on that pair test, and
 * the search for an English head repeats the whole-run check on ever shorter endings of a token.
 * The only state kept between calls is the syllable set and one shared decoder, each built on
 * first use.
 */
#include "core/scheme/SyllableSpelling.h"

#include <array>
#include <set>
#include <string>

#include "core/scheme/FlypyScheme.h"

namespace brevanto::SyllableSpelling {

namespace {

// The syllables of Mandarin. The layout gives every initial every final of
// its class, so most letter pairs decode; only these are read as pinyin.
const std::set<std::string_view>& mandarinSyllables() {
  // The views point at string literals, so they stay valid for the whole run. Lookup compares
  // bytes, so the entries with ü must be encoded exactly as the decoder spells them.
  static const std::set<std::string_view> syllables = {
      "a", "ai", "an", "ang", "ao", "ba", "bai", "ban", "bang", "bao", "bei", "ben", "beng", "bi", "bian",
      "biao", "bie", "bin", "bing", "bo", "bu", "ca", "cai", "can", "cang", "cao", "ce", "cen", "ceng", "cha",
      "chai", "chan", "chang", "chao", "che", "chen", "cheng", "chi", "chong", "chou", "chu", "chua", "chuai",
      "chuan", "chuang", "chui", "chun", "chuo", "ci", "cong", "cou", "cu", "cuan", "cui", "cun", "cuo", "da",
      "dai", "dan", "dang", "dao", "de", "dei", "den", "deng", "di", "dia", "dian", "diao", "die", "ding",
      "diu", "dong", "dou", "du", "duan", "dui", "dun", "duo", "e", "ei", "en", "eng", "er", "fa", "fan",
      "fang", "fei", "fen", "feng", "fo", "fou", "fu", "ga", "gai", "gan", "gang", "gao", "ge", "gei", "gen",
      "geng", "gong", "gou", "gu", "gua", "guai", "guan", "guang", "gui", "gun", "guo", "ha", "hai", "han",
      "hang", "hao", "he", "hei", "hen", "heng", "hong", "hou", "hu", "hua", "huai", "huan", "huang", "hui",
      "hun", "huo", "ji", "jia", "jian", "jiang", "jiao", "jie", "jin", "jing", "jiong", "jiu", "ju", "juan",
      "jue", "jun", "ka", "kai", "kan", "kang", "kao", "ke", "kei", "ken", "keng", "kong", "kou", "ku", "kua",
      "kuai", "kuan", "kuang", "kui", "kun", "kuo", "la", "lai", "lan", "lang", "lao", "le", "lei", "leng",
      "li", "lia", "lian", "liang", "liao", "lie", "lin", "ling", "liu", "lo", "long", "lou", "lu", "luan",
      "lun", "luo", "lü", "lüe", "ma", "mai", "man", "mang", "mao", "me", "mei", "men", "meng", "mi", "mian",
      "miao", "mie", "min", "ming", "miu", "mo", "mou", "mu", "na", "nai", "nan", "nang", "nao", "ne", "nei",
      "nen", "neng", "ni", "nian", "niang", "niao", "nie", "nin", "ning", "niu", "nong", "nou", "nu", "nuan",
      "nuo", "nü", "nüe", "o", "ou", "pa", "pai", "pan", "pang", "pao", "pei", "pen", "peng", "pi", "pian",
      "piao", "pie", "pin", "ping", "po", "pou", "pu", "qi", "qia", "qian", "qiang", "qiao", "qie", "qin",
      "qing", "qiong", "qiu", "qu", "quan", "que", "qun", "ran", "rang", "rao", "re", "ren", "reng", "ri",
      "rong", "rou", "ru", "rua", "ruan", "rui", "run", "ruo", "sa", "sai", "san", "sang", "sao", "se", "sen",
      "seng", "sha", "shai", "shan", "shang", "shao", "she", "shei", "shen", "sheng", "shi", "shou", "shu",
      "shua", "shuai", "shuan", "shuang", "shui", "shun", "shuo", "si", "song", "sou", "su", "suan", "sui",
      "sun", "suo", "ta", "tai", "tan", "tang", "tao", "te", "teng", "ti", "tian", "tiao", "tie", "ting",
      "tong", "tou", "tu", "tuan", "tui", "tun", "tuo", "wa", "wai", "wan", "wang", "wei", "wen", "weng", "wo",
      "wu", "xi", "xia", "xian", "xiang", "xiao", "xie", "xin", "xing", "xiong", "xiu", "xu", "xuan", "xue",
      "xun", "ya", "yan", "yang", "yao", "ye", "yi", "yin", "ying", "yo", "yong", "you", "yu", "yuan", "yue",
      "yun", "za", "zai", "zan", "zang", "zao", "ze", "zei", "zen", "zeng", "zha", "zhai", "zhan", "zhang",
      "zhao", "zhe", "zhei", "zhen", "zheng", "zhi", "zhong", "zhou", "zhu", "zhua", "zhuai", "zhuan",
      "zhuang", "zhui", "zhun", "zhuo", "zi", "zong", "zou", "zu", "zuan", "zui", "zun", "zuo",
  };
  return syllables;
}

bool isSyllable(std::string_view pair, const ShuangpinDecoder& decoder) {
  const std::optional<std::string_view> pinyin = decoder.decodeSyllableView(pair);
  return pinyin && mandarinSyllables().contains(*pinyin);
}

// Looks at full pairs only: an odd last letter is ignored and an empty run passes, so callers must
// check the length themselves. Writing the bound as i + 1 also keeps the unsigned size from
// wrapping when the run is empty.
bool pairsSpellSyllables(std::string_view letters, const ShuangpinDecoder& decoder) {
  for (std::size_t i = 0; i + 1 < letters.size(); i += 2) {
    if (!isSyllable(letters.substr(i, 2), decoder)) return false;
  }
  return true;
}

// Tries the key with each second key from a to z, since the decoder only answers for full pairs.
bool beginsSyllable(char key, const ShuangpinDecoder& decoder) {
  std::array<char, 2> pair{key, 'a'};
  for (char next = 'a'; next <= 'z'; ++next) {
    pair[1] = next;
    if (isSyllable(std::string_view(pair.data(), pair.size()), decoder)) return true;
  }
  return false;
}

// The bytes of non-ASCII characters fall outside the range whether char is signed or not, so they
// are rejected too.
bool isLowerLetters(std::string_view letters) {
  for (const char c : letters) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

}  // namespace

bool spellsWholeSyllables(std::string_view letters, const ShuangpinDecoder& decoder) {
  // The minimum of two is what turns away an empty run, which the two letter checks would both
  // accept.
  return letters.size() >= 2 && letters.size() % 2 == 0 && isLowerLetters(letters) &&
         pairsSpellSyllables(letters, decoder);
}

bool spellsSyllableKeys(std::string_view letters, const ShuangpinDecoder& decoder) {
  if (letters.size() % 2 == 0) return spellsWholeSyllables(letters, decoder);
  // The length is odd here, so there is at least one letter to cut off. A single letter leaves an
  // empty front that passes, and the last test alone decides.
  if (!isLowerLetters(letters) || !pairsSpellSyllables(letters.substr(0, letters.size() - 1), decoder)) {
    return false;
  }
  return beginsSyllable(letters.back(), decoder);
}

const ShuangpinDecoder& xiaohe() {
  static const ShuangpinDecoder decoder(FlypyScheme::flypy());
  return decoder;
}

std::optional<std::size_t> englishHeadBeforeSyllables(std::string_view token, const ShuangpinDecoder& decoder) {
  constexpr std::size_t minHead = 2;
  constexpr std::size_t minRest = 4;
  if (token.size() < minHead + minRest) return std::nullopt;
  std::string lower(token);
  // Only ASCII capitals change, byte for byte, so a position found in the copy also fits the
  // caller's token.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // The longest rest first: its head is the shortest.
  for (std::size_t head = minHead; head + minRest <= lower.size(); ++head) {
    // Pairs need an even rest: with the 11 letters of "Macbookhkle", only heads of 3, 5 and 7 are
    // tried, leaving 8, 6 and 4.
    if ((lower.size() - head) % 2 != 0) continue;
    if (spellsWholeSyllables(std::string_view(lower).substr(head), decoder)) return head;
  }
  return std::nullopt;
}

}  // namespace brevanto::SyllableSpelling
