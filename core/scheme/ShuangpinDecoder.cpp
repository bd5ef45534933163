/*
 * Translates two-key codes to pinyin and back using tables filled when a decoder is constructed.
 * The rule functions run over each code and syllable the scheme lists, and later calls only look
 * up the stored answers. Decoding goes through find, which tries an array indexed by letter pair
 * before the hash map; decode cuts a key string into pairs and passes each to it. Encoding reads a
 * separate map from syllable to code.
 */
#include "core/scheme/ShuangpinDecoder.h"

#include <cstddef>
#include <functional>
#include <unordered_map>

#include "core/scheme/Characters.h"

namespace brevanto {

namespace {

// is_transparent, together with std::equal_to<>, lets the maps be searched by string_view without
// building a string. This needs equal text to hash equally, which holds because stored strings are
// hashed as views too.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

using TextHashMap = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// The decoding rule itself, over the scheme's tables.
std::optional<std::string> decodeByRule(const SchemeDefinition& scheme, std::string_view code) {
  const auto chars = characters::split(code);
  if (chars.size() != 2) return std::nullopt;
  // A lead key settles the branch: if the zero-initial table lacks the code the answer is nothing,
  // even if the key also stands for an initial.
  if (scheme.zeroInitialLeadKeys().contains(chars[0])) {
    const auto zero = scheme.zeroDecodeTable().find(code);
    if (zero == scheme.zeroDecodeTable().end()) return std::nullopt;
    return zero->second;
  }
  // The chain runs from key to initial, class, table of finals and second key. In the flypy scheme
  // "vl" gives "zh", class gkhzh, then "uang", so "zhuang".
  const auto initial = scheme.keyToInitial().find(chars[0]);
  if (initial == scheme.keyToInitial().end()) return std::nullopt;
  const auto cls = scheme.initialToClass().find(initial->second);
  if (cls == scheme.initialToClass().end()) return std::nullopt;
  const auto table = scheme.finalTable().find(cls->second);
  if (table == scheme.finalTable().end()) return std::nullopt;
  const auto fin = table->second.find(chars[1]);
  if (fin == table->second.end()) return std::nullopt;
  return initial->second + fin->second;
}

// The encoding rule itself, over the scheme's tables.
std::optional<std::string> encodeByRule(const SchemeDefinition& scheme, std::string_view syllable) {
  // Tried first, so "yan" is taken whole as "yj" and never split.
  const auto zero = scheme.zeroEncodeTable().find(syllable);
  if (zero != scheme.zeroEncodeTable().end()) return zero->second;
  const auto chars = characters::split(syllable);
  // Two characters come before one so that "zh" is not read as z: "zhang" splits into "zh" and
  // "ang" and gives "vh". For "bang", "ba" is no initial, so the second round takes b and gives
  // "bh".
  for (const std::size_t length : {std::size_t{2}, std::size_t{1}}) {
    // At least one character must be left over for the final.
    if (chars.size() <= length) continue;
    std::size_t bytes = 0;
    // length counts characters but substr takes bytes, so the sizes are summed.
    for (std::size_t i = 0; i < length; ++i) bytes += chars[i].size();
    const std::string_view initial = syllable.substr(0, bytes);
    const std::string_view rest = syllable.substr(bytes);
    const auto key = scheme.initialToKey().find(initial);
    const auto cls = scheme.initialToClass().find(initial);
    if (key == scheme.initialToKey().end() || cls == scheme.initialToClass().end()) continue;
    const auto table = scheme.finalReverse().find(cls->second);
    if (table == scheme.finalReverse().end()) continue;
    const auto finalKey = table->second.find(rest);
    if (finalKey == table->second.end()) continue;
    return key->second + finalKey->second;
  }
  return std::nullopt;
}

constexpr std::size_t kLetters = 26;

}  // namespace

// Every answer is precomputed by the rules above: decoding can only succeed
// for a code listed in codesByLeadKey, and encoding only for a zero-initial
// syllable or an initial followed by one of its class's finals, so the maps
// below answer every input exactly.
struct ShuangpinDecoder::Tables {
  // s is copied into the member scheme, so the tables do not depend on the caller's object staying
  // alive.
  explicit Tables(const SchemeDefinition& s) : scheme(s) {
    for (const auto& [lead, codes] : scheme.codesByLeadKey()) {
      for (const std::string& code : codes) {
        if (auto pinyin = decodeByRule(scheme, code))
          decodeByCode.emplace(code, std::move(*pinyin));
      }
    }
    // Elements of an unordered_map keep their address when it rehashes, so these pointers hold
    // while decodeByCode keeps its entries. A copied Tables would point into the original's map.
    for (const auto& [code, pinyin] : decodeByCode) {
      if (code.size() != 2) continue;
      // The subtraction is unsigned, so a byte below 'a' wraps to a huge number and one comparison
      // rejects both sides. "vl" gives 21 and 11, hence slot 21 * 26 + 11 = 557.
      const auto first = static_cast<unsigned>(static_cast<unsigned char>(code[0])) - 'a';
      const auto second = static_cast<unsigned>(static_cast<unsigned char>(code[1])) - 'a';
      if (first < kLetters && second < kLetters) lowerPairs[first * kLetters + second] = &pinyin;
    }

    auto addEncoding = [this](const std::string& syllable) {
      // Several routes may form one syllable. The rule depends on the syllable alone, so skipping
      // later ones cannot change the answer.
      if (encodeBySyllable.contains(syllable)) return;
      if (auto code = encodeByRule(scheme, syllable))
        encodeBySyllable.emplace(syllable, std::move(*code));
    };
    for (const auto& [syllable, code] : scheme.zeroEncodeTable()) addEncoding(syllable);
    for (const auto& [initial, key] : scheme.initialToKey()) {
      const auto cls = scheme.initialToClass().find(initial);
      if (cls == scheme.initialToClass().end()) continue;
      const auto table = scheme.finalReverse().find(cls->second);
      if (table == scheme.finalReverse().end()) continue;
      for (const auto& [fin, finalKey] : table->second) addEncoding(initial + fin);
    }
  }

