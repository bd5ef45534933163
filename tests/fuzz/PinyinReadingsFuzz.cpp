// readings.bin: refused with its ParseError or read into a table whose every
// character answers its readings.
#include <cstdint>
#include <span>

#include "core/lexicon/PinyinReadingIndex.h"
#include "core/lexicon/ReadingsBlobFormat.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace brevanto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const PinyinReadingIndex index(std::span<const std::uint8_t>(data, size));
    for (const auto& [character, readings] : index.map()) {
      fuzz::require(&index.readings(character) == &readings, "every character answers");
      PinyinReadingIndex::isHanziCharacter(character);
    }
    index.readings("");
  } catch (const BVXRBlobFormat::ParseError&) {
  }
  return 0;
}
