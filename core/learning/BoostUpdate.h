#pragma once

#include <string>

namespace brevanto {

// One word's new boost for the live overlay: ln(count + 1) of its use count.
struct BoostUpdate {
  std::string keySeq;  // double-pinyin keys, or an English word lower-cased
  std::string word;
  double boost = 0;

  friend bool operator==(const BoostUpdate&, const BoostUpdate&) = default;
};

}  // namespace brevanto
