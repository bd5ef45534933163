#pragma once

// Byte-level BPE over a model folder's tokenizer.json (the Qwen family's
// tokenizer): added tokens matched in the raw text, then normalisation, the
// pre-tokeniser's split pattern (PCRE2 with Unicode properties), the byte to
// character map and the ranked merges.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brevanto::llm {

class TokenizerError : public std::runtime_error {
 public:
  enum class Kind {
    unreadable,   // the file could not be read
    malformed,    // not JSON, or not the structure of a tokenizer
    unsupported,  // a model, normaliser or pre-tokeniser this runtime lacks
  };
  TokenizerError(Kind kind, const std::string& message);
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

class Tokenizer {
 public:
  // The largest tokenizer file (tokenizer.json, its configuration, a
  // vocabulary or merge list) read from a model folder.
  static constexpr std::size_t maxFileBytes = 256u * 1024 * 1024;
  // tokenizer.json, and tokenizer_config.json when present (begin, end and
  // unknown tokens).
  static std::shared_ptr<const Tokenizer> load(const std::filesystem::path& folder);
  static std::shared_ptr<const Tokenizer> parse(std::string_view tokenizerJson, std::string_view configJson = {});
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Encoding without special tokens added around the text; added tokens
  // written in the text ("<|im_start|>") are still single ids.
  std::vector<std::int32_t> encode(std::string_view text) const;
  // The text of one id (invalid UTF-8 of a partial character becomes
  // U+FFFD); empty for an id without a token.
  std::string decode(std::int32_t id) const;
  std::string decode(std::span<const std::int32_t> ids) const;

  std::optional<std::int32_t> tokenToId(std::string_view token) const;
  std::optional<std::string> idToToken(std::int32_t id) const;
  std::optional<std::int32_t> beginTokenId() const noexcept { return begin_; }
  std::optional<std::int32_t> endTokenId() const noexcept { return end_; }
  std::optional<std::int32_t> unknownTokenId() const noexcept { return unknown_; }
  // One more than the largest id.
  std::int32_t idLimit() const noexcept { return static_cast<std::int32_t>(tokens_.size()); }

 private:
  struct Pattern;
  struct PairHash {
    std::size_t operator()(const std::pair<std::int32_t, std::int32_t>& p) const noexcept {
      return std::hash<std::int64_t>()((static_cast<std::int64_t>(p.first) << 32) ^ p.second);
    }
  };

  Tokenizer() = default;
  static std::shared_ptr<const Tokenizer> parseChecked(std::string_view tokenizerJson, std::string_view configJson);
  void encodeSegment(std::string_view text, std::vector<std::int32_t>& out) const;
  void encodePiece(std::string_view piece, std::vector<std::int32_t>& out) const;

  std::unordered_map<std::string, std::int32_t> vocabulary_;
  std::vector<std::optional<std::string>> tokens_;  // by id
  std::unordered_map<std::pair<std::int32_t, std::int32_t>, std::pair<std::int32_t, std::int32_t>, PairHash>
      merges_;  // (left, right) → (rank, merged id)
  struct AddedToken {
    std::string content;
    std::int32_t id;
    bool special;
  };
  std::vector<AddedToken> added_;  // longest first
  std::unordered_map<std::int32_t, std::size_t> addedById_;
  std::string normalizer_;  // "", "NFC"
  std::vector<std::unique_ptr<Pattern>> splits_;
  bool ignoreMerges_ = false;
  std::optional<std::int32_t> begin_, end_, unknown_;
  std::array<std::string, 256> byteToChar_;
  std::unordered_map<std::string, std::uint8_t> charToByte_;
  mutable std::mutex cacheMutex_;
  mutable std::unordered_map<std::string, std::vector<std::int32_t>> cache_;
};

}  // namespace brevanto::llm
