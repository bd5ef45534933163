#include "core/overlay/UserBoostOverlay.h"

#include <algorithm>
#include <cmath>

namespace brevanto {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool lowersTo(std::string_view word, std::string_view key) {
  return word.size() == key.size() && std::equal(word.begin(), word.end(), key.begin(),
                                                 [](char w, char k) { return asciiLower(w) == k; });
}

// Whether `candidate` takes the English entry from `held`. The words of a key
// are visited in ascending byte order and only a strictly higher boost
// replaces, so at equal boosts the word that sorts first by bytes wins —
// whatever order the table was built in. A NaN boost never beats a number.
bool beats(float candidate, float held) {
  if (std::isnan(candidate)) return false;
  return std::isnan(held) || candidate > held;
}

}  // namespace

UserBoostOverlay::UserBoostOverlay() : UserBoostOverlay(empty()) {}

UserBoostOverlay::UserBoostOverlay(BoostTable boosts) {
  auto storage = std::make_shared<Storage>();
  for (const auto& [key, words] : boosts) {
    WordBoosts span;
    for (const auto& [word, boost] : words) {
      if (isEnglishWord(word) && lowersTo(word, key)) {
        const auto held = storage->english.find(key);
        if (held == storage->english.end()) {
          storage->english.emplace(key, EnglishBoost{word, boost});
        } else if (beats(boost, held->second.boost)) {
          held->second = EnglishBoost{word, boost};
        }
      } else {
        span.emplace_hint(span.end(), word, boost);
      }
    }
    if (!span.empty())
      storage->spanBoosts.emplace_hint(storage->spanBoosts.end(), key, std::move(span));
  }
  storage->boosts = std::move(boosts);
  storage_ = std::move(storage);
}

UserBoostOverlay UserBoostOverlay::empty() {
  static const UserBoostOverlay instance{BoostTable{}};
  return instance;
}

bool UserBoostOverlay::isEnglishWord(std::string_view text) noexcept {
  // ASCII letters are one byte each, so bytes count the scalars here.
  return text.size() >= 2 && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), isAsciiLetter);
}

}  // namespace brevanto
