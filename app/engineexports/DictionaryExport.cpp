/*
 * Serves the user dictionary's bus calls, which list, edit and clear what was learned. The
 * main-thread handler only moves a call into a holder and posts it to a one-worker queue;
 * runDictionaryCall then fetches the store, does the work and answers. Edits go through
 * LearnedWordEdits, which is given a callback for putting a new overlay into the environment. The
 * lexicon sources are worked out once at registration, so reading that property does not wait for
 * the queue. The environment is held by reference and must outlive the queued calls.
 */
#include "app/engineexports/DictionaryExport.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/engineexports/BusArgumentBounds.h"
#include "app/engineexports/DictionaryInterface.h"
#include "app/environment/LearnedWordEdits.h"
#include "app/environment/LexiconOverride.h"
#include "platform/runtime/WorkQueue.h"

namespace brevanto {
namespace {

using enginebus::BusVariant;
using enginebus::MethodCall;

// Store calls run on one worker, in the order they came: a delete of
// thousands of words, a clear that vacuums or a merge by another process
// holding the file's lock never holds up the main thread, which types.
constexpr std::size_t kWaitingCalls = 16;

void runDictionaryCall(AppEnvironment& environment, MethodCall call) {
  // The shared pointer keeps this store alive to the end of the call, even if the environment lets
  // go of it meanwhile.
  const std::shared_ptr<UserDictStore> store = environment.userDictionary();
  if (!store) {
    call.returnError("Unavailable", environment.userDictionaryProblem().value_or(
                                        "the user dictionary is not open"));
    return;
  }
  LearnedWordEdits edits(*store, [&environment](UserBoostOverlay overlay) {
    environment.replaceOverlay(std::move(overlay));
  });
  const std::string_view method = call.method();
  // Edits run before their reply, so one that throws leaves the call to be answered by a catch
  // below. The clause for invalid_argument, the base of ArgumentError, has to precede the one for
  // std::exception, or bad arguments would be answered "Failed".
  try {
    if (method == "Words") {
      call.returnValue(BusVariant(
          g_variant_new("(@a(ssxxb))", dictionarybus::encodeWords(store->learnedWords()))));
    } else if (method == "Events") {
      gint64 limit = 0;
      g_variant_get(call.parameters(), "(x)", &limit);
      // A limit above maxEvents is lowered, not refused: 5000 asks the store for 1000, and 20
      // stays 20.
      call.returnValue(BusVariant(g_variant_new(
          "(@a(xs(bs)(bs)(bs)x))",
          dictionarybus::encodeEvents(store->recentEvents(std::min<gint64>(limit, busbounds::maxEvents))))));
    } else if (method == "DeleteWords") {
      // This returns a reference that must be released. The count is therefore tested twice: first
      // to skip decoding an oversized list, then after the unref to throw. 10,000 words pass,
      // 10,001 are refused.
      GVariant* pairs = g_variant_get_child_value(call.parameters(), 0);
      const gsize count = g_variant_n_children(pairs);
      std::vector<UserDictStore::LearnedWord> words;
      if (count <= busbounds::maxDeletedWords) words = dictionarybus::decodePairs(pairs);
      g_variant_unref(pairs);
      if (count > busbounds::maxDeletedWords) {
        throw busbounds::ArgumentError("at most " + std::to_string(busbounds::maxDeletedWords) +
                                       " words per call");
      }
      edits.deleteWords(words);
      call.returnValue();
    } else if (method == "AddManualWord") {
      const gchar* keys = nullptr;
      const gchar* word = nullptr;
      // These pointers lead into the call's parameters, so they are used before the call is
      // answered.
      g_variant_get(call.parameters(), "(&s&s)", &keys, &word);
      edits.addManualWord(keys, word);
      call.returnValue();
    } else if (method == "ReplaceWord") {
      const gchar* oldKeys = nullptr;
      const gchar* oldWord = nullptr;
      const gchar* keys = nullptr;
      const gchar* word = nullptr;
      g_variant_get(call.parameters(), "(&s&s&s&s)", &oldKeys, &oldWord, &keys, &word);
      // The caller sends just the key sequence and the word, so these two alone say which entry to
      // replace.
      UserDictStore::LearnedWord old;
      old.keySeq = oldKeys;
      old.word = oldWord;
      edits.replaceWord(old, keys, word);
      call.returnValue();
    } else if (method == "ClearLearningData") {
      edits.clearAll();
      call.returnValue();
    } else {
      call.returnError("UnknownMethod", "no such method");
    }
  } catch (const std::invalid_argument& error) {
    // Out of bounds, or a word that is no word of this system.
    call.returnError("InvalidArgs", error.what());
  } catch (const std::exception& error) {
    call.returnError("Failed", error.what());
  }
}

}  // namespace

bool addDictionaryInterface(enginebus::EngineBusServer& server, AppEnvironment& environment,
                            std::string* problem) {
  // Where the three lexicon files were found as the engine started: the
  // override folder is looked up now, while the engine's data is fresh.
  const std::string sources = LexiconOverride::summarizeSources(
      LexiconOverride::resolveDefault(LexiconOverride::FileKind::lexicon),
      LexiconOverride::resolveDefault(LexiconOverride::FileKind::readings),
      LexiconOverride::resolveDefault(LexiconOverride::FileKind::bigram));
  return server.addInterface(
      dictionarybus::introspection,
      [&environment, queue = std::make_shared<runtime::WorkQueue>("engine bus: dictionary", 1, kWaitingCalls)](
          MethodCall call) {
        auto held = std::make_shared<MethodCall>(std::move(call));
        // The call is moved out of the holder only when the job runs, so after a refused post it
        // is still there to be answered "Busy".
        if (!queue->tryPost([&environment, held] { runDictionaryCall(environment, std::move(*held)); })) {
          held->returnError("Busy", "the dictionary has too many calls waiting; try again");
        }
      },
      [sources](std::string_view property) -> std::optional<BusVariant> {
        if (property == dictionarybus::lexiconSourcesProperty)
          return BusVariant(g_variant_new_string(sources.c_str()));
        return std::nullopt;
      },
      problem);
}

}  // namespace brevanto
