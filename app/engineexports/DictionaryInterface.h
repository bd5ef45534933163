#pragma once

// The Dictionary area of the engine's bus object: the personal word list,
// the learning events, the edits the dictionary page makes and the clear of
// all learning data, plus where this engine's lexicon files came from. Both
// sides use these names and encodings.
//
// A word crosses as (keys, word, count, last used in Unix seconds, manual);
// an event as (id, kind, app, text before, text after, created in Unix
// seconds) with each optional text as (present, text).

#include <glib.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/learning/UserDictStore.h"

namespace brevanto::dictionarybus {

inline constexpr std::string_view area = "Dictionary";
inline constexpr std::string_view lexiconSourcesProperty = "LexiconSources";

inline constexpr std::string_view introspection = R"xml(<node>
  <interface name="org.brevanto.inputmethod.Brevanto.Dictionary">
    <method name="Words"><arg name="words" type="a(ssxxb)" direction="out"/></method>
    <method name="Events">
      <arg name="limit" type="x" direction="in"/>
      <arg name="events" type="a(xs(bs)(bs)(bs)x)" direction="out"/>
    </method>
    <method name="DeleteWords"><arg name="words" type="a(ss)" direction="in"/></method>
    <method name="AddManualWord">
      <arg name="keys" type="s" direction="in"/><arg name="word" type="s" direction="in"/>
    </method>
    <method name="ReplaceWord">
      <arg name="oldKeys" type="s" direction="in"/><arg name="oldWord" type="s" direction="in"/>
      <arg name="keys" type="s" direction="in"/><arg name="word" type="s" direction="in"/>
    </method>
    <method name="ClearLearningData"/>
    <property name="LexiconSources" type="s" access="read"/>
  </interface>
</node>)xml";

// Floating values of a(ssxxb), a(xs(bs)(bs)(bs)x) and a(ss).
GVariant* encodeWords(const std::vector<UserDictStore::LearnedWord>& words);
std::vector<UserDictStore::LearnedWord> decodeWords(GVariant* value);
GVariant* encodeEvents(const std::vector<UserDictStore::LearningEventRecord>& events);
std::vector<UserDictStore::LearningEventRecord> decodeEvents(GVariant* value);
// Only the pair that names a word (keys, word).
GVariant* encodePairs(const std::vector<UserDictStore::LearnedWord>& words);
std::vector<UserDictStore::LearnedWord> decodePairs(GVariant* value);

}  // namespace brevanto::dictionarybus
