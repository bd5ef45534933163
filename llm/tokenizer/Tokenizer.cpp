// Turns text into token ids by byte-level BPE and ids back into text, following a tokenizer.json.
// load reads the files and parse builds the tables: vocabulary, added tokens, ranked merges and
// split patterns. encode cuts out added tokens, normalises and splits the text between them, and
// merges the bytes of each piece; decode maps token characters back to bytes and repairs the
// UTF-8. Encoding changes only the piece cache, which a mutex guards. The code unit width has to
// be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "llm/tokenizer/Tokenizer.h"

#include <pcre2.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/JsonLimits.h"
#include "platform/SharedBytes.h"
#include "platform/Text.h"

namespace brevanto::llm {

using Kind = TokenizerError::Kind;
using Json = nlohmann::json;

TokenizerError::TokenizerError(Kind kind, const std::string& message)
    : std::runtime_error("tokenizer: " + message), kind_(kind) {}

namespace {

// An exclusive ceiling: the largest id that can be accepted is 16,777,215.
constexpr std::int64_t maxTokenId = 1 << 24;
// GPT-2's split, the pattern of a ByteLevel pre-tokeniser that splits itself.
constexpr const char* byteLevelPattern = R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

// Encodes one code point and expects it to be valid. For 0x120 the second branch gives 0xc0 | 4
// and 0x80 | 0x20, the bytes C4 A0.
std::string utf8(std::uint32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
  return out;
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t validSequence(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t length;
  // These bounds apply to the second byte only; later bytes may be anything from 0x80 to 0xbf.
  std::uint32_t low = 0x80, high = 0xbf;
  // 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII characters.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    length = 2;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    length = 3;
    // After 0xe0 a lower second byte would be an overlong form, and after 0xed a higher one would
    // encode a UTF-16 surrogate.
    if (b0 == 0xe0) low = 0xa0;
    if (b0 == 0xed) high = 0x9f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    length = 4;
    // After 0xf0 a lower second byte would be overlong, and after 0xf4 a higher one would pass
    // U+10FFFF.
    if (b0 == 0xf0) low = 0x90;
    if (b0 == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

// Invalid bytes become U+FFFD, one for each maximal prefix of a sequence
// that cannot be completed (as UTF-8 decoders of the web and Rust do).
std::string lossyUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = validSequence(bytes, i);
    if (length != 0) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    // The three bytes of U+FFFD in UTF-8.
    out += "\xef\xbf\xbd";
    // Skip the lead byte and every continuation byte that still fit it.
    std::size_t prefix = 1;
    // For E2 82 followed by "A", the prefix E2 82 fits because E2 82 80 is valid, but E2 82 41
    // does not. Both bytes are skipped for one U+FFFD, and "A" is read normally in the next round.
    while (prefix < 4 && i + prefix < bytes.size()) {
      const std::string candidate(bytes.substr(i, prefix + 1));
      // A prefix fits when some completion of it is valid.
      bool fits = false;
      for (std::size_t total = candidate.size(); total <= 4 && !fits; ++total) {
        for (unsigned char fill : {0x80, 0x90, 0xa0, 0xbf}) {
          std::string attempt = candidate;
          while (attempt.size() < total) attempt += static_cast<char>(fill);
          if (validSequence(attempt, 0) == total) {
            fits = true;
            break;
          }
        }
      }
      if (!fits) break;
      ++prefix;
    }
    i += prefix;
  }
  return out;
}

// Accepts a token written as plain text or as an object with a "content" text. An absent key, null
// or any other form gives nothing rather than an error.
std::optional<std::string> tokenText(const Json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object() && it->contains("content") && (*it)["content"].is_string()) return (*it)["content"].get<std::string>();
  return std::nullopt;
}

Json parseJson(std::string_view text, const char* what) {
  // Nesting is measured on the raw text first, so deep input is refused before a tree is built
  // from it.
  if (!platform::jsonNestingWithin(text)) throw TokenizerError(Kind::malformed, std::string(what) + " nests too deeply");
  Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) throw TokenizerError(Kind::malformed, std::string(what) + " is not valid JSON");
  if (!json.is_object()) throw TokenizerError(Kind::malformed, std::string(what) + " is not a JSON object");
  return json;
}

// Ids index a table as long as the largest id, so they are bounded by the
// number of tokens the file defines (with room for a block of reserved ids
// left unnamed) as well as by a fixed ceiling.
constexpr std::int64_t reservedIdRoom = 1 << 16;

std::int32_t tokenId(const Json& value, const std::string& what, std::size_t tokenCount) {
  // With 1,000 tokens the bound is 1,000 + 65,536 = 66,536, so 66,535 is the highest id accepted.
  const std::int64_t bound = std::min<std::int64_t>(maxTokenId, static_cast<std::int64_t>(tokenCount) + reservedIdRoom);
  // The type test comes first because get would convert a number such as 1.5 to an integer without
  // complaint.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() >= bound) {
    throw TokenizerError(Kind::malformed, what + " is not a token id");
  }
  return static_cast<std::int32_t>(value.get<std::int64_t>());
}

}  // namespace

