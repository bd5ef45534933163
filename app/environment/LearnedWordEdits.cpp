/*
 * Applies hand edits to the dictionary store, then rebuilds the boost overlay from it and passes
 * that on, so the overlay follows what was really stored.
 */
#include "app/environment/LearnedWordEdits.h"

#include <optional>
#include <string>
#include <utility>

#include "core/learning/DictionaryRecordRules.h"

namespace brevanto {

LearnedWordEdits::LearnedWordEdits(UserDictStore& store, ReplaceOverlay replaceOverlay)
    : store_(store), replaceOverlay_(std::move(replaceOverlay)) {}

void LearnedWordEdits::reloadOverlay() {
  UserBoostOverlay overlay = store_.loadBoostOverlay();
  // An empty function skips only the hand-over; the load has run by then, so its error still
  // reaches the caller.
  if (replaceOverlay_) replaceOverlay_(std::move(overlay));
}

void LearnedWordEdits::deleteWords(const std::vector<UserDictStore::LearnedWord>& words) {
  for (const auto& word : words) store_.deleteWord(word.keySeq, word.word);
  reloadOverlay();
}

void LearnedWordEdits::addManualWord(std::string_view keySeq, std::string_view word) {
  DictionaryRecordRules::requireManualWord(keySeq, word, store_.recordKeying());
  store_.addWord(keySeq, word);
  store_.recordEvent(LearningEventKind::manual, std::nullopt, std::nullopt, std::string(word));
  reloadOverlay();
}

void LearnedWordEdits::replaceWord(const UserDictStore::LearnedWord& old, std::string_view keySeq,
                                   std::string_view word) {
  DictionaryRecordRules::requireManualWord(keySeq, word, store_.recordKeying());
  store_.addWord(keySeq, word);
  store_.recordEvent(LearningEventKind::manual, std::nullopt, old.word, std::string(word));
  // The old pair goes last, so a failed add keeps it. An unchanged pair must not be deleted, as
  // that would remove the word just added.
  if (old.keySeq != keySeq || old.word != word) store_.deleteWord(old.keySeq, old.word);
  reloadOverlay();
}

void LearnedWordEdits::clearAll() {
  store_.clearAll();
  // Nothing needs to be read back from an emptied store.
  if (replaceOverlay_) replaceOverlay_(UserBoostOverlay::empty());
}

}  // namespace brevanto
