/*
 * Turns sync records into JSON text and back. Encoding builds an ordered document, so members come
 * out in the order written here. Decoding checks nesting, syntax, list sizes and member types in
 * that order and throws at the first fault, so a caller gets the whole document's records or none.
 */
#include "core/learning/SyncRecords.h"

#include <nlohmann/json.hpp>

#include "core/learning/DictionaryRecordRules.h"
#include "platform/JsonLimits.h"


namespace brevanto {

namespace {

using nlohmann::ordered_json;

// The reference points into object, which must outlive it. The record argument serves only the
// error text.
const ordered_json& member(const ordered_json& object, const char* name, const char* record) {
  const auto found = object.find(name);
  if (found == object.end()) {
    throw SyncDecodeError(std::string(record) + " record lacks \"" + name + "\"");
  }
  return *found;
}

std::string textMember(const ordered_json& object, const char* name, const char* record) {
  const ordered_json& value = member(object, name, record);
  if (!value.is_string()) {
    throw SyncDecodeError(std::string(record) + " record: \"" + name + "\" is not a string");
  }
  return value.get<std::string>();
}

std::int64_t integerMember(const ordered_json& object, const char* name, const char* record) {
  const ordered_json& value = member(object, name, record);
  if (!value.is_number_integer()) {
    throw SyncDecodeError(std::string(record) + " record: \"" + name + "\" is not an integer");
  }
  // The parser keeps non-negative integers as unsigned, so 9223372036854775808 passes the integer
  // test and would wrap to a negative number in the cast. A value such as 3.0 is a float and was
  // refused above.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    throw SyncDecodeError(std::string(record) + " record: \"" + name + "\" is out of range");
  }
  return value.get<std::int64_t>();
}

const ordered_json& recordList(const ordered_json& document, const char* name, std::size_t most) {
  const ordered_json& list = member(document, name, "sync");
  if (!list.is_array()) throw SyncDecodeError(std::string("sync: \"") + name + "\" is not a list");
  // The size is tested before the items are looked at, so an overlong list is reported as too
  // large even when its items are malformed too.
  if (list.size() > most) {
    throw SyncTooLargeError(std::string("sync: \"") + name + "\" holds " + std::to_string(list.size()) +
                            " records, more than the " + std::to_string(most) + " one dictionary may carry");
  }
  for (const ordered_json& item : list) {
    if (!item.is_object()) throw SyncDecodeError(std::string("sync: an item of \"") + name + "\" is not an object");
  }
  return list;
}

}  // namespace

std::string encodeSyncRecords(const SyncRecords& records) {
  // Both lists are present even when empty, because decoding refuses a document that lacks either.
  ordered_json document = {{"words", ordered_json::array()}, {"pairs", ordered_json::array()}};
  for (const SyncWord& word : records.words) {
    document["words"].push_back(ordered_json{{"key_seq", word.keySeq},
                                             {"word", word.word},
                                             {"count", word.count},
                                             {"last_used", word.lastUsed}});
  }
  for (const SyncPair& pair : records.pairs) {
    document["pairs"].push_back(ordered_json{{"context_pinyin", pair.contextPinyin},
                                             {"wrong", pair.wrong},
                                             {"right", pair.right},
                                             {"count", pair.count}});
  }
  // Stored text is repaired on its way in and out, so it is valid UTF-8;
  // replacing keeps a stray byte from making the encoder throw.
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

SyncRecords decodeSyncRecords(std::string_view json) {
  // Runs on the raw text, before the parser builds a tree from it.
  if (!platform::jsonNestingWithin(json)) throw SyncDecodeError("sync: the document nests too deeply");
  ordered_json document;
  try {
    document = ordered_json::parse(json.begin(), json.end());
  } catch (const ordered_json::exception& error) {
    // Not only syntax: a number too large for a double ("1E621") throws
    // out_of_range from the parser.
    throw SyncDecodeError(std::string("sync: not JSON: ") + error.what());
  }
  if (!document.is_object()) throw SyncDecodeError("sync: the document is not an object");
  SyncRecords records;
  for (const ordered_json& item : recordList(document, "words", DictionaryRecordRules::maxWordRecords)) {
    // Braces evaluate their parts from left to right, so the error names the first bad member in
    // this order. An empty string or a negative count passes here.
    records.words.push_back(SyncWord{textMember(item, "key_seq", "word"), textMember(item, "word", "word"),
                                     integerMember(item, "count", "word"),
                                     integerMember(item, "last_used", "word")});
  }
  for (const ordered_json& item : recordList(document, "pairs", DictionaryRecordRules::maxPairRecords)) {
    records.pairs.push_back(SyncPair{textMember(item, "context_pinyin", "pair"),
                                     textMember(item, "wrong", "pair"), textMember(item, "right", "pair"),
                                     integerMember(item, "count", "pair")});
  }
  return records;
}

}  // namespace brevanto