// Owns a compiled split and the context holding its match limit. Both free functions accept null,
// so a Pattern whose compilation failed can be destroyed as it is.
struct Tokenizer::Pattern {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  ~Pattern() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

// Defined here because deleting a Pattern through a unique_ptr needs the complete type.
Tokenizer::~Tokenizer() = default;

std::shared_ptr<const Tokenizer> Tokenizer::load(const std::filesystem::path& folder) {
  // Keeps the two failures apart: a file over the size limit stays malformed, while an error from
  // the file system or the reader becomes unreadable.
  auto read = [](const std::filesystem::path& path) {
    try {
      if (std::filesystem::file_size(path) > maxFileBytes) {
        throw TokenizerError(Kind::malformed, path.string() + " is too large");
      }
      return platform::readRegularTextFile(path, maxFileBytes);
    } catch (const TokenizerError&) {
      throw;
    } catch (const std::exception& error) {
      throw TokenizerError(Kind::unreadable, error.what());
    }
  };
  const std::string tokenizer = read(folder / "tokenizer.json");
  std::error_code error;
  const auto configPath = folder / "tokenizer_config.json";
  // The configuration is optional. Without it the text stays empty, and parseChecked leaves the
  // begin and end tokens unset.
  const std::string config = std::filesystem::exists(configPath, error) ? read(configPath) : std::string();
  return parse(tokenizer, config);
}

std::shared_ptr<const Tokenizer> Tokenizer::parse(std::string_view tokenizerJson, std::string_view configJson) {
  try {
    // A wrong type can still surface inside parseChecked: "special": "yes" makes the JSON library
    // throw, and the caller gets a TokenizerError all the same.
    return parseChecked(tokenizerJson, configJson);
  } catch (const nlohmann::json::exception& error) {
    // A field of an unexpected JSON type that no check above caught.
    throw TokenizerError(Kind::malformed, error.what());
  }
}

// The order of the steps matters: merges and the special tokens are looked up in vocabulary_, so
// both the vocabulary and the added tokens have to be in it first.
std::shared_ptr<const Tokenizer> Tokenizer::parseChecked(std::string_view tokenizerJson, std::string_view configJson) {
  std::shared_ptr<Tokenizer> t(new Tokenizer());
  const Json root = parseJson(tokenizerJson, "tokenizer.json");

  // Byte ↔ character map of byte-level BPE: printable bytes stand for
  // themselves, the rest for the code points from 256 on.
  std::uint32_t next = 256;
  for (std::uint32_t b = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174);
    // Bytes 0 to 32 are not printable, so the space, 32, becomes code point 256 + 32 = 288, while
    // "A" stays 65. Vocabulary entries are spelled in these characters, so the bytes have to be
    // numbered in ascending order.
    t->byteToChar_[b] = utf8(printable ? b : next++);
    t->charToByte_[t->byteToChar_[b]] = static_cast<std::uint8_t>(b);
  }

