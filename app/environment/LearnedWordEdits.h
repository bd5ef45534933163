#pragma once

// What the user does to the personal dictionary by hand (the settings
// program's dictionary page): delete words, add a word, change one, clear
// everything learned. Each edit that changes boosts hands the engine its new
// overlay at once, so the next conversion already follows it. The engine
// runs these on its own dictionary and overlay; with no engine running the
// settings program runs them on the file, and the overlay goes nowhere (the
// engine reads the file at its next start).
//
// Every edit throws the store's StoreError at the first statement that
// fails; what ran before it stays done and the overlay is left as it was.
// A word to add that DictionaryRecordRules::isManualWord refuses throws
// DictionaryRecordRules::RefusedWord before anything is written.

#include <functional>
#include <string_view>
#include <vector>

#include "core/learning/UserDictStore.h"
#include "core/overlay/UserBoostOverlay.h"

namespace brevanto {

class LearnedWordEdits {
 public:
  using ReplaceOverlay = std::function<void(UserBoostOverlay overlay)>;

  LearnedWordEdits(UserDictStore& store, ReplaceOverlay replaceOverlay);

  // Word by word, then the overlay reloaded from the file.
  void deleteWords(const std::vector<UserDictStore::LearnedWord>& words);
  // Counts as used (at least twice, so it comes first), marked manual, with
  // a "manual" event.
  void addManualWord(std::string_view keySeq, std::string_view word);
  // The new pair added as by addManualWord (the event names the old word
  // before and the new one after); the old pair removed when it differs.
  void replaceWord(const UserDictStore::LearnedWord& old, std::string_view keySeq,
                   std::string_view word);
  // Every table emptied; the engine then converts with no learned boost.
  void clearAll();

 private:
  void reloadOverlay();

  UserDictStore& store_;
  ReplaceOverlay replaceOverlay_;
};

}  // namespace brevanto
