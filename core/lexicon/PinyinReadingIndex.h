#pragma once

#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/lexicon/ReadingsBlobFormat.h"
#include "core/lexicon/StringMap.h"
#include "platform/SharedBytes.h"

namespace brevanto {

class ShuangpinDecoder;

// The toneless pinyin readings of every Han character, and the test of what
// a Han character is. An immutable value; copies share one table.
class PinyinReadingIndex {
 public:
  using Map = StringMap<std::vector<std::string>>;
  using CharacterSet = std::set<std::string, std::less<>>;

  PinyinReadingIndex();
  // Parses "readings.bin" bytes; throws BVXRBlobFormat::ParseError.
  explicit PinyinReadingIndex(std::span<const std::uint8_t> data);
  explicit PinyinReadingIndex(const platform::SharedBytes& data);
  explicit PinyinReadingIndex(Map map);

  // "readings.bin" from the core resource bundle, read whole. Throws
  // platform::ResourceNotFound or platform::FileError.
  static platform::SharedBytes bundledData();
  static PinyinReadingIndex loadBundled();

  // A character's readings in file order; empty when it has none.
  const std::vector<std::string>& readings(std::string_view character) const;
  const Map& map() const noexcept { return data_->map; }
  // Every distinct reading of the table.
  const CharacterSet& syllables() const noexcept { return data_->syllables; }

  // Whether every scalar of one character lies in the CJK ideograph blocks.
  // An empty text is no character and so not a Han character.
  static bool isHanziCharacter(std::string_view character);
  // Whether every character of `text` is a Han character or one of
  // `allowing`; true for an empty text.
  static bool isAllHanzi(std::string_view text, const CharacterSet& allowing = {});
  // Whether `word` can be typed with the double-pinyin `codes`: two code
  // characters per word character, each pair decoding to one of that
  // character's readings.
  bool canRead(std::string_view word, std::string_view codes,
               const ShuangpinDecoder& decoder) const;

 private:
  struct Data {
    Map map;
    CharacterSet syllables;
  };
  static std::shared_ptr<const Data> build(Map map);

  std::shared_ptr<const Data> data_;
};

}  // namespace brevanto