  const auto modelIt = root.find("model");
  if (modelIt == root.end() || !modelIt->is_object()) throw TokenizerError(Kind::malformed, "no model object");
  const Json& model = *modelIt;
  if (!model.contains("type") || !model["type"].is_string() || model["type"].get<std::string>() != "BPE") {
    throw TokenizerError(Kind::unsupported, "only BPE models are supported");
  }
  // Refused rather than ignored, since encodePiece has no fallback step and would give other ids
  // than the model expects.
  if (model.contains("byte_fallback") && model["byte_fallback"].is_boolean() && model["byte_fallback"].get<bool>()) {
    throw TokenizerError(Kind::unsupported, "byte fallback is not supported");
  }
  if (model.contains("ignore_merges") && model["ignore_merges"].is_boolean()) {
    t->ignoreMerges_ = model["ignore_merges"].get<bool>();
  }
  if (!model.contains("vocab") || !model["vocab"].is_object()) throw TokenizerError(Kind::malformed, "no vocab object");
  const auto added = root.find("added_tokens");
  const bool hasAdded = added != root.end() && !added->is_null();
  if (hasAdded && !added->is_array()) throw TokenizerError(Kind::malformed, "added_tokens is not a list");
  // Needed before the first tokenId call. A token listed in both places counts twice, which only
  // loosens the bound.
  const std::size_t tokenCount = model["vocab"].size() + (hasAdded ? added->size() : 0);
  std::int32_t limit = 0;
  for (const auto& [token, id] : model["vocab"].items()) {
    const std::int32_t value = tokenId(id, "vocab entry " + token, tokenCount);
    t->vocabulary_[token] = value;
    // One past the largest id so far, which later becomes the length of tokens_.
    limit = std::max(limit, value + 1);
  }
  if (hasAdded) {
    for (const auto& entry : *added) {
      if (!entry.is_object() || !entry.contains("content") || !entry["content"].is_string() || !entry.contains("id")) {
        throw TokenizerError(Kind::malformed, "an added token lacks its content or id");
      }
      AddedToken token{entry["content"].get<std::string>(), tokenId(entry["id"], "added token id", tokenCount),
                       entry.value("special", false)};
      // Empty content would match at each position in encode, which would then never advance.
      if (token.content.empty()) throw TokenizerError(Kind::malformed, "an added token is empty");
      // An added token replaces the id of a vocabulary entry with the same text.
      t->vocabulary_[token.content] = token.id;
      limit = std::max(limit, token.id + 1);
      t->added_.push_back(std::move(token));
    }
  }
  // encode takes the first match, so a longer token has to come before any token that is its
  // prefix. Sorting must precede the filling of addedById_, which stores positions in this list.
  std::stable_sort(t->added_.begin(), t->added_.end(),
                   [](const AddedToken& a, const AddedToken& b) { return a.content.size() > b.content.size(); });
  // Ids that no token uses stay empty, and idToToken returns nothing for them.
  t->tokens_.assign(static_cast<std::size_t>(limit), std::nullopt);
  for (const auto& [token, id] : t->vocabulary_) t->tokens_[static_cast<std::size_t>(id)] = token;
  for (std::size_t i = 0; i < t->added_.size(); ++i) t->addedById_[t->added_[i].id] = i;