  SchemeDefinition scheme;
  TextHashMap decodeByCode;
  // Pairs of lower-case ASCII letters, the keys typed in practice.
  std::array<const std::string*, kLetters * kLetters> lowerPairs{};
  TextHashMap encodeBySyllable;
};

// Codes that did not decode are included; the incomplete tail is not.
std::vector<std::string> DecodeResult::codes() const {
  std::vector<std::string> out;
  out.reserve(syllables.size());
  for (const Syllable& s : syllables) out.push_back(s.code);
  return out;
}

ShuangpinDecoder::ShuangpinDecoder(const SchemeDefinition& scheme)
    : tables_(std::make_shared<const Tables>(scheme)) {}

const SchemeDefinition& ShuangpinDecoder::scheme() const noexcept { return tables_->scheme; }

// For two lower-case letters the array is final: a null slot means no such code, and the map is
// not asked. Other codes go to the map. The pointer belongs to the tables and must not outlive
// them.
const std::string* ShuangpinDecoder::find(std::string_view code) const noexcept {
  if (code.size() == 2) {
    const auto first = static_cast<unsigned>(static_cast<unsigned char>(code[0])) - 'a';
    const auto second = static_cast<unsigned>(static_cast<unsigned char>(code[1])) - 'a';
    if (first < kLetters && second < kLetters)
      return tables_->lowerPairs[first * kLetters + second];
  }
  const auto it = tables_->decodeByCode.find(code);
  return it == tables_->decodeByCode.end() ? nullptr : &it->second;
}

std::optional<std::string> ShuangpinDecoder::decodeSyllable(std::string_view code) const {
  if (const std::string* pinyin = find(code)) return *pinyin;
  return std::nullopt;
}

// The view refers to text inside the tables, so it is valid only while they exist; decodeSyllable
// returns a copy to keep.
std::optional<std::string_view> ShuangpinDecoder::decodeSyllableView(
    std::string_view code) const noexcept {
  if (const std::string* pinyin = find(code)) return std::string_view(*pinyin);
  return std::nullopt;
}

// Pairs are cut strictly from the left. In the flypy scheme "vlb" gives "zhuang" and the tail "b".
// A pair that does not decode still gets an entry, without pinyin, and cutting goes on after it.
DecodeResult ShuangpinDecoder::decode(std::string_view keys) const {
  DecodeResult result;
  auto append = [&](std::string_view code) {
    const std::string* pinyin = find(code);
    result.syllables.push_back(Syllable{
        std::string(code), pinyin ? std::optional<std::string>(*pinyin) : std::nullopt, true});
  };
  // CR is excluded because CR LF is one character of two bytes, which would shift the pairs on
  // this byte-wise path.
  if (characters::isAscii(keys) && keys.find('\r') == std::string_view::npos) {
    // One byte per character.
    result.syllables.reserve(keys.size() / 2);
    std::size_t i = 0;
    for (; i + 2 <= keys.size(); i += 2) append(keys.substr(i, 2));
    if (i < keys.size()) result.incompleteTail = std::string(keys.substr(i));
    return result;
  }
  const auto chars = characters::split(keys);
  result.syllables.reserve(chars.size() / 2);
  std::size_t k = 0;
  for (; k + 2 <= chars.size(); k += 2) {
    // The two characters are adjacent views into keys.
    append(std::string_view(chars[k].data(), chars[k].size() + chars[k + 1].size()));
  }
  if (k < chars.size()) result.incompleteTail = std::string(chars[k]);
  return result;
}

std::optional<std::string> ShuangpinDecoder::encode(std::string_view syllable) const {
  const auto it = tables_->encodeBySyllable.find(syllable);
  if (it == tables_->encodeBySyllable.end()) return std::nullopt;
  return it->second;
}

namespace {

const std::string* lookup(const TextHashMap& table, std::string_view key) noexcept {
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// All or nothing: one unknown syllable discards the keys gathered so far. An empty list gives an
// empty string, not nothing. Two bytes per syllable is only a reservation, and longer codes still
// fit.
template <typename Texts>
std::optional<std::string> encodeAll(const TextHashMap& table, const Texts& syllables) {
  std::string keys;
  keys.reserve(syllables.size() * 2);
  for (const auto& syllable : syllables) {
    const std::string* code = lookup(table, syllable);
    if (code == nullptr) return std::nullopt;
    keys += *code;
  }
  return keys;
}

}  // namespace

std::optional<std::string> ShuangpinDecoder::encode(
    std::span<const std::string> tonelessSyllables) const {
  return encodeAll(tables_->encodeBySyllable, tonelessSyllables);
}

std::optional<std::string> ShuangpinDecoder::encode(
    std::span<const std::string_view> tonelessSyllables) const {
  return encodeAll(tables_->encodeBySyllable, tonelessSyllables);
}

// The span borrows the list's array, which lasts through the call; the result owns its text.
std::optional<std::string> ShuangpinDecoder::encode(
    std::initializer_list<std::string_view> tonelessSyllables) const {
  return encode(
      std::span<const std::string_view>(tonelessSyllables.begin(), tonelessSyllables.size()));
}

}  // namespace brevanto
