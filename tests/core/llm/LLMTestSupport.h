/*
 * Builds a validator from a small fixed reading table and the xiaohe decoder, so expected ratios
 * can be worked out by hand.
 */
#pragma once

#include <string>

#include "core/llm/CorrectionValidator.h"
#include "tests/support/TableEngine.h"

namespace brevanto::testing {

// The readings the validator and landing tests use.
inline PinyinReadingIndex smallReadingIndex() {
  // Homophones such as 好 and 号 share a reading; a Hanzi left out here matches no syllable.
  return readingIndexOf({
      {"他", {"ta"}}, {"她", {"ta"}}, {"明", {"ming"}}, {"天", {"tian"}}, {"来", {"lai"}},
      {"我", {"wo"}}, {"家", {"jia"}}, {"加", {"jia"}}, {"吃", {"chi"}}, {"饭", {"fan"}},
      {"你", {"ni"}}, {"好", {"hao"}}, {"号", {"hao"}}, {"金", {"jin"}}, {"们", {"men"}},
      {"是", {"shi"}}, {"事", {"shi"}}, {"在", {"zai"}}, {"再", {"zai"}}, {"见", {"jian"}},
  });
}

inline CorrectionValidator smallValidator() {
  return CorrectionValidator(smallReadingIndex(), xiaoheDecoder());
}

}  // namespace brevanto::testing