  if (const auto merges = model.find("merges"); merges != model.end() && !merges->is_null()) {
    if (!merges->is_array()) throw TokenizerError(Kind::malformed, "merges is not a list");
    std::int32_t rank = 0;
    for (const auto& merge : *merges) {
      std::string left, right;
      if (merge.is_string()) {
        const std::string& text = merge.get_ref<const std::string&>();
        // The search starts at 1 so that the left side has at least one character: "a b" splits at
        // 1 into "a" and "b".
        const auto space = text.find(' ', 1);
        if (space == std::string::npos) throw TokenizerError(Kind::malformed, "merge \"" + text + "\" is not a pair");
        left = text.substr(0, space);
        right = text.substr(space + 1);
      } else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string()) {
        left = merge[0].get<std::string>();
        right = merge[1].get<std::string>();
      } else {
        throw TokenizerError(Kind::malformed, "a merge is neither \"a b\" nor [a, b]");
      }
      const auto l = t->vocabulary_.find(left);
      const auto r = t->vocabulary_.find(right);
      // The joined text needs an id of its own, because encodePiece replaces the pair with it.
      const auto m = t->vocabulary_.find(left + right);
      if (l == t->vocabulary_.end() || r == t->vocabulary_.end() || m == t->vocabulary_.end()) {
        throw TokenizerError(Kind::malformed, "merge of \"" + left + "\" and \"" + right + "\" is outside the vocabulary");
      }
      // A repeated pair keeps its first, lower rank, though the counter still advances.
      t->merges_.try_emplace({l->second, r->second}, rank++, m->second);
    }
  }

  // Normaliser: none or NFC (alone or in a sequence).
  std::function<void(const Json&)> readNormalizer = [&](const Json& n) {
    if (n.is_null()) return;
    if (!n.is_object() || !n.contains("type") || !n["type"].is_string()) {
      throw TokenizerError(Kind::malformed, "normalizer without a type");
    }
    const std::string type = n["type"].get<std::string>();
    if (type == "NFC") {
      t->normalizer_ = "NFC";
    } else if (type == "Sequence" && n.contains("normalizers") && n["normalizers"].is_array()) {
      for (const auto& inner : n["normalizers"]) readNormalizer(inner);
    } else {
      throw TokenizerError(Kind::unsupported, "normalizer " + type + " is not supported");
    }
  };
  if (root.contains("normalizer")) readNormalizer(root["normalizer"]);

  auto addPattern = [&](const std::string& pattern) {
    auto compiled = std::make_unique<Pattern>();
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    // UTF and UCP make classes such as \p{L} and \s work on Unicode characters. The third flag
    // lets matching go on around invalid bytes in the text instead of failing.
    compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &errorCode, &errorOffset, nullptr);
    if (!compiled->code) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(errorCode, message, sizeof message);
      throw TokenizerError(Kind::unsupported, "split pattern does not compile: " +
                                                  std::string(reinterpret_cast<const char*>(message)));
    }
    pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);  // optional: falls back to the interpreter
    compiled->context = pcre2_match_context_create(nullptr);
    // Bounds backtracking. A match over the limit returns a negative code, which encodeSegment
    // treats as no further match.
    pcre2_set_match_limit(compiled->context, 10'000'000);
    t->splits_.push_back(std::move(compiled));
  };
  // Patterns are added in the order they are listed, and encodeSegment applies each one to the
  // pieces left by those before it.
  std::function<void(const Json&)> readPreTokenizer = [&](const Json& p) {
    if (p.is_null()) return;
    if (!p.is_object() || !p.contains("type") || !p["type"].is_string()) {
      throw TokenizerError(Kind::malformed, "pre_tokenizer without a type");
    }
    const std::string type = p["type"].get<std::string>();
    if (type == "Sequence" && p.contains("pretokenizers") && p["pretokenizers"].is_array()) {
      for (const auto& inner : p["pretokenizers"]) readPreTokenizer(inner);
    } else if (type == "Split") {
      const Json* pattern = p.contains("pattern") && p["pattern"].is_object() ? &p["pattern"] : nullptr;
      if (!pattern) throw TokenizerError(Kind::malformed, "Split without a pattern");
      // Isolated means that the match becomes a piece of its own, which is what encodeSegment
      // does. An absent key counts as supported.
      if (p.value("behavior", std::string("Isolated")) != "Isolated" || p.value("invert", false)) {
        throw TokenizerError(Kind::unsupported, "only isolated, non-inverted splits are supported");
      }
      if (pattern->contains("Regex") && (*pattern)["Regex"].is_string()) {
        addPattern((*pattern)["Regex"].get<std::string>());
      } else if (pattern->contains("String") && (*pattern)["String"].is_string()) {
        addPattern("\\Q" + (*pattern)["String"].get<std::string>() + "\\E");
      } else {
        throw TokenizerError(Kind::malformed, "Split pattern is neither Regex nor String");
      }
    } else if (type == "ByteLevel") {
      if (p.value("add_prefix_space", false)) throw TokenizerError(Kind::unsupported, "add_prefix_space is not supported");
      // Only the splitting is set up here; the mapping of bytes to characters is done in
      // encodePiece for each piece.
      if (p.value("use_regex", true)) addPattern(byteLevelPattern);
    } else {
      throw TokenizerError(Kind::unsupported, "pre_tokenizer " + type + " is not supported");
    }
  };
  if (root.contains("pre_tokenizer")) readPreTokenizer(root["pre_tokenizer"]);

  if (const auto unk = model.find("unk_token"); unk != model.end() && unk->is_string()) {
    t->unknown_ = t->tokenToId(unk->get<std::string>());
  }
  if (!configJson.empty()) {
    const Json config = parseJson(configJson, "tokenizer_config.json");
    if (auto text = tokenText(config, "bos_token")) t->begin_ = t->tokenToId(*text);
    if (auto text = tokenText(config, "eos_token")) t->end_ = t->tokenToId(*text);
    // An unk_token in the configuration takes the place of the one named by the model.
    if (auto text = tokenText(config, "unk_token")) t->unknown_ = t->tokenToId(*text);
  }
  return t;
}

