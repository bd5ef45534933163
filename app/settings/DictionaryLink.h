#pragma once

// The dictionary page's way to the user dictionary: over the running
// engine, whose own store and live overlay then change (so an edit or a
// clear counts from the engine's next conversion), else on the file
// directly, the way the engine reads it at its next start. An engine that
// went away during a call counts as none: the call is made on the file.
//
// Every answer arrives later on the program's main loop, never inside the
// call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/settings/LinkResult.h"
#include "app/settings/SettingsContext.h"
#include "core/learning/UserDictStore.h"

namespace brevanto::settings {

class DictionaryLink {
 public:
  using Word = UserDictStore::LearnedWord;
  using Event = UserDictStore::LearningEventRecord;
  template <class T>
  using Reply = std::function<void(LinkResult<T>)>;

  explicit DictionaryLink(SettingsContext& context);
  ~DictionaryLink();
  DictionaryLink(const DictionaryLink&) = delete;
  DictionaryLink& operator=(const DictionaryLink&) = delete;

  void learnedWords(Reply<std::vector<Word>> done);
  void recentEvents(std::int64_t limit, Reply<std::vector<Event>> done);
  void deleteWords(std::vector<Word> words, Reply<Done> done);
  void addManualWord(std::string keySeq, std::string word, Reply<Done> done);
  void replaceWord(Word old, std::string keySeq, std::string word, Reply<Done> done);
  void clearLearningData(Reply<Done> done);
  // Where this engine's lexicon files came from ("lexicon.bin 内置 · …"), or
  // with no engine, where one starting now would take them from.
  std::string lexiconSources();

 private:
  struct Alive;
  template <class T>
  void run(std::string_view method, GVariant* args, std::function<T(enginebus::BusVariant&)> decode,
           std::function<T(UserDictStore&)> onFile, Reply<T> done);
  template <class T>
  void runOnFile(std::function<T(UserDictStore&)> onFile, Reply<T> done);

  SettingsContext& context_;
  // Opened on first use without an engine.
  std::unique_ptr<UserDictStore> store_;
  // Replies that arrive after the link is gone are dropped.
  std::shared_ptr<bool> alive_;
};

}  // namespace brevanto::settings
