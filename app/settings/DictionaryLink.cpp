/*
 * Carries out dictionary reads and edits through the running engine, or directly on the user
 * dictionary file when no engine runs. Each operation supplies both forms to one shared routine: a
 * bus method with its arguments and decoder, and a function on the store. That routine picks the
 * route, and falls back to the file if the engine turns out to be absent when the call returns.
 * Either way the caller gets one result type, holding a value or an error message, and replies are
 * dropped once the link is destroyed.
 */
#include "app/settings/DictionaryLink.h"

#include <exception>
#include <iterator>
#include <utility>

#include "app/engineexports/BusArgumentBounds.h"
#include "app/engineexports/DictionaryInterface.h"
#include "app/environment/LearnedWordEdits.h"
#include "app/environment/LexiconOverride.h"

namespace brevanto::settings {

using enginebus::BusVariant;

DictionaryLink::DictionaryLink(SettingsContext& context)
    : context_(context), alive_(std::make_shared<bool>(true)) {}

DictionaryLink::~DictionaryLink() { *alive_ = false; }

// Does the file work at once on the calling thread, but posts the reply to the loop, so `done`
// does not run before this returns. Exceptions from opening the store or from the work become a
// failure with the exception's message.
template <class T>
void DictionaryLink::runOnFile(std::function<T(UserDictStore&)> onFile, Reply<T> done) {
  LinkResult<T> result;
  try {
    // The store is opened on first use and kept for later calls. If opening throws, store_ stays
    // null and the next call tries again.
    if (!store_) store_ = std::make_unique<UserDictStore>(context_.dataFolder / "userdict.sqlite");
    result = LinkResult<T>::success(onFile(*store_));
  } catch (const std::exception& error) {
    result = LinkResult<T>::failure(error.what());
  }
  context_.loop.post(
      [alive = alive_, done = std::move(done), result = std::move(result)]() mutable {
        if (*alive) done(std::move(result));
      });
}

// `decode` handles the engine's reply and `onFile` does the same job without an engine; exactly
// one of them supplies a successful result, so both must produce equivalent values.
template <class T>
void DictionaryLink::run(std::string_view method, GVariant* args,
                         std::function<T(BusVariant&)> decode,
                         std::function<T(UserDictStore&)> onFile, Reply<T> done) {
  BusVariant owned(args);
  if (context_.engine == nullptr || !context_.engine->engineRunning()) {
    runOnFile<T>(std::move(onFile), std::move(done));
    return;
  }
  context_.engine->call(
      dictionarybus::area, method, owned,
      [this, alive = alive_, decode = std::move(decode), onFile = std::move(onFile),
       done = std::move(done)](enginebus::CallResult result) mutable {
        // The flag is captured by value, so it can be read after the link is gone; it must be
        // checked before the fallback below uses `this`.
        if (!*alive) return;
        if (result.ok()) {
          done(LinkResult<T>::success(decode(result.value)));
        } else if (result.error->engineAbsent()) {
          runOnFile<T>(std::move(onFile), std::move(done));
        } else {
          done(LinkResult<T>::failure(result.error->message));
        }
      });
}

void DictionaryLink::learnedWords(Reply<std::vector<Word>> done) {
  run<std::vector<Word>>(
      "Words", nullptr,
      [](BusVariant& reply) {
        // g_variant_get_child_value returns a new reference, which is released after decoding.
        GVariant* words = g_variant_get_child_value(reply.get(), 0);
        auto decoded = dictionarybus::decodeWords(words);
        g_variant_unref(words);
        return decoded;
      },
      [](UserDictStore& store) { return store.learnedWords(); }, std::move(done));
}

void DictionaryLink::recentEvents(std::int64_t limit, Reply<std::vector<Event>> done) {
  run<std::vector<Event>>(
      "Events", g_variant_new("(x)", static_cast<gint64>(limit)),
      [](BusVariant& reply) {
        GVariant* events = g_variant_get_child_value(reply.get(), 0);
        auto decoded = dictionarybus::decodeEvents(events);
        g_variant_unref(events);
        return decoded;
      },
      [limit](UserDictStore& store) { return store.recentEvents(limit); }, std::move(done));
}

namespace {
// The decoder for edits, whose replies carry nothing that is used: success itself is the answer.
Done nothing(BusVariant&) { return {}; }
}  // namespace

void DictionaryLink::deleteWords(std::vector<Word> words, Reply<Done> done) {
  // The engine takes a bounded number of words per call: a larger selection
  // goes in several calls, one after the other, and stops at a failure.
  std::vector<Word> rest;
  if (words.size() > busbounds::maxDeletedWords) {
    rest.assign(std::make_move_iterator(words.begin() + static_cast<std::ptrdiff_t>(busbounds::maxDeletedWords)),
                std::make_move_iterator(words.end()));
    words.resize(busbounds::maxDeletedWords);
  }
  // The pairs must be encoded before `words` is moved into the file function below.
  GVariant* pairs = g_variant_new("(@a(ss))", dictionarybus::encodePairs(words));
  Reply<Done> next = std::move(done);
  if (!rest.empty()) {
    // Each call's reply starts the next with the words left over: with a limit of N, 2N + 1 words
    // go as N, N and 1. A failure is passed to the caller at once, and the batches before it stay
    // deleted. Using `this` here relies on run() dropping replies after destruction.
    next = [this, rest = std::move(rest), done = std::move(next)](LinkResult<Done> result) mutable {
      if (!result.ok()) return done(std::move(result));
      deleteWords(std::move(rest), std::move(done));
    };
  }
  run<Done>(
      "DeleteWords", pairs, nothing,
      [words = std::move(words)](UserDictStore& store) {
        LearnedWordEdits(store, nullptr).deleteWords(words);
        return Done{};
      },
      std::move(next));
}

void DictionaryLink::addManualWord(std::string keySeq, std::string word, Reply<Done> done) {
  // g_variant_new copies the strings, so the arguments are built first and the strings can then be
  // moved into the file function.
  GVariant* args = g_variant_new("(ss)", keySeq.c_str(), word.c_str());
  run<Done>(
      "AddManualWord", args, nothing,
      [keySeq = std::move(keySeq), word = std::move(word)](UserDictStore& store) {
        LearnedWordEdits(store, nullptr).addManualWord(keySeq, word);
        return Done{};
      },
      std::move(done));
}

void DictionaryLink::replaceWord(Word old, std::string keySeq, std::string word, Reply<Done> done) {
  GVariant* args =
      g_variant_new("(ssss)", old.keySeq.c_str(), old.word.c_str(), keySeq.c_str(), word.c_str());
  run<Done>(
      "ReplaceWord", args, nothing,
      [old = std::move(old), keySeq = std::move(keySeq),
       word = std::move(word)](UserDictStore& store) {
        LearnedWordEdits(store, nullptr).replaceWord(old, keySeq, word);
        return Done{};
      },
      std::move(done));
}

void DictionaryLink::clearLearningData(Reply<Done> done) {
  run<Done>(
      "ClearLearningData", nullptr, nothing,
      [](UserDictStore& store) {
        LearnedWordEdits(store, nullptr).clearAll();
        return Done{};
      },
      std::move(done));
}

// Unlike the other requests this one returns its answer directly. The engine's own report is
// preferred, as it describes the files that process uses; a failed read or a value that is not a
// string leads to resolving the sources in this process.
std::string DictionaryLink::lexiconSources() {
  if (context_.engine != nullptr && context_.engine->engineRunning()) {
    enginebus::CallResult result =
        context_.engine->getProperty(dictionarybus::area, dictionarybus::lexiconSourcesProperty);
    if (result.ok() && result.value &&
        g_variant_is_of_type(result.value.get(), G_VARIANT_TYPE_STRING)) {
      return g_variant_get_string(result.value.get(), nullptr);
    }
  }
  return LexiconOverride::summarizeSources(
      LexiconOverride::resolveDefault(LexiconOverride::FileKind::lexicon),
      LexiconOverride::resolveDefault(LexiconOverride::FileKind::readings),
      LexiconOverride::resolveDefault(LexiconOverride::FileKind::bigram));
}

}  // namespace brevanto::settings
