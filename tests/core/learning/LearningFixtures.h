/*
 * Shared readings, decoder and key helper for the learning tests. The first two are function-local
 * statics handed out by reference, so callers use the same instances, and key sequences built here
 * follow the same scheme as the decoder.
 */
#pragma once

#include "core/lexicon/PinyinReadingIndex.h"
#include "core/scheme/FlypyScheme.h"
#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto::testing {

// A handful of characters with their readings in index order; "zzz" is a
// reading no scheme can key.
inline const PinyinReadingIndex& learningReadings() {
  // 家 and 甲 list "zzz" first, so only their second reading can be keyed; 怪 has no other. 是, 事 and
  // 十 share "shi" to provide homophones.
  static const PinyinReadingIndex index(PinyinReadingIndex::Map{
      {"我", {"wo"}},    {"你", {"ni"}},    {"是", {"shi"}},   {"事", {"shi"}},  {"学", {"xue"}},  {"生", {"sheng"}},
      {"今", {"jin"}},   {"天", {"tian"}},  {"气", {"qi"}},   {"好", {"hao"}},  {"很", {"hen"}},
      {"他", {"ta"}},    {"她", {"ta"}},    {"在", {"zai"}},  {"家", {"zzz", "jia"}},
      {"甲", {"zzz", "jia"}}, {"里", {"li"}}, {"行", {"xing", "hang"}}, {"杭", {"hang"}},
      {"长", {"chang", "zhang"}}, {"城", {"cheng"}}, {"张", {"zhang"}}, {"三", {"san"}},
      {"丰", {"feng"}},  {"怪", {"zzz"}},   {"重", {"zhong", "chong"}}, {"种", {"zhong", "chong"}},
      {"一", {"yi"}},    {"二", {"er"}},    {"四", {"si"}},   {"五", {"wu"}},   {"六", {"liu"}},
      {"七", {"qi"}},    {"八", {"ba"}},    {"九", {"jiu"}},  {"十", {"shi"}},
  });
  return index;
}

inline const ShuangpinDecoder& learningDecoder() {
  static const ShuangpinDecoder decoder(FlypyScheme::flypy());
  return decoder;
}

// Takes one syllable that the scheme can key, since value() needs a result; words are joined by
// the caller, as in keys("tian") + keys("qi").
inline std::string keys(std::string_view syllable) { return learningDecoder().encode(syllable).value(); }

}  // namespace brevanto::testing
