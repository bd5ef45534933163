// A sync document of any text, as a pull or a merge file brings it, through
// the decoder and the record rules: a refusal or records that every rule
// holds for, never a fault. Screening is final (a second pass refuses and
// clamps nothing) and what it keeps survives its own encoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/learning/DictionaryRecordRules.h"
#include "core/learning/SyncRecords.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brevanto;
  namespace Rules = DictionaryRecordRules;
  using fuzz::require;
  SyncRecords records;
  try {
    records = decodeSyncRecords(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const SyncDecodeError&) {
    return 0;
  }
  const std::size_t decoded = records.words.size() + records.pairs.size();
  const Rules::Keying& keying = *Rules::Keying::shipped();
  const Rules::Screening screening = Rules::screen(records, keying);
  require(records.words.size() + records.pairs.size() + screening.refused() == decoded, "records lost or invented");
  for (const SyncWord& word : records.words) {
    require(Rules::isWord(word.keySeq, word.word, keying), "a kept word breaks the rules");
    require(word.count >= 0 && word.count <= Rules::maxCount, "a word's count is not clamped");
    require(word.lastUsed >= 0 && word.lastUsed <= Rules::maxSeconds, "a word's time is not clamped");
    require(word.keySeq.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos,
            "a key holds something but letters");
  }
  for (const SyncPair& pair : records.pairs) {
    require(Rules::isPair(pair.contextPinyin, pair.wrong, pair.right, keying), "a kept pair breaks the rules");
    require(pair.count >= 0 && pair.count <= Rules::maxCount, "a pair's count is not clamped");
  }
  SyncRecords again = records;
  const Rules::Screening second = Rules::screen(again, keying);
  require(second.refused() == 0 && second.countsClamped == 0 && again == records, "screening is not final");
  require(decodeSyncRecords(encodeSyncRecords(records)) == records, "kept records do not survive encoding");
  return 0;
}
