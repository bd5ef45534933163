#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto {

// One active word as it travels between machines (no boost: it is
// recomputed from the count on arrival).
struct SyncWord {
  std::string keySeq;
  std::string word;
  std::int64_t count = 0;
  std::int64_t lastUsed = 0;  // whole seconds since 1970

  friend bool operator==(const SyncWord&, const SyncWord&) = default;
};

// One learned substitution.
struct SyncPair {
  std::string contextPinyin;  // toneless syllables joined by single spaces
  std::string wrong;
  std::string right;
  std::int64_t count = 0;

  friend bool operator==(const SyncPair&, const SyncPair&) = default;
};

struct SyncRecords {
  std::vector<SyncWord> words;
  std::vector<SyncPair> pairs;

  friend bool operator==(const SyncRecords&, const SyncRecords&) = default;
};

// A sync document that is not JSON, or whose records lack a member or hold
// one of the wrong type.
class SyncDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A document with more records than one pull or merge may carry
// (DictionaryRecordRules::maxWordRecords, maxPairRecords).
class SyncTooLargeError : public SyncDecodeError {
 public:
  using SyncDecodeError::SyncDecodeError;
};

// {"words":[{"key_seq","word","count","last_used"}…],"pairs":[{"context_pinyin",
// "wrong","right","count"}…]}; records carry exactly their four members, in
// that order. Reading ignores other members and member order.
std::string encodeSyncRecords(const SyncRecords& records);
// Throws SyncDecodeError (SyncTooLargeError for too many records). What the
// records hold is not checked here: DictionaryRecordRules screens them.
SyncRecords decodeSyncRecords(std::string_view json);

}  // namespace brevanto
