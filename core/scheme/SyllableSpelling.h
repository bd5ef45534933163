#pragma once

// Whether a run of letters reads as double-pinyin keys: the test that keeps
// keys typed for Chinese from passing for an English word.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/scheme/ShuangpinDecoder.h"

namespace brevanto::SyllableSpelling {

// Two or more lower-case letters whose every pair spells a Mandarin
// syllable ("wodeuuru" is wo de shu ru; "jira" is not: ra is none).
bool spellsWholeSyllables(std::string_view letters, const ShuangpinDecoder& decoder);

// The same, or whole syllables followed by one key that begins a syllable:
// keys still being typed ("nih", "zuang").
bool spellsSyllableKeys(std::string_view letters, const ShuangpinDecoder& decoder);

// The Xiaohe decoder, built once: the only layout the system ships.
const ShuangpinDecoder& xiaohe();

// Where a capitalised token that no list knows ends when it runs on into
// pinyin ("Macbookhkle" is Macbook, then hk le): the length of its English
// head when the rest, lower-cased, spells two or more whole syllables; the
// longest such rest wins. Absent when no split leaves a head of two letters.
std::optional<std::size_t> englishHeadBeforeSyllables(std::string_view token, const ShuangpinDecoder& decoder);

}  // namespace brevanto::SyllableSpelling