std::optional<std::int32_t> Tokenizer::tokenToId(std::string_view token) const {
  const auto it = vocabulary_.find(std::string(token));
  if (it == vocabulary_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Tokenizer::idToToken(std::int32_t id) const {
  // Tested before the cast, which would turn a negative id into a huge index.
  if (id < 0 || id >= idLimit()) return std::nullopt;
  return tokens_[static_cast<std::size_t>(id)];
}

// With an added token "[X]", the text "ab[X]c" matches at 2: "ab" is encoded as a segment, the
// token's id is pushed, and scanning resumes at 5, leaving "c" for the final call. Added tokens
// are sought in the raw text, before normalisation.
std::vector<std::int32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<std::int32_t> out;
  std::size_t segmentStart = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const AddedToken* found = nullptr;
    for (const auto& token : added_) {  // longest first: the leftmost-longest match
      // compare shortens the range at the end of the text, so a token longer than what remains
      // simply does not match.
      if (text.compare(i, token.content.size(), token.content) == 0) {
        found = &token;
        break;
      }
    }
    if (!found) {
      ++i;
      continue;
    }
    encodeSegment(text.substr(segmentStart, i - segmentStart), out);
    out.push_back(found->id);
    i += found->content.size();
    segmentStart = i;
  }
  encodeSegment(text.substr(segmentStart), out);
  return out;
}

void Tokenizer::encodeSegment(std::string_view text, std::vector<std::int32_t>& out) const {
  if (text.empty()) return;
  std::string normalized = normalizer_ == "NFC" ? platform::nfc(text) : std::string(text);
  // The pieces are views into `normalized`, which must stay unchanged until the last of them is
  // encoded.
  std::vector<std::string_view> pieces{normalized};
  for (const auto& pattern : splits_) {
    std::vector<std::string_view> split;
    // Match data is written by each match, so every call makes its own, while the compiled pattern
    // is shared.
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern->code, nullptr);
    for (std::string_view piece : pieces) {
      std::size_t offset = 0;
      std::size_t last = 0;
      while (offset < piece.size()) {
        // The whole piece is passed with an offset, so a lookbehind can see the text before it.
        const int rc = pcre2_match(pattern->code, reinterpret_cast<PCRE2_SPTR>(piece.data()), piece.size(), offset, 0,
                                   match, pattern->context);
        if (rc < 0) break;  // no further match (or a limit hit): the rest is one piece
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
        const std::size_t begin = ovector[0];
        const std::size_t end = ovector[1];
        if (begin > last) split.push_back(piece.substr(last, begin - last));
        if (end > begin) {
          // With the pattern \d+ and the piece "a1b", the match from 1 to 2 gives "a" and "1", and
          // the rest after the loop gives "b".
          split.push_back(piece.substr(begin, end - begin));
          last = end;
          offset = end;
        } else {
          offset = begin + 1;  // an empty match moves on
        }
      }
      if (last < piece.size()) split.push_back(piece.substr(last));
    }
    pcre2_match_data_free(match);
    pieces = std::move(split);
  }
  for (std::string_view piece : pieces) encodePiece(piece, out);
}

void Tokenizer::encodePiece(std::string_view piece, std::vector<std::int32_t>& out) const {
  // Long pieces are not cached, which keeps the entries small.
  const bool cacheable = piece.size() <= 64;
  if (cacheable) {
    // The lock covers only the lookup, so merging runs without it. Two threads may work out the
    // same piece, but they get the same ids.
    std::lock_guard lock(cacheMutex_);
    const auto it = cache_.find(std::string(piece));
    if (it != cache_.end()) {
      out.insert(out.end(), it->second.begin(), it->second.end());
      return;
    }
  }
  std::vector<std::int32_t> symbols;
  std::string mapped;
  // The cast is needed because char may be signed, and a byte from 0x80 on would become a negative
  // index.
  for (char c : piece) mapped += byteToChar_[static_cast<unsigned char>(c)];
  if (ignoreMerges_) {
    if (auto whole = tokenToId(mapped)) symbols.push_back(*whole);
  }
  // Reached with symbols when the whole piece was a token; otherwise the piece starts as one
  // symbol for each byte. A byte with neither a token nor an unknown token to stand for it adds
  // nothing.
  if (symbols.empty()) {
    for (char c : piece) {
      if (auto id = tokenToId(byteToChar_[static_cast<unsigned char>(c)])) {
        symbols.push_back(*id);
      } else if (unknown_) {
        symbols.push_back(*unknown_);
      }
    }
    // Merge the adjacent pair of lowest rank until none is left.
    for (;;) {
      std::int32_t bestRank = std::numeric_limits<std::int32_t>::max();
      std::size_t bestAt = 0;
      std::int32_t merged = -1;
      for (std::size_t k = 0; k + 1 < symbols.size(); ++k) {
        const auto it = merges_.find({symbols[k], symbols[k + 1]});
        // The strict comparison lets the leftmost of equal pairs win: in "aaa" the first two are
        // merged first. If (b, c) has rank 0 and (a, b) rank 1, "abc" becomes "a", "bc", and the
        // second merge no longer applies.
        if (it != merges_.end() && it->second.first < bestRank) {
          bestRank = it->second.first;
          bestAt = k;
          merged = it->second.second;
        }
      }
      // Ids are never negative, so -1 means that no adjacent pair has a merge.
      if (merged < 0) break;
      symbols[bestAt] = merged;
      symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(bestAt) + 1);
    }
  }
  // Copied out before the symbols are moved into the cache below.
  out.insert(out.end(), symbols.begin(), symbols.end());
  if (cacheable) {
    std::lock_guard lock(cacheMutex_);
    // The cache is emptied as a whole once it passes the limit, so it holds at most 200,001
    // pieces.
    if (cache_.size() > 200'000) cache_.clear();
    cache_.emplace(std::string(piece), std::move(symbols));
  }
}

// A token may hold only part of a character, and then comes out as U+FFFD here. Decoding the ids
// together joins such parts.
std::string Tokenizer::decode(std::int32_t id) const { return decode(std::span<const std::int32_t>(&id, 1)); }

std::string Tokenizer::decode(std::span<const std::int32_t> ids) const {
  std::string bytes;
  for (std::int32_t id : ids) {
    // Added tokens are plain text, not byte characters: an "é" in one would otherwise be read as
    // the single byte 0xE9.
    if (const auto added = addedById_.find(id); added != addedById_.end()) {
      bytes += added_[added->second].content;
      continue;
    }
    const auto token = idToToken(id);
    // An id that is out of range or has no token adds nothing to the text.
    if (!token) continue;
    for (std::size_t i = 0; i < token->size();) {
      // At least 1, so that a byte which is not valid UTF-8 still moves the loop on.
      const std::size_t length = std::max<std::size_t>(validSequence(*token, i), 1);
      const auto it = charToByte_.find(token->substr(i, length));
      if (it != charToByte_.end()) {
        bytes += static_cast<char>(it->second);
      } else {
        // A character outside the byte alphabet, such as a plain space, is copied as it stands.
        bytes += token->substr(i, length);
      }
      i += length;
    }
  }
  // Repaired only after all bytes are joined, so a character split between two tokens comes out
  // whole.
  return lossyUtf8(bytes);
}

}  // namespace brevanto::llm
